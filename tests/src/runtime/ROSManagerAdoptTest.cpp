// A host that runs ROS itself: spinning on the caller's thread, and handing over its own node
// and executor.

#include "RuntimeTestSupport.h"

#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Framework.h>

#include <rclcpp/rclcpp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using RuntimeTest::waitUntil;
using Tessaryn::ROS::TessarynROSManager;

// spin() blocks its calling thread, serving the added node's timer there, until
// Framework::shutdown() makes it return so that join can finish.
TEST(ROSManagerAdopt, SpinServesOnTheCallerUntilTheFrameworkStops)
{
	TessarynROSManager* manager = TessarynROSManager::instance();
	auto node = std::make_shared<rclcpp::Node>("spin_on_caller");
	std::atomic<int> ticks{0};
	std::atomic<std::thread::id> tickThread{};
	auto timer = node->create_wall_timer(5ms, [&] {
		tickThread = std::this_thread::get_id();
		++ticks;
	});
	manager->addNode(node);

	Tessaryn::Framework::init();
	std::thread spinner([manager] { manager->spin(); });
	const auto spinnerId = spinner.get_id();
	// The ticks must run on the spinner thread, which shows that spin() serves on its caller and
	// not on a thread of its own.
	EXPECT_TRUE(waitUntil([&] { return ticks > 3 && tickThread.load() == spinnerId; }));
	Tessaryn::Framework::shutdown();
	spinner.join();
}

TEST(ROSManagerAdopt, AdoptedNodeAndExecutorReplaceTheManager)
{
	TessarynROSManager* old = TessarynROSManager::instance();
	ASSERT_NE(old->mainNode(), nullptr);

	auto hostNode = std::make_shared<rclcpp::Node>("host_own_node");
	auto hostExecutor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
	hostExecutor->add_node(hostNode);
	// init with the host's node and executor replaces the instance; afterwards instance() gives a
	// manager built on hostNode.
	ASSERT_TRUE(TessarynROSManager::init(hostNode, hostExecutor));

	TessarynROSManager* adopted = TessarynROSManager::instance();
	EXPECT_EQ(adopted->getNodeName(), "host_own_node");
	EXPECT_EQ(adopted->mainNode(), hostNode);
	EXPECT_TRUE(TessarynROSManager::isAlreadyInitialized());

	// Endpoint nodes go to the host's executor and run only when the host spins it.
	auto endpointNode = std::make_shared<rclcpp::Node>("endpoint_of_host");
	std::atomic<int> ticks{0};
	auto timer = endpointNode->create_wall_timer(2ms, [&] { ++ticks; });
	adopted->addNode(endpointNode);
	std::this_thread::sleep_for(50ms);
	// A 2ms timer that stays silent for 50ms shows that nothing spins the adopted executor.
	EXPECT_EQ(ticks, 0) << "no thread of the plug-in spins an adopted executor";
	EXPECT_TRUE(waitUntil([&] {
		// Spinning the host's executor by hand is what runs the endpoint node's timer.
		hostExecutor->spin_some();
		return ticks > 0;
	}));
}
