#include "ClosedOutput.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace Tessaryn::HostApp
{
	namespace
	{
		// Caught rather than ignored: a caught signal gets its default action back in a program
		// the process starts, where an ignored one would stay ignored.
		extern "C" void onBrokenPipe(int) {}
	}

	void keepGoingWhenOutputCloses()
	{
		struct sigaction action{};
		action.sa_handler = onBrokenPipe;
		action.sa_flags = SA_RESTART;
		sigemptyset(&action.sa_mask);
		sigaction(SIGPIPE, &action, nullptr);
	}

	void noteClosedOutput()
	{
		static std::atomic<bool> said{false};
		if (!std::cout.fail() || said.exchange(true))
			return;
		// Nothing more goes to it: the stream stays failed, and writes to it cost nothing.
		std::cerr << "tessaryn-host: the standard output was closed (its reader ended); the command goes on without it\n" << std::flush;
	}
}
