// The publishing process of the recording suite: poses on a topic or one transform on /tf,
// each with its own trajectory, so that a recording shows which stream each message came from.
//
//   pose <topic> <x0-mm> <period-ms> <seconds>
//       PoseStamped, frame "base", stamped now; message i at x = (x0 + i) mm, y = z = 0
//   tf <parent> <child> <x0-mm> <period-ms> <seconds>
//       /tf with parent -> child, stamped now; message i at x = (x0 + i) mm, y = z = 0

#include <rclcpp/rclcpp.hpp>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
	builtin_interfaces::msg::Time now()
	{
		const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
		builtin_interfaces::msg::Time t;
		t.sec = static_cast<int32_t>(ns / 1000000000);
		t.nanosec = static_cast<uint32_t>(ns % 1000000000);
		return t;
	}

	template <typename Publish>
	int every(int periodMs, int seconds, Publish&& publish)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
		{
			publish(i);
			std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
		}
		return 0;
	}
}

int main(int argc, char** argv)
{
	rclcpp::init(argc, argv);
	const std::string mode = argc > 1 ? argv[1] : "";
	int result = 2;
	if (mode == "pose" && argc == 6)
	{
		auto node = std::make_shared<rclcpp::Node>("recording_test_pose");
		auto publisher = node->create_publisher<geometry_msgs::msg::PoseStamped>(argv[2], 10);
		const double x0 = std::stod(argv[3]);
		result = every(std::stoi(argv[4]), std::stoi(argv[5]), [&](int i) {
			geometry_msgs::msg::PoseStamped pose;
			pose.header.stamp = now();
			pose.header.frame_id = "base";
			pose.pose.position.x = (x0 + i) / 1000.0;
			pose.pose.orientation.w = 1.0;
			publisher->publish(pose);
		});
	}
	else if (mode == "tf" && argc == 7)
	{
		auto node = std::make_shared<rclcpp::Node>("recording_test_tf");
		auto publisher = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf", 100);
		const double x0 = std::stod(argv[4]);
		result = every(std::stoi(argv[5]), std::stoi(argv[6]), [&](int i) {
			tf2_msgs::msg::TFMessage message;
			message.transforms.resize(1);
			auto& t = message.transforms[0];
			t.header.stamp = now();
			t.header.frame_id = argv[2];
			t.child_frame_id = argv[3];
			t.transform.translation.x = (x0 + i) / 1000.0;
			t.transform.rotation.w = 1.0;
			publisher->publish(message);
		});
	}
	else
		std::fprintf(stderr, "usage: recording_test_peer pose TOPIC X0 PERIOD-MS SECONDS | tf PARENT CHILD X0 PERIOD-MS SECONDS\n");
	rclcpp::shutdown();
	return result;
}
