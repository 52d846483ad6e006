// The manager's spin thread sleeps in the executor while nothing comes: between two ticks of
// a timer it makes only a few passes over its entities, where a polling loop makes hundreds.

#include "RuntimeTestSupport.h"

#include "runtime/ROSManager.h"

#include <rclcpp/rclcpp.hpp>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using RuntimeTest::waitUntil;
using Tessaryn::ROS::TessarynROSManager;

namespace
{
	std::atomic<uint64_t> g_passes{0};
	void countPass() { ++g_passes; }
}

TEST(ROSManagerIdle, SpinThreadWakesOnlyForWork)
{
	TessarynROSManager* manager = TessarynROSManager::instance();
	ASSERT_TRUE(TessarynROSManager::isRunning());
	auto node = std::make_shared<rclcpp::Node>("idle_clock");
	std::atomic<int> ticks{0};
	auto timer = node->create_wall_timer(20ms, [&] { ++ticks; });
	manager->addNode(node);
	ASSERT_TRUE(waitUntil([&] { return ticks >= 2; }));

	// The timer is the only work; the passes are counted against its ticks, so a loaded
	// machine that delays ticks does not change the measure.
	rclcpp::detail::set_executor_pass_hook(&countPass);
	const int firstTick = ticks;
	const uint64_t firstPass = g_passes;
	ASSERT_TRUE(waitUntil([&] { return ticks >= firstTick + 25; }, 60s));
	const double passesPerTick = static_cast<double>(g_passes - firstPass) / static_cast<double>(ticks - firstTick);
	rclcpp::detail::set_executor_pass_hook(nullptr);
	// Two passes a tick (the one that runs it, the one that finds nothing more), and now and
	// then one for the wait limit.
	EXPECT_LE(passesPerTick, 5.0);
	EXPECT_GE(passesPerTick, 1.0);
}
