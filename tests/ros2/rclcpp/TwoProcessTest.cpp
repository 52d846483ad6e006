// Two programs built on this layer, in separate processes, exchange messages over DDS and
// see each other's nodes through ros_discovery_info.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "support/child_process.hpp"

using namespace std::chrono_literals;

// Starts the listener and talker programs, whose paths come from environment variables, as child
// processes on one topic and judges each run from the listener's captured stdout and exit status.
// The first test expects five strings in order, then the talker's node and the topic's type as
// learnt through discovery. The second test interrupts a listener that would otherwise wait for
// 100000 messages.
TEST(TwoProcesses, TalkerReachesListener)
{
	const char* talker = std::getenv("RCLCPP_TEST_TALKER");
	const char* listener = std::getenv("RCLCPP_TEST_LISTENER");
	ASSERT_TRUE(talker && listener);
	test_support::ChildProcess listen({listener, "/two/chatter", "5", "30", "/talker"});
	test_support::ChildProcess talk({talker, "/two/chatter", "5", "hi"});
	ASSERT_TRUE(listen.started() && talk.started());
	EXPECT_EQ(listen.wait(40s), 0) << listen.output();
	EXPECT_EQ(talk.wait(20s), 0);
	EXPECT_EQ(listen.output(), "hi 0\nhi 1\nhi 2\nhi 3\nhi 4\nnode /talker\ntype std_msgs/msg/String\n");
}

TEST(TwoProcesses, InterruptShutsDownASpinningProgram)
{
	const char* talker = std::getenv("RCLCPP_TEST_TALKER");
	const char* listener = std::getenv("RCLCPP_TEST_LISTENER");
	ASSERT_TRUE(talker && listener);
	test_support::ChildProcess listen({listener, "/two/endless", "100000", "60"});
	test_support::ChildProcess talk({talker, "/two/endless", "100000"});
	auto end = std::chrono::steady_clock::now() + 30s;
	// Polls until the listener prints its first message or 30 seconds pass, so that SIGINT lands
	// while it spins.
	while (listen.read_some(100ms).empty() && std::chrono::steady_clock::now() < end)
	{
	}
	ASSERT_FALSE(listen.output().empty());
	listen.send_signal(SIGINT);
	auto start = std::chrono::steady_clock::now();
	// Exit status 1 means the listener received fewer messages than it asked for.
	EXPECT_EQ(listen.wait(10s), 1);  // ended early: not all messages arrived
	EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
	talk.send_signal(SIGINT);
	EXPECT_EQ(talk.wait(20s), 0);
}
