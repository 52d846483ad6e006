// The running ROS manager: its main node, endpoint nodes added from other threads, and the
// header conversion that reads its world frame and clock.

#include "RuntimeTestSupport.h"

#include "plugin/ROSPluginSettings.h"
#include "runtime/ROSConversions.h"
#include "runtime/ROSManager.h"

#include <std_msgs/msg/string.hpp>

#include <rclcpp/rclcpp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using RuntimeTest::waitUntil;
using Tessaryn::ROS::TessarynROSManager;

namespace
{
	// The value is written through a fresh settings object; the manager only picks it up on its
	// next init(), which is why every caller follows this with init().
	void storeWorldFrame(const std::string& frame)
	{
		Tessaryn::ROS::ROSPluginSettings settings;
		settings.worldTfFrame.setValue(frame);
	}

	// Wall-clock nanoseconds since the epoch, used to bracket the stamp that makeHeader takes from
	// the manager's clock.
	std::int64_t systemNowNs()
	{
		return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
	}
}

TEST(ROSManager, InstanceIsTheOneRunningManager)
{
	TessarynROSManager* manager = TessarynROSManager::instance();
	ASSERT_NE(manager, nullptr);
	EXPECT_EQ(TessarynROSManager::instance(), manager);
	EXPECT_TRUE(TessarynROSManager::isAlreadyInitialized());
	EXPECT_TRUE(manager->isConnectedToMaster());
	ASSERT_NE(manager->mainNode(), nullptr);
	// The manager's clock must be the very clock object of its main node.
	EXPECT_EQ(manager->clock(), manager->mainNode()->get_clock());
	EXPECT_EQ(manager->getNodeName(), "TessarynROSNode");
}

TEST(ROSManager, InitAgainOnlyCopiesTheWorldFrame)
{
	TessarynROSManager* manager = TessarynROSManager::instance();
	const auto node = manager->mainNode();
	storeWorldFrame("second_world");
	// A second init() succeeds, keeps the same main node, and only copies the newly stored frame.
	EXPECT_TRUE(manager->init());
	EXPECT_EQ(TessarynROSManager::worldTfFrameId(), "second_world");
	EXPECT_EQ(manager->mainNode(), node);
	// Restores the default frame so later tests see "tessaryn_world" again.
	storeWorldFrame("tessaryn_world");
	EXPECT_TRUE(manager->init());
}

TEST(ROSManager, ReloadingTheWorldFrameWhilePublishersMakeHeaders)
{
	// Publishers build headers on their own threads while a second init() reloads the frame.
	TessarynROSManager* manager = TessarynROSManager::instance();
	const std::string shortFrame = "map";
	const std::string longFrame(64, 'w'); // on the heap, so a torn read shows
	std::atomic<bool> done{false};
	std::atomic<int> wrong{0};
	std::thread publisherThread([&] {
		while (!done)
		{
			const auto frame = Tessaryn::ROS::makeHeader(std::nullopt, std::chrono::system_clock::now(), 0).frame_id;
			// The default frame is accepted too, since headers can be made before the first reload
			// takes effect.
			if (frame != shortFrame && frame != longFrame && frame != "tessaryn_world")
				++wrong;
		}
	});
	for (int i = 0; i < 20; ++i)
	{
		// Even i stores the 64-character frame and odd i stores "map": i = 0 gives the long one, i
		// = 1 gives "map".
		storeWorldFrame(i % 2 ? shortFrame : longFrame);
		EXPECT_TRUE(manager->init());
	}
	// The publisher is joined before wrong is read, so the count is final.
	done = true;
	publisherThread.join();
	EXPECT_EQ(wrong, 0);
	storeWorldFrame("tessaryn_world");
	EXPECT_TRUE(manager->init());
}

TEST(ROSManager, OutgoingPointCloudsCarryTheConfiguredWorldFrame)
{
	TessarynROSManager* manager = TessarynROSManager::instance();
	storeWorldFrame("map");
	ASSERT_TRUE(manager->init());
	Tessaryn::PointCloud cloud;
	cloud.points() = {{1, 2, 3}};
	// With no frame given, the cloud's header falls back to the world frame just loaded; an
	// explicit "camera" is kept as given.
	const auto message = Tessaryn::ROS::pointCloudToROSPointCloudMessage(cloud, std::nullopt);
	EXPECT_EQ(message.header.frame_id, "map");
	EXPECT_EQ(message.header.frame_id, Tessaryn::ROS::makeHeader(std::nullopt, std::nullopt, 0).frame_id);
	EXPECT_EQ(Tessaryn::ROS::pointCloudToROSPointCloudMessage(cloud, std::string("camera")).header.frame_id, "camera");
	storeWorldFrame("tessaryn_world");
	EXPECT_TRUE(manager->init());
}

TEST(ROSManager, NodesAddedFromOtherThreadsAreServicedOnTheSpinThread)
{
	TessarynROSManager* manager = TessarynROSManager::instance();
	constexpr int kNodes = 4;
	std::vector<std::shared_ptr<rclcpp::Node>> nodes(kNodes);
	// The subscriptions are kept here so they outlive the threads that create them.
	std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions(kNodes);
	// Held by the callbacks too: a message still queued when the test ends may be taken by a
	// pass of the spin thread that began before the nodes went.
	struct Seen
	{
		// One counter per node, indexed by the i each callback captures.
		std::atomic<int> received[kNodes] = {};
		std::mutex idsMutex;
		std::set<std::thread::id> callbackThreads;
	};
	const auto seen = std::make_shared<Seen>();
	auto& received = seen->received;

	std::vector<std::thread> adders;
	for (int i = 0; i < kNodes; ++i)
		adders.emplace_back([&, i] {
			nodes[i] = std::make_shared<rclcpp::Node>("manager_test_node_" + std::to_string(i));
			subscriptions[i] = nodes[i]->create_subscription<std_msgs::msg::String>(
				"/manager_test/topic_" + std::to_string(i), 10, [seen, i](std_msgs::msg::String::ConstSharedPtr) {
					{
						std::lock_guard<std::mutex> lock(seen->idsMutex);
						seen->callbackThreads.insert(std::this_thread::get_id());
					}
					++seen->received[i];
				});
			manager->addNode(nodes[i]);
		});
	for (auto& t : adders)
		t.join();

	auto publisherNode = std::make_shared<rclcpp::Node>("manager_test_publisher");
	std::vector<rclcpp::Publisher<std_msgs::msg::String>::SharedPtr> publishers;
	for (int i = 0; i < kNodes; ++i)
		publishers.push_back(publisherNode->create_publisher<std_msgs::msg::String>("/manager_test/topic_" + std::to_string(i), 10));
	// Each poll publishes again on every topic that has not received yet, which covers messages
	// sent before publisher and subscriber discovered each other.
	EXPECT_TRUE(waitUntil([&] {
		bool all = true;
		for (int i = 0; i < kNodes; ++i)
		{
			if (received[i] > 0)
				continue;
			all = false;
			publishers[i]->publish(std_msgs::msg::String());
		}
		return all;
	}));

	std::lock_guard<std::mutex> lock(seen->idsMutex);
	// Exactly one callback thread id, and it is not the test's thread.
	EXPECT_EQ(seen->callbackThreads.size(), 1u) << "every callback runs on the one spin thread";
	EXPECT_EQ(seen->callbackThreads.count(std::this_thread::get_id()), 0u);
}

TEST(ROSManager, ShutdownLeavesROSAndTheSpinThreadRunning)
{
	TessarynROSManager* manager = TessarynROSManager::instance();
	// After shutdown(), rclcpp::ok() stays true and a node added afterwards still has its timer
	// serviced.
	manager->shutdown();
	EXPECT_TRUE(rclcpp::ok());
	auto node = std::make_shared<rclcpp::Node>("manager_test_after_shutdown");
	// Held by the timer: it may fire once more in a pass that began before the node went.
	const auto ticks = std::make_shared<std::atomic<int>>(0);
	auto timer = node->create_wall_timer(5ms, [ticks] { ++*ticks; });
	manager->addNode(node);
	// More than 2 ticks, so at least three firings of the 5 ms timer.
	EXPECT_TRUE(waitUntil([&] { return *ticks > 2; }));
}

TEST(MakeHeader, GivenFrameAndTimeAreUsedAsTheyStand)
{
	// 1,234.567891 s: the stamp keeps whole milliseconds.
	const std::chrono::system_clock::time_point time{std::chrono::nanoseconds(1234567891000LL)};
	// An empty frame is kept as given rather than being replaced by the world frame.
	for (const std::string frame : {"camera", ""})
	{
		const auto header = Tessaryn::ROS::makeHeader(frame, time, 7);
		EXPECT_EQ(header.frame_id, frame);
		EXPECT_EQ(header.stamp.sec, 1234);
		// 1234567891000 ns is 1234 s plus 567891000 ns, cut to 567 ms, giving 567000000.
		EXPECT_EQ(header.stamp.nanosec, 567000000u);
	}
}

TEST(MakeHeader, MissingFrameAndTimeComeFromTheManager)
{
	// Makes sure the manager exists before makeHeader reads its world frame and clock.
	TessarynROSManager::instance();
	const std::int64_t before = systemNowNs();
	const auto header = Tessaryn::ROS::makeHeader(std::nullopt, std::nullopt, 0);
	const std::int64_t after = systemNowNs();
	EXPECT_EQ(header.frame_id, TessarynROSManager::worldTfFrameId());
	EXPECT_FALSE(header.frame_id.empty());
	// Seconds and nanoseconds are joined into one nanosecond count to compare with the two clock
	// readings.
	const std::int64_t stamp = std::int64_t(header.stamp.sec) * 1000000000LL + header.stamp.nanosec;
	EXPECT_GE(stamp, before);
	EXPECT_LE(stamp, after);
}
