// The spin thread's end when a callback throws: one log line from the host's thread wrapper,
// no callback runs afterwards, and spinSome() then serves on the caller's thread.

#include "RuntimeTestSupport.h"

#include "runtime/ROSManager.h"
#include "runtime/ROSMaster.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using RuntimeTest::waitUntil;
using Tessaryn::ROS::TessarynROSManager;

TEST(ROSManagerSpinThread, ExceptionFromACallbackEndsTheThreadForGood)
{
	TessarynROSManager* manager = TessarynROSManager::instance();
	ASSERT_TRUE(TessarynROSManager::isAlreadyInitialized());

	auto steadyNode = std::make_shared<rclcpp::Node>("steady_node");
	std::atomic<int> ticks{0};
	std::atomic<std::thread::id> tickThread{};
	auto steadyTimer = steadyNode->create_wall_timer(5ms, [&] {
		tickThread = std::this_thread::get_id();
		++ticks;
	});
	manager->addNode(steadyNode);
	ASSERT_TRUE(waitUntil([&] { return ticks > 2; }));
	EXPECT_TRUE(TessarynROSManager::isRunning());
	EXPECT_TRUE(Tessaryn::ROS::rosRuntimeAvailable()) << "the status panel's probe";

	Tessaryn::Log::CapturingSink log;
	auto failingNode = std::make_shared<rclcpp::Node>("failing_node");
	auto failingTimer = failingNode->create_wall_timer(5ms, [] { throw std::runtime_error("callback failed on purpose"); });
	manager->addNode(failingNode);

	const std::string expected = "Caught unhandled exception in thread: callback failed on purpose";
	ASSERT_TRUE(waitUntil([&] { return log.count(expected) > 0; }));
	const auto lines = log.find(expected);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines.front().level, Tessaryn::Log::Error);
	EXPECT_EQ(lines.front().category, "Core.Threading.StoppableThread");
	EXPECT_EQ(lines.front().text, expected);

	// Nothing restarts the thread: the other node's timer stays silent.
	std::this_thread::sleep_for(50ms);
	const int stopped = ticks;
	std::this_thread::sleep_for(200ms);
	EXPECT_EQ(ticks, stopped);
	EXPECT_EQ(manager->mainNode()->get_name(), std::string("TessarynROSNode")) << "node and executor remain";
	// Nothing handles ROS traffic any more: the manager and the status panel say so.
	EXPECT_TRUE(TessarynROSManager::isAlreadyInitialized());
	EXPECT_FALSE(TessarynROSManager::isRunning());
	EXPECT_FALSE(Tessaryn::ROS::rosRuntimeAvailable());

	// The failing node goes; spinSome() handles the ready work once, on this thread.
	failingTimer.reset();
	failingNode.reset();
	manager->spinSome();
	EXPECT_GT(ticks, stopped);
	EXPECT_EQ(tickThread.load(), std::this_thread::get_id());
	EXPECT_TRUE(TessarynROSManager::isRunning()) << "the caller spins from now on";
}
