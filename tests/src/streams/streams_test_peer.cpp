// The other process of the stream suites, on our ROS layer: a camera, a tracker, a TF tree
// and an RGB-D camera publishing, or a listener printing what the output streams send.
//
//   images <topic> <width> <height> <encoding> <reliable|best_effort> <period-ms> <seconds>
//       header stamp (100 + i) s + 999900000 ns, frame "camera"; small images: byte k of
//       message i is (k + i) % 251, images over 1 MB keep the pattern of message 0
//   poses <prefix> <seconds>
//       <prefix>/pose, /pose_stamped, /transform, /transform_stamped every 50 ms: position
//       (0.1, 0.2, 0.3) m, rotation 90 degrees about z; stamped kinds at 12.3456 s, frame "base"
//   tf <seconds>
//       /tf every 50 ms: world -> tool stamped now, translation (0.5, -0.25, 1) m
//   tf-chain <count> <period-ms> [bad]
//       once two subscribers of /tf are there: <count> messages, message i holding chain_world ->
//       chain_base (0, 0, 1) m and chain_base -> chain_tool (i mm, 0, 0), both stamped now; with
//       "bad", each is followed by a message that tf2 refuses: chain_base -> chain_tool stamped
//       now with a NaN translation (even i) or a zero quaternion (odd i)
//   rgbd <prefix> <color-encoding> <seconds> [best_effort|reliable] [turned|32FC1]
//       every 50 ms, all stamped now: /tf world -> depth_link (1, 2, 3) m and depth_link ->
//       color_link (0.025, 0, 0) m; <prefix>/color/camera_info (64 x 48, k = 600 0 32 0 600 24
//       0 0 1, no distortion), <prefix>/depth/camera_info (64 x 48, k = 500 0 32 0 500 24 0 0 1,
//       d = 0.1 -0.2 0.001); <prefix>/color (64 x 48, bytes 10 20 30 per pixel in the given
//       encoding's order) and <prefix>/depth (16UC1, every value 1000 + i). With "turned",
//       world -> depth_link is also turned 90 degrees about z, and depth pixel k of message i
//       is 0 (k = 0), 65535 (k = 1) or 1000 + i + k; with "32FC1", depth comes in that encoding
//   pose-burst <topic> <count> <period-ms> <seconds>
//       once a subscriber is there: <count> PoseStamped, frame "base", stamped now, message i at
//       x = i mm; then nothing until <seconds> after the start
//   listen-image <topic> <count> <timeout-s>
//       "<sec>.<nanosec> <frame> <width> <height> <encoding> <step> <size> <first 4 bytes hex>"
//   listen-pose <topic> <Pose|PoseStamped|Transform|TransformStamped> <count> <timeout-s>
//       "<frame> <sec>.<nanosec> <x> <y> <z> <qx> <qy> <qz> <qw>" (no frame and stamp for plain kinds)

#include <rclcpp/rclcpp.hpp>

#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <geometry_msgs/msg/transform.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace
{
	const double s = std::sqrt(0.5);

	builtin_interfaces::msg::Time now()
	{
		const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
			std::chrono::system_clock::now().time_since_epoch()).count();
		builtin_interfaces::msg::Time t;
		t.sec = static_cast<int32_t>(ns / 1000000000);
		t.nanosec = static_cast<uint32_t>(ns % 1000000000);
		return t;
	}

	bool until(std::chrono::steady_clock::time_point end) { return std::chrono::steady_clock::now() < end; }

	int images(const std::string& topic, uint32_t width, uint32_t height, const std::string& encoding, bool reliable,
		int periodMs, int seconds)
	{
		auto node = std::make_shared<rclcpp::Node>("streams_test_camera");
		rclcpp::QoS qos(10);
		if (!reliable)
			qos.best_effort();
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>(topic, qos);
		int channels = encoding == "mono8" ? 1 : encoding == "rgba8" || encoding == "bgra8" ? 4 : 3;
		sensor_msgs::msg::Image image;
		image.width = width;
		image.height = height;
		image.encoding = encoding;
		image.step = width * static_cast<uint32_t>(channels);
		image.header.frame_id = "camera";
		image.data.resize(static_cast<size_t>(image.step) * height);
		const bool varying = image.data.size() <= 1000000;
		for (size_t k = 0; k < image.data.size(); ++k)
			image.data[k] = static_cast<uint8_t>(k % 251);
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		for (int i = 0; until(end); ++i)
		{
			image.header.stamp.sec = 100 + i;
			image.header.stamp.nanosec = 999900000;
			if (varying && i > 0)
				for (size_t k = 0; k < image.data.size(); ++k)
					image.data[k] = static_cast<uint8_t>((k + static_cast<size_t>(i)) % 251);
			publisher->publish(image);
			std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
		}
		return 0;
	}

	int poses(const std::string& prefix, int seconds)
	{
		auto node = std::make_shared<rclcpp::Node>("streams_test_tracker");
		auto pose = node->create_publisher<geometry_msgs::msg::Pose>(prefix + "/pose", 10);
		auto poseStamped = node->create_publisher<geometry_msgs::msg::PoseStamped>(prefix + "/pose_stamped", 10);
		auto transform = node->create_publisher<geometry_msgs::msg::Transform>(prefix + "/transform", 10);
		auto transformStamped = node->create_publisher<geometry_msgs::msg::TransformStamped>(prefix + "/transform_stamped", 10);
		geometry_msgs::msg::Pose p;
		p.position.x = 0.1;
		p.position.y = 0.2;
		p.position.z = 0.3;
		p.orientation.z = s;
		p.orientation.w = s;
		geometry_msgs::msg::Transform t;
		t.translation.x = 0.1;
		t.translation.y = 0.2;
		t.translation.z = 0.3;
		t.rotation = p.orientation;
		std_msgs::msg::Header header;
		header.stamp.sec = 12;
		header.stamp.nanosec = 345600000;
		header.frame_id = "base";
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (until(end))
		{
			pose->publish(p);
			geometry_msgs::msg::PoseStamped ps;
			ps.header = header;
			ps.pose = p;
			poseStamped->publish(ps);
			transform->publish(t);
			geometry_msgs::msg::TransformStamped ts;
			ts.header = header;
			ts.child_frame_id = "tool";
			ts.transform = t;
			transformStamped->publish(ts);
			std::this_thread::sleep_for(50ms);
		}
		return 0;
	}

	geometry_msgs::msg::TransformStamped transformAt(const builtin_interfaces::msg::Time& stamp, const std::string& parent,
		const std::string& child, double x, double y, double z)
	{
		geometry_msgs::msg::TransformStamped t;
		t.header.stamp = stamp;
		t.header.frame_id = parent;
		t.child_frame_id = child;
		t.transform.translation.x = x;
		t.transform.translation.y = y;
		t.transform.translation.z = z;
		t.transform.rotation.w = 1.0;
		return t;
	}

	int tf(int seconds)
	{
		auto node = std::make_shared<rclcpp::Node>("streams_test_tf");
		auto publisher = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf", 100);
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (until(end))
		{
			tf2_msgs::msg::TFMessage message;
			message.transforms.push_back(transformAt(now(), "world", "tool", 0.5, -0.25, 1.0));
			publisher->publish(message);
			std::this_thread::sleep_for(50ms);
		}
		return 0;
	}

	int tfChain(int count, int periodMs, bool bad)
	{
		auto node = std::make_shared<rclcpp::Node>("streams_test_tf_chain");
		auto publisher = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf", 100);
		const auto deadline = std::chrono::steady_clock::now() + 20s;
		while (publisher->get_subscription_count() < 2 && until(deadline))
			std::this_thread::sleep_for(10ms);
		for (int i = 0; i < count; ++i)
		{
			const auto stamp = now();
			tf2_msgs::msg::TFMessage message;
			message.transforms.push_back(transformAt(stamp, "chain_world", "chain_base", 0.0, 0.0, 1.0));
			message.transforms.push_back(transformAt(stamp, "chain_base", "chain_tool", 0.001 * i, 0.0, 0.0));
			publisher->publish(message);
			std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
			if (!bad)
				continue;
			tf2_msgs::msg::TFMessage refused;
			refused.transforms.push_back(transformAt(now(), "chain_base", "chain_tool", 0.001 * i, 0.0, 0.0));
			if (i % 2 == 0)
				refused.transforms.back().transform.translation.x = std::nan("");
			else
				refused.transforms.back().transform.rotation.w = 0.0; // x, y, z are 0 already
			publisher->publish(refused);
			std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
		}
		// Reliable delivery of the last messages before the publisher goes.
		std::this_thread::sleep_for(1s);
		return 0;
	}

	int poseBurst(const std::string& topic, int count, int periodMs, int seconds)
	{
		auto node = std::make_shared<rclcpp::Node>("streams_test_pose_burst");
		auto publisher = node->create_publisher<geometry_msgs::msg::PoseStamped>(topic, 10);
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (publisher->get_subscription_count() == 0 && until(end))
			std::this_thread::sleep_for(10ms);
		for (int i = 0; i < count && until(end); ++i)
		{
			geometry_msgs::msg::PoseStamped pose;
			pose.header.stamp = now();
			pose.header.frame_id = "base";
			pose.pose.position.x = i / 1000.0;
			pose.pose.orientation.w = 1.0;
			publisher->publish(pose);
			std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
		}
		while (until(end))
			std::this_thread::sleep_for(50ms);
		return 0;
	}

	int rgbd(const std::string& prefix, const std::string& colorEncoding, int seconds, bool reliable, bool turned, bool floatDepth)
	{
		auto node = std::make_shared<rclcpp::Node>("streams_test_rgbd_camera");
		auto tfPublisher = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf", 100);
		auto colorInfo = node->create_publisher<sensor_msgs::msg::CameraInfo>(prefix + "/color/camera_info", 10);
		auto depthInfo = node->create_publisher<sensor_msgs::msg::CameraInfo>(prefix + "/depth/camera_info", 10);
		rclcpp::QoS imageQos(10);
		if (!reliable)
			imageQos.best_effort();
		auto color = node->create_publisher<sensor_msgs::msg::Image>(prefix + "/color", imageQos);
		auto depth = node->create_publisher<sensor_msgs::msg::Image>(prefix + "/depth", imageQos);
		sensor_msgs::msg::CameraInfo ci;
		ci.width = 64;
		ci.height = 48;
		ci.distortion_model = "plumb_bob";
		ci.k = {600, 0, 32, 0, 600, 24, 0, 0, 1};
		sensor_msgs::msg::CameraInfo di = ci;
		di.k = {500, 0, 32, 0, 500, 24, 0, 0, 1};
		di.d = {0.1, -0.2, 0.001};
		sensor_msgs::msg::Image c;
		c.width = 64;
		c.height = 48;
		c.encoding = colorEncoding;
		const bool sixteen = colorEncoding.find("16") != std::string::npos;
		c.step = 64 * 3 * (sixteen ? 2 : 1);
		c.data.resize(static_cast<size_t>(c.step) * 48);
		const bool bgr = colorEncoding.rfind("bgr", 0) == 0;
		for (size_t k = 0; k + 2 < c.data.size(); k += 3)
		{
			c.data[k] = bgr ? 30 : 10;
			c.data[k + 1] = 20;
			c.data[k + 2] = bgr ? 10 : 30;
		}
		sensor_msgs::msg::Image d;
		d.width = 64;
		d.height = 48;
		d.encoding = floatDepth ? "32FC1" : "16UC1";
		d.step = floatDepth ? 256 : 128;
		d.data.resize(static_cast<size_t>(d.step) * 48);
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		for (int i = 0; until(end); ++i)
		{
			const auto stamp = now();
			tf2_msgs::msg::TFMessage message;
			message.transforms.push_back(transformAt(stamp, "world", "depth_link", 1.0, 2.0, 3.0));
			if (turned)
				message.transforms.back().transform.rotation.z = message.transforms.back().transform.rotation.w = s;
			message.transforms.push_back(transformAt(stamp, "depth_link", "color_link", 0.025, 0.0, 0.0));
			tfPublisher->publish(message);
			ci.header.stamp = stamp;
			di.header.stamp = stamp;
			colorInfo->publish(ci);
			depthInfo->publish(di);
			c.header.stamp = stamp;
			d.header.stamp = stamp;
			for (size_t k = 0; k < d.data.size(); k += 2)
			{
				const size_t pixel = k / 2;
				const auto value = static_cast<uint16_t>(!turned ? 1000 + i : pixel == 0 ? 0 : pixel == 1 ? 65535 : 1000 + i + pixel);
				d.data[k] = static_cast<uint8_t>(value & 0xff);
				d.data[k + 1] = static_cast<uint8_t>(value >> 8);
			}
			std::this_thread::sleep_for(5ms);  // the transform first, as a camera driver's TF comes
			color->publish(c);
			depth->publish(d);
			std::this_thread::sleep_for(45ms);
		}
		return 0;
	}

	template <typename M, typename Print>
	int listen(const std::string& topic, int count, int timeout, Print print)
	{
		auto node = std::make_shared<rclcpp::Node>("streams_test_listener");
		int received = 0;
		auto subscription = node->create_subscription<M>(topic, 10, [&](const M& message) {
			if (received >= count)
				return;
			print(message);
			std::fflush(stdout);
			++received;
		});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
		while (received < count && until(end))
			executor.spin_once(20ms);
		return received >= count ? 0 : 1;
	}

	void printStamp(const builtin_interfaces::msg::Time& t) { std::printf("%d.%09u", t.sec, t.nanosec); }

	void printPose(const geometry_msgs::msg::Point& p, const geometry_msgs::msg::Quaternion& q)
	{
		std::printf(" %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", p.x, p.y, p.z, q.x, q.y, q.z, q.w);
	}

	geometry_msgs::msg::Point point(const geometry_msgs::msg::Vector3& v)
	{
		geometry_msgs::msg::Point p;
		p.x = v.x;
		p.y = v.y;
		p.z = v.z;
		return p;
	}
}

int main(int argc, char** argv)
{
	if (argc < 2)
		return 2;
	const std::string mode = argv[1];
	rclcpp::init(argc, argv);
	int status = 2;
	if (mode == "images" && argc == 9)
		status = images(argv[2], static_cast<uint32_t>(std::stoul(argv[3])), static_cast<uint32_t>(std::stoul(argv[4])),
			argv[5], std::string(argv[6]) == "reliable", std::stoi(argv[7]), std::stoi(argv[8]));
	else if (mode == "poses" && argc == 4)
		status = poses(argv[2], std::stoi(argv[3]));
	else if (mode == "tf" && argc == 3)
		status = tf(std::stoi(argv[2]));
	else if (mode == "tf-chain" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "bad")))
		status = tfChain(std::stoi(argv[2]), std::stoi(argv[3]), argc == 5);
	else if (mode == "rgbd" && argc >= 5 && argc <= 7)
		status = rgbd(argv[2], argv[3], std::stoi(argv[4]), argc == 5 || std::string(argv[5]) != "best_effort",
			argc == 7 && std::string(argv[6]) == "turned", argc == 7 && std::string(argv[6]) == "32FC1");
	else if (mode == "pose-burst" && argc == 6)
		status = poseBurst(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
	else if (mode == "listen-image" && argc == 5)
		status = listen<sensor_msgs::msg::Image>(argv[2], std::stoi(argv[3]), std::stoi(argv[4]),
			[](const sensor_msgs::msg::Image& m) {
				printStamp(m.header.stamp);
				std::printf(" %s %u %u %s %u %zu", m.header.frame_id.c_str(), m.width, m.height, m.encoding.c_str(), m.step,
					m.data.size());
				std::printf(" ");
				for (size_t k = 0; k < 4 && k < m.data.size(); ++k)
					std::printf("%02x", m.data[k]);
				std::printf("\n");
			});
	else if (mode == "listen-pose" && argc == 6)
	{
		const std::string type = argv[3];
		const int count = std::stoi(argv[4]);
		const int timeout = std::stoi(argv[5]);
		if (type == "Pose")
			status = listen<geometry_msgs::msg::Pose>(argv[2], count, timeout,
				[](const geometry_msgs::msg::Pose& m) { std::printf("-"), printPose(m.position, m.orientation); });
		else if (type == "PoseStamped")
			status = listen<geometry_msgs::msg::PoseStamped>(argv[2], count, timeout, [](const geometry_msgs::msg::PoseStamped& m) {
				std::printf("%s ", m.header.frame_id.c_str());
				printStamp(m.header.stamp);
				printPose(m.pose.position, m.pose.orientation);
			});
		else if (type == "Transform")
			status = listen<geometry_msgs::msg::Transform>(argv[2], count, timeout, [](const geometry_msgs::msg::Transform& m) {
				std::printf("-");
				printPose(point(m.translation), m.rotation);
			});
		else if (type == "TransformStamped")
			status = listen<geometry_msgs::msg::TransformStamped>(argv[2], count, timeout,
				[](const geometry_msgs::msg::TransformStamped& m) {
					std::printf("%s ", m.header.frame_id.c_str());
					printStamp(m.header.stamp);
					printPose(point(m.transform.translation), m.transform.rotation);
				});
	}
	rclcpp::shutdown();
	return status;
}
