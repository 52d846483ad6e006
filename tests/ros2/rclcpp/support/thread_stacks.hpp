#pragma once

// Every thread's stack of a running process, for suites that watch a child for a hang.

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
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
}
