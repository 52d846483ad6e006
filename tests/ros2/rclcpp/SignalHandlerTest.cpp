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
	const auto end = std::chrono::steady_clock::now() + 30s;
	while (child.read_some(100ms).find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end && !child.exited())
	{
	}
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
