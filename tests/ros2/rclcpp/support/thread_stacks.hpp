#pragma once

// Every thread's stack of a running process (this one or a child), for suites that watch for a hang.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/child_process.hpp"

namespace test_support
{
	/// Lets a sibling process (the debugger that thread_stacks() starts) read this process's
	/// stacks where the kernel only lets a process trace its own descendants.
	inline void allow_stack_dumps()
	{
#ifdef PR_SET_PTRACER
		prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
	}

	/// The backtrace of every thread of process `pid`, by gdb in batch mode; a line saying why
	/// when there is none. The process has called allow_stack_dumps() or is a child of this one.
	inline std::string thread_stacks(pid_t pid)
	{
		const std::string gdb = "/usr/bin/gdb";
		if (access(gdb.c_str(), X_OK) != 0)
			return "(no thread stacks: " + gdb + " is not installed)\n";
		ChildProcess debugger({gdb, "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"});
		if (!debugger.started())
			return "(no thread stacks: gdb could not be started)\n";
		debugger.wait(std::chrono::seconds(60));
		return debugger.output().empty() ? "(no thread stacks: gdb printed nothing)\n" : debugger.output();
	}

	/// Writes the backtrace of every thread of this process to stderr, by gdb in batch mode. gdb
	/// writes straight to stderr: it stops every thread of this process, so none may read its output.
	inline void print_own_thread_stacks()
	{
		allow_stack_dumps();
		const std::string pid = std::to_string(getpid());
		std::fflush(nullptr);
		const pid_t child = fork();
		if (child == 0)
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			execl("/usr/bin/gdb", "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt", static_cast<char*>(nullptr));
			_exit(127);
		}
		int status = 0;
		if (child < 0 || waitpid(child, &status, 0) < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
			std::fprintf(stderr, "(no thread stacks: /usr/bin/gdb could not be run)\n");
	}
}
