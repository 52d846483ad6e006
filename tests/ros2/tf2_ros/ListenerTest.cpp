#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "tf2/exceptions.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"

using namespace std::chrono_literals;

namespace
{
	std::string program(const char* variable)
	{
		const char* path = std::getenv(variable);
		return path ? path : "";
	}

	/// True once the peer printed a line containing text; false when the timeout passes or the peer ends first.
	bool waitForLine(test_support::ChildProcess& peer, const std::string& text, std::chrono::milliseconds timeout)
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (peer.output().find(text) == std::string::npos)
		{
			if (std::chrono::steady_clock::now() >= end || peer.exited())
			{
				return false;
			}
			peer.read_some(100ms);
		}
		return true;
	}

	geometry_msgs::msg::TransformStamped stamped(const std::string& parent, const std::string& child, const rclcpp::Time& stamp, double x)
	{
		geometry_msgs::msg::TransformStamped t;
		t.header.frame_id = parent;
		t.header.stamp = stamp;
		t.child_frame_id = child;
		t.transform.translation.x = x;
		t.transform.rotation.w = 1.0;
		return t;
	}

	TEST(TransformListener, ReceivesStaticAndDynamicTransformsFromAnotherProcess)
	{
		const std::string peer = program("TF2_ROS_BROADCAST_PEER");
		ASSERT_FALSE(peer.empty()) << "TF2_ROS_BROADCAST_PEER is not set";
		test_support::ChildProcess broadcaster({peer});
		// The static transforms go out before the listener exists: only the latched sample can bring them.
		ASSERT_TRUE(waitForLine(broadcaster, "static sent", 30s)) << broadcaster.output();

		auto clock = std::make_shared<rclcpp::Clock>(RCL_ROS_TIME);
		tf2_ros::Buffer buffer(clock, tf2::durationFromSec(10.0));
		tf2_ros::TransformListener listener(buffer);
		EXPECT_TRUE(buffer.isUsingDedicatedThread());

		// Two static links sent in two messages: the latched sample carries both.
		const auto sensor = buffer.lookupTransform("world", "sensor", tf2::TimePointZero, tf2::durationFromSec(30.0));
		EXPECT_DOUBLE_EQ(sensor.transform.translation.x, 1.0);
		EXPECT_DOUBLE_EQ(sensor.transform.translation.y, 2.0);
		EXPECT_DOUBLE_EQ(sensor.transform.translation.z, 4.0);
		EXPECT_EQ(sensor.header.stamp.sec, 0);
		EXPECT_EQ(sensor.header.stamp.nanosec, 0u);

		// The peer puts its stamp (mod 1000 s) into x.
		const auto robot = buffer.lookupTransform("world", "robot", tf2::TimePointZero, tf2::durationFromSec(30.0));
		const double stampSeconds = robot.header.stamp.sec + robot.header.stamp.nanosec * 1e-9;
		EXPECT_NEAR(robot.transform.translation.x, std::fmod(stampSeconds, 1000.0), 1e-6);
		EXPECT_GT(robot.header.stamp.sec, 0);

		// Two dynamic samples in the buffer: a time between them interpolates.
		ASSERT_TRUE(buffer.canTransform("sensor", "robot", tf2::TimePointZero, tf2::durationFromSec(30.0)));
		std::vector<std::string> frames;
		buffer._getFrameStrings(frames);
		for (const char* frame : {"world", "fixture", "sensor", "robot"})
		{
			EXPECT_NE(std::find(frames.begin(), frames.end(), frame), frames.end()) << frame;
		}
	}

	TEST(TransformListener, OnACallersNodeWithoutSpinThreadNeedsTheCallerToSpin)
	{
		auto node = std::make_shared<rclcpp::Node>("tf2_ros_listener_test_node");
		auto clock = node->get_clock();
		tf2_ros::Buffer buffer(clock);
		tf2_ros::TransformListener listener(buffer, node, false);
		EXPECT_FALSE(buffer.isUsingDedicatedThread());

		auto broadcasterNode = std::make_shared<rclcpp::Node>("tf2_ros_broadcaster_test_node");
		tf2_ros::TransformBroadcaster broadcaster(broadcasterNode);
		tf2_ros::StaticTransformBroadcaster staticBroadcaster(broadcasterNode);
		staticBroadcaster.sendTransform(stamped("map", "odom", rclcpp::Time(0, 0, RCL_ROS_TIME), 5.0));
		// The same child again replaces its transform in the latched set.
		staticBroadcaster.sendTransform(stamped("map", "odom", rclcpp::Time(0, 0, RCL_ROS_TIME), 6.0));

		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		const auto end = std::chrono::steady_clock::now() + 30s;
		int32_t second = 1;
		// The first static set (5.0) may arrive and be used before its replacement (6.0): wait
		// for the replacement, not only for a chain.
		auto chainX = [&] {
			if (!buffer.canTransform("map", "base", tf2::TimePointZero))
				return 0.0;
			return buffer.lookupTransform("map", "base", tf2::TimePointZero).transform.translation.x;
		};
		while (chainX() != 7.0 && std::chrono::steady_clock::now() < end)
		{
			broadcaster.sendTransform(stamped("odom", "base", rclcpp::Time(second++, 0, RCL_ROS_TIME), 1.0));
			executor.spin_some(20ms);
		}
		EXPECT_DOUBLE_EQ(chainX(), 7.0);
		executor.remove_node(node);
	}

	TEST(TransformListener, ADestroyedListenerStopsItsThreadEvenRightAfterStarting)
	{
		auto clock = std::make_shared<rclcpp::Clock>(RCL_ROS_TIME);
		tf2_ros::Buffer buffer(clock);
		// A stop that comes before the spin thread got going must not be lost (the destructor would hang).
		for (int i = 0; i < 20; ++i)
		{
			tf2_ros::TransformListener listener(buffer);
		}
		EXPECT_TRUE(buffer.isUsingDedicatedThread());
	}

	/// A sample written by another DDS implementation: our broadcaster's message goes to CycloneDDS on
	/// /tf_cyclone_in and comes back from Cyclone's writer on /tf.
	TEST(TransformListener, ReceivesTransformsWrittenByCycloneDds)
	{
		const std::string cyclone = program("CYCLONE_ROS_PEER");
		ASSERT_FALSE(cyclone.empty()) << "CYCLONE_ROS_PEER is not set";
		auto clock = std::make_shared<rclcpp::Clock>(RCL_ROS_TIME);
		tf2_ros::Buffer buffer(clock);
		tf2_ros::TransformListener listener(buffer);

		test_support::ChildProcess echo({cyclone, "echo", "/tf_cyclone_in", "/tf", "tf2_msgs/msg/TFMessage", "1000", "60"});
		auto node = std::make_shared<rclcpp::Node>("tf2_ros_cyclone_test_node");
		auto publisher = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf_cyclone_in", rclcpp::QoS(10));
		const auto end = std::chrono::steady_clock::now() + 40s;
		tf2_msgs::msg::TFMessage message;
		message.transforms.push_back(stamped("cyclone_world", "cyclone_robot", rclcpp::Time(12, 250000000, RCL_ROS_TIME), 0.5));
		message.transforms.back().transform.rotation.z = std::sqrt(0.5);
		message.transforms.back().transform.rotation.w = std::sqrt(0.5);
		while (!buffer.canTransform("cyclone_world", "cyclone_robot", tf2::TimePointZero) && std::chrono::steady_clock::now() < end)
		{
			publisher->publish(message);
			std::this_thread::sleep_for(50ms);
		}
		const auto t = buffer.lookupTransform("cyclone_world", "cyclone_robot", tf2::TimePointZero);
		EXPECT_EQ(t.header.stamp.sec, 12);
		EXPECT_EQ(t.header.stamp.nanosec, 250000000u);
		EXPECT_DOUBLE_EQ(t.transform.translation.x, 0.5);
		EXPECT_NEAR(t.transform.rotation.z, std::sqrt(0.5), 1e-12);
	}
} // namespace
