#pragma once

#include <Tessaryn/Util/Filesystem.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::ROS::Internal
{
	/// The system Python interpreter that runs ROS's Python tools ("/usr/bin/python3"); always
	/// set, not checked.
	std::optional<Filesystem::File> rosPythonInterpreterPath();

	/// A Python script of the ROS tree installed beside the host's core library
	/// (<core library folder>/TessarynLib/ROS/bin/<name>); empty, after two error lines, when
	/// it is not there.
	std::optional<Filesystem::File> rosPythonScriptPath(const std::string& scriptName);

	/// What a finished child process left behind.
	struct ChildProcessResult
	{
		bool exited = false;  ///< ended through exit (not by a signal)
		int exitStatus = -1;  ///< its exit status when `exited`
		int signal = 0;		  ///< the signal that ended it otherwise
		std::string output;	  ///< standard output, byte for byte
		std::string error;	  ///< standard error, byte for byte
		bool outputTruncated = false; ///< more standard output came than was kept
		bool errorTruncated = false;

		bool succeeded() const { return exited && exitStatus == 0; }
	};

	/// Runs `program` (an absolute path; no search, no shell) with `arguments`, each handed
	/// over as one argument of its own, in the current environment and with the inherited
	/// standard input. Standard output and standard error are read concurrently to their ends,
	/// so a child that fills both pipes never blocks; at most `maxKeptBytes` of each are kept,
	/// the rest is read and dropped. Blocks until the child has ended. Empty when the child
	/// cannot be started (`startError` then says why, when given).
	std::optional<ChildProcessResult> runChildProcess(const std::string& program, const std::vector<std::string>& arguments,
		std::size_t maxKeptBytes = std::size_t(256) << 20, std::string* startError = nullptr);

	/// Logs the run-time search path (RPATH, else RUNPATH) of the loaded object that contains
	/// `address` (a function or variable of that object).
	void logRunpathsOf(const void* address);
}
