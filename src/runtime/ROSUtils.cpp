#include "runtime/ROSUtils.h"

#include "runtime/ROSUtilsInternal.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Util/Platform.h>
#include <Tessaryn/Util/String.h>

#include <ament_index_cpp/get_package_share_directory.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <QComboBox>

#include <algorithm>
#include <filesystem>

namespace Tessaryn::ROS
{
	// ---- ROS message type names ----------------------------------------------------------------

	namespace
	{
		// Drops every "/msg/", then leading "/": "geometry_msgs/msg/Twist" becomes
		// "geometry_msgs/Twist", and "/std_msgs/String" becomes "std_msgs/String".
		std::string shortTypeName(const std::string& name)
		{
			return String::ltrimCopy(String::replaceAllCopy(name, "/msg/", "/"), "/");
		}
	}

	ROSTypeName::ROSTypeName(const std::string& name) : m_ros1Name(shortTypeName(name)) {}

	ROSTypeName::ROSTypeName(const char* name) : m_ros1Name(shortTypeName(name)) {}

	// Puts "/msg/" at every "/", so "geometry_msgs/Twist" gives "geometry_msgs/msg/Twist".
	std::string ROSTypeName::ros2Name() const { return String::replaceAllCopy(m_ros1Name, "/", "/msg/"); }

	// Compares short forms only, so names built from "pkg/msg/T" and "pkg/T" are equal, as
	// ROSTypeNameHasher needs.
	bool operator==(const ROSTypeName& a, const ROSTypeName& b) { return a.m_ros1Name == b.m_ros1Name; }

	// ---- Package paths, xacro and small utilities ----------------------------------------------

	namespace
	{
		const char* const kUtilsCategory = "ROS.ROSUtils";
		const char* const kPackagePrefix = "package://";

		/// Why an inner package path may not be served, or empty when it may: it must stay
		/// inside the share directory, as a robot description may come from anyone.
		std::string innerPathProblem(const std::string& inner)
		{
			if (inner.find('\0') != std::string::npos)
				return "the path inside the package holds a NUL character";
			const std::filesystem::path innerPath(inner);
			if (innerPath.has_root_path())
				return "the path inside the package is absolute";
			// Normalising resolves ".." against earlier parts without touching the disk:
			// "a/../../b" becomes "../b" and is refused, while "a/../b" becomes "b" and passes. An
			// empty inner path stays empty and names the share directory itself.
			const auto normal = innerPath.lexically_normal();
			if (!normal.empty() && *normal.begin() == "..")
				return "it leaves the package's share directory";
			return {};
		}

		// Only for log lines; the arguments are joined by spaces without quoting.
		std::string commandLine(const Filesystem::File& interpreter, const std::vector<std::string>& arguments)
		{
			return interpreter.path().string() + " " + String::join(arguments, " ");
		}

		/// A child's error text as one message: without the final line end.
		std::string errorMessage(const std::string& text)
		{
			std::string message = text;
			// Strips any run of trailing "\n" and "\r", so "error\r\n\n" becomes "error"; line
			// ends inside the text stay.
			while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
				message.pop_back();
			return message;
		}
	}

	std::optional<std::pair<std::string, std::string>> extractPackageNameAndPath(const std::string& path)
	{
		if (!String::startsWith(path, kPackagePrefix))
			return std::nullopt;
		const std::string rest = String::replaceAllCopy(path, kPackagePrefix, "");
		const auto slash = rest.find('/');
		if (slash == std::string::npos)
			return std::nullopt;
		return std::make_pair(rest.substr(0, slash), rest.substr(slash + 1));
	}

	std::optional<Filesystem::Path> pathToROSFile(const std::string& path)
	{
		const auto parts = extractPackageNameAndPath(path);
		if (!parts)
			return std::nullopt;
		const auto& [package, inner] = *parts;
		if (package.empty())
		{
			Log::log(Log::Warning, kUtilsCategory, "Refusing package path " + path + ": it names no package");
			return std::nullopt;
		}
		if (const std::string problem = innerPathProblem(inner); !problem.empty())
		{
			Log::log(Log::Warning, kUtilsCategory, "Refusing package path " + path + ": " + problem);
			return std::nullopt;
		}
		std::string share;
		try
		{
			// Only PackageNotFoundError is caught; other exceptions of the index reach the caller.
			share = ament_index_cpp::get_package_share_directory(package);
		}
		catch (const ament_index_cpp::PackageNotFoundError&)
		{
			Log::log(Log::Error, kUtilsCategory, "package " + package + " not found in the AMENT_PREFIX_PATH");
			Log::log(Log::Error, kUtilsCategory,
				"make sure that the workspace containing the package was added to the ROS Settings workspace list, and that that "
				"workspace was built with the --merge-install option");
			return std::nullopt;
		}
		if (share.empty())
		{
			Log::log(Log::Debug, "ROSUtils", "Could not find package " + package + "; is the containing workspace registered in the Settings?");
			return std::nullopt;
		}
		return Filesystem::Path(share) / Filesystem::Path(inner);
	}

	std::optional<std::unordered_map<std::string, std::string>> getXacroArgs(const Filesystem::Path& xacroFile)
	{
		if (!Filesystem::File(xacroFile).exists())
		{
			Log::log(Log::Error, kUtilsCategory, "File does not exist");
			return std::nullopt;
		}
		boost::property_tree::ptree document;
		boost::property_tree::read_xml(xacroFile.string(), document);
		std::unordered_map<std::string, std::string> args;
		for (const auto& [tag, element] : document.get_child("robot"))
		{
			Log::log(Log::Debug, kUtilsCategory, "Reading " + tag);
			if (tag != "xacro:arg")
				continue;
			const auto name = element.get<std::string>("<xmlattr>.name");
			// A later declaration of the same name overwrites the earlier one's default.
			args[name] = element.get<std::string>("<xmlattr>.default", "no default");
		}
		return args;
	}

	std::optional<std::string> loadXacroFile(const Filesystem::Path& xacroFile, const std::vector<std::string>& xacroArgs)
	{
		if (!Filesystem::File(xacroFile).exists())
		{
			Log::log(Log::Error, kUtilsCategory, "File does not exist");
			return std::nullopt;
		}
		const Filesystem::File interpreter = *Internal::rosPythonInterpreterPath();
		const auto script = Internal::rosPythonScriptPath("xacro");
		if (!script)
		{
			Log::log(Log::Error, kUtilsCategory, "xacro script not found, can't run xacro");
			return std::nullopt;
		}
		std::vector<std::string> arguments;
		// Two slots beyond the user arguments: the script path goes first and the xacro file last.
		arguments.reserve(xacroArgs.size() + 2);
		arguments.push_back(script->path().string());
		arguments.insert(arguments.end(), xacroArgs.begin(), xacroArgs.end());
		arguments.push_back(xacroFile.string());
		Log::log(Log::Debug, kUtilsCategory, "Running the xacro command: " + commandLine(interpreter, arguments));

		std::string startError;
		// 256 << 20 is 256 MiB, the most kept of each stream; anything beyond is read and dropped
		// and sets the truncated flag.
		const auto run = Internal::runChildProcess(interpreter.path().string(), arguments, std::size_t(256) << 20, &startError);
		if (!run)
		{
			Log::log(Log::Error, kUtilsCategory, "Command failed to run " + commandLine(interpreter, arguments));
			Log::log(Log::Debug, kUtilsCategory, "Reason: " + startError);
			return std::nullopt;
		}
		// The exit status decides: xacro also writes deprecation and other warnings to
		// standard error while producing a valid description.
		if (!run->succeeded())
		{
			Log::log(Log::Error, kUtilsCategory,
				run->exited ? "xacro failed with exit status " + std::to_string(run->exitStatus)
							: "xacro was ended by signal " + std::to_string(run->signal));
			if (!run->error.empty())
				Log::log(Log::Error, kUtilsCategory, errorMessage(run->error));
			return std::nullopt;
		}
		if (!run->error.empty())
			Log::log(Log::Warning, kUtilsCategory, errorMessage(run->error));
		// Checked after the status, so a failing run reports its status rather than the size; a
		// cut-off description is refused rather than returned in part.
		if (run->outputTruncated)
		{
			Log::log(Log::Error, kUtilsCategory, "xacro wrote more output than a robot description may hold");
			return std::nullopt;
		}
		// A successful run that printed nothing gives an empty result with no log line of its own.
		if (run->output.empty())
			return std::nullopt;
		return run->output;
	}

	void selectOrAddToComboBox(QComboBox* box, const std::string& text)
	{
		const QString entry = QString::fromStdString(text);
		// findText's default flags match exactly and case-sensitively, so "Base" and "base" are
		// different entries.
		int index = box->findText(entry);
		if (index < 0)
		{
			box->addItem(entry);
			index = box->count() - 1;
		}
		box->setCurrentIndex(index);
	}

	void resetComboBoxAlternatives(QComboBox* box, const std::vector<std::string>& items, bool sort)
	{
		box->clear();
		// Sorts a copy, so the caller's vector keeps its order; std::string compares bytes, so
		// "Zeta" comes before "alpha".
		std::vector<std::string> ordered = items;
		if (sort)
			std::sort(ordered.begin(), ordered.end());
		for (const auto& item : ordered)
			box->addItem(QString::fromStdString(item));
	}

	void printRunpaths()
	{
		Log::log(Log::Info, kUtilsCategory, "LD_LIBRARY_PATH: " + Platform::getEnvironmentVariable("LD_LIBRARY_PATH"));
		// Any function of this library tells the loader which object to look at.
		Internal::logRunpathsOf(reinterpret_cast<const void*>(&printRunpaths));
	}
}
