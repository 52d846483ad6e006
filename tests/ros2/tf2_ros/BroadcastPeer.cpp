// Broadcasts a small TF tree for the listener suite, from a process of its own:
//   /tf_static: world -> fixture (1, 2, 3) and, in a second send, fixture -> sensor (0, 0, 1);
//   /tf: world -> robot every 20 ms, stamped now, translation x = the stamp in seconds mod 1000.
// Prints "static sent" once both static sends are out, then runs until killed or for at most 60 s.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"

namespace
{
	geometry_msgs::msg::TransformStamped transform(const char* parent, const char* child, const rclcpp::Time& stamp, double x, double y,
	                                               double z)
	{
		geometry_msgs::msg::TransformStamped t;
		t.header.frame_id = parent;
		t.header.stamp = stamp;
		t.child_frame_id = child;
		t.transform.translation.x = x;
		t.transform.translation.y = y;
		t.transform.translation.z = z;
		t.transform.rotation.w = 1.0;
		return t;
	}
} // namespace

int main(int argc, char** argv)
{
	rclcpp::init(argc, argv);
	auto node = std::make_shared<rclcpp::Node>("tf2_ros_broadcast_peer");
	tf2_ros::StaticTransformBroadcaster staticBroadcaster(node);
	tf2_ros::TransformBroadcaster broadcaster(node);

	staticBroadcaster.sendTransform(transform("world", "fixture", rclcpp::Time(0, 0, RCL_ROS_TIME), 1, 2, 3));
	staticBroadcaster.sendTransform(transform("fixture", "sensor", rclcpp::Time(0, 0, RCL_ROS_TIME), 0, 0, 1));
	std::printf("static sent\n");
	std::fflush(stdout);

	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (rclcpp::ok() && std::chrono::steady_clock::now() < end)
	{
		const rclcpp::Time now = node->get_clock()->now();
		broadcaster.sendTransform(transform("world", "robot", now, std::fmod(now.seconds(), 1000.0), 0, 0));
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	rclcpp::shutdown();
	return 0;
}
