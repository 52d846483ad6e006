// rclcpp's SIGINT/SIGTERM handlers shut the context down and then call the handlers the
// program had installed before, so a program on our layer can still be stopped its own way.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/child_process.hpp"

using namespace std::chrono_literals;

namespace
{
	struct SignalCase
	{
		const char* mode;
		int signal;
		const char* expected;
	};

	void waitUntilReady(test_support::ChildProcess& child)
	{
		const auto end = std::chrono::steady_clock::now() + 30s;
		while (child.read_some(100ms).find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end && !child.exited())
		{
		}
	}

	class SignalChaining : public ::testing::TestWithParam<SignalCase>
	{
	};
}

TEST_P(SignalChaining, ProgramHandlerIsCalledAndRclcppShutsDown)
{
	const char* program = std::getenv("RCLCPP_SIGNAL_CHILD");
	ASSERT_TRUE(program);
	const SignalCase& c = GetParam();
	test_support::ChildProcess child({program, c.mode});
	ASSERT_TRUE(child.started());
	waitUntilReady(child);
	ASSERT_EQ(child.output(), "ready\n");
	child.send_signal(c.signal);
	EXPECT_EQ(child.wait(30s), 0) << child.output();
	EXPECT_EQ(child.output(), std::string("ready\n") + c.expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalChaining,
	::testing::Values(SignalCase{"handler", SIGINT, "own handler: SIGINT\nrclcpp: shut down\n"},
		SignalCase{"siginfo", SIGTERM, "own handler: SIGTERM\nrclcpp: shut down\n"},
		// Without a handler of its own the program is not killed by the default action but
		// sees rclcpp shut down, as upstream.
		SignalCase{"default", SIGINT, "rclcpp: shut down\n"}));

// A program that ends itself with exit() from an on-shutdown callback does so on the thread
// that carries the signal's shutdown out; its exit must not wait for that same shutdown.
TEST(SignalShutdown, ExitFromAnOnShutdownCallbackDoesNotWaitForItself)
{
	const char* program = std::getenv("RCLCPP_SIGNAL_CHILD");
	ASSERT_TRUE(program);
	test_support::ChildProcess child({program, "exit-on-shutdown"});
	ASSERT_TRUE(child.started());
	waitUntilReady(child);
	ASSERT_EQ(child.output(), "ready\n");
	const auto signalled = std::chrono::steady_clock::now();
	child.send_signal(SIGINT);
	EXPECT_EQ(child.wait(30s), 0) << child.output();
	const auto took = std::chrono::steady_clock::now() - signalled;
	EXPECT_EQ(child.output(), "ready\nexiting from the shutdown\n");
	// A normal exit takes a fraction of a second; a wait for itself lasts the full exit bound (10 s).
	EXPECT_LT(took, 5s);
}
