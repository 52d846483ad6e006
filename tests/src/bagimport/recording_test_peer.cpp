// The publishing process of the recording suite: poses on a topic or one transform on /tf,
// each with its own trajectory, so that a recording shows which stream each message came from.
//
//   pose <topic> <x0-mm> <period-ms> <seconds>
//       PoseStamped, frame "base", stamped now; message i at x = (x0 + i) mm, y = z = 0
//   tf <parent> <child> <x0-mm> <period-ms> <seconds>
//       /tf with parent -> child, stamped now; message i at x = (x0 + i) mm, y = z = 0
//   images <topic> <width> <height> <count> <period-ms> <seconds>
//       once a subscriber is there, <count> rgb8 images, reliable (history 100), message i stamped (1000 + i) s
//       and filled with bytes that do not compress; then nothing until <seconds> after the start

#include <rclcpp/rclcpp.hpp>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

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
	else if (mode == "images" && argc == 8)
	{
		auto node = std::make_shared<rclcpp::Node>("recording_test_images");
		// A deep history, so that a busy machine's late acknowledgements lose nothing here.
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>(argv[2], rclcpp::QoS(100).reliable());
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[7]));
		while (publisher->get_subscription_count() == 0 && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		sensor_msgs::msg::Image image;
		image.width = static_cast<uint32_t>(std::stoul(argv[3]));
		image.height = static_cast<uint32_t>(std::stoul(argv[4]));
		image.encoding = "rgb8";
		image.step = image.width * 3;
		image.data.resize(static_cast<size_t>(image.step) * image.height);
		// Each image a different stretch of noise, copied rather than made while publishing.
		std::vector<uint8_t> noise(image.data.size() + 4 * 1024 * 1024);
		uint64_t state = 88172645463325252ull;
		for (auto& byte : noise)
		{
			state ^= state << 13;
			state ^= state >> 7;
			state ^= state << 17;
			byte = static_cast<uint8_t>(state);
		}
		const int count = std::stoi(argv[5]);
		for (int i = 0; i < count && std::chrono::steady_clock::now() < end; ++i)
		{
			image.header.stamp.sec = 1000 + i;
			const size_t from = (static_cast<size_t>(i) * 506819) % (noise.size() - image.data.size());
			std::copy(noise.begin() + static_cast<std::ptrdiff_t>(from), noise.begin() + static_cast<std::ptrdiff_t>(from + image.data.size()), image.data.begin());
			publisher->publish(image);
			std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[6])));
		}
		while (std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		result = 0;
	}
	else
		std::fprintf(stderr, "usage: recording_test_peer pose TOPIC X0 PERIOD-MS SECONDS | tf PARENT CHILD X0 PERIOD-MS SECONDS | "
							 "images TOPIC WIDTH HEIGHT COUNT PERIOD-MS SECONDS\n");
	rclcpp::shutdown();
	return result;
}
