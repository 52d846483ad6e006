// A synthetic camera for the demonstration: publishes rgb8 images (a colour gradient with a
// square moving across it) with header stamps of the wall clock, and on /tf the transform
// world -> camera moving on a circle, stamped with the same time as the image.
//
//   tessaryn-demo-camera [--topic T] [--width W] [--height H] [--rate HZ] [--seconds S]
//
// Runs until SIGINT/SIGTERM, or S seconds when given (0: no limit). Prints one line per
// second with the frames published.

#include <rclcpp/rclcpp.hpp>

#include <sensor_msgs/msg/image.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
	std::atomic<bool> stopRequested{false};

	void onSignal(int)
	{
		stopRequested = true;
	}

	constexpr double kPi = 3.14159265358979323846;
	constexpr double kCircleRadius = 0.5; // metres
	constexpr double kCircleHeight = 1.2; // metres
	constexpr double kCirclePeriod = 8.0; // seconds per turn

	struct Options
	{
		std::string topic = "/demo/camera/image_raw";
		uint32_t width = 640;
		uint32_t height = 480;
		double rate = 15.0;
		double seconds = 0.0;
	};

	bool parse(int argc, char** argv, Options& o)
	{
		for (int i = 1; i < argc; ++i)
		{
			const std::string a = argv[i];
			if (i + 1 >= argc)
				return false;
			const char* v = argv[++i];
			char* end = nullptr;
			if (a == "--topic")
				o.topic = v;
			else if (a == "--width")
				o.width = static_cast<uint32_t>(std::strtoul(v, &end, 10));
			else if (a == "--height")
				o.height = static_cast<uint32_t>(std::strtoul(v, &end, 10));
			else if (a == "--rate")
				o.rate = std::strtod(v, &end);
			else if (a == "--seconds")
				o.seconds = std::strtod(v, &end);
			else
				return false;
			if (end && *end)
				return false;
		}
		return o.width >= 16 && o.height >= 16 && o.width <= 8192 && o.height <= 8192 && o.rate > 0 && o.rate <= 1000 && o.seconds >= 0;
	}

	builtin_interfaces::msg::Time wallClock()
	{
		const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
		builtin_interfaces::msg::Time t;
		t.sec = static_cast<int32_t>(ns / 1000000000);
		t.nanosec = static_cast<uint32_t>(ns % 1000000000);
		return t;
	}

	/// Gradient background (red across, green down, blue by frame) and a white square whose
	/// position follows the frame number.
	void draw(sensor_msgs::msg::Image& image, uint64_t frame)
	{
		const uint32_t w = image.width, h = image.height;
		const uint32_t side = std::min(w, h) / 5;
		const uint32_t sx = static_cast<uint32_t>((frame * 8) % (w - side));
		const uint32_t sy = static_cast<uint32_t>((h - side) / 2 + std::sin(static_cast<double>(frame) / 10.0) * (h - side) / 3);
		const auto blue = static_cast<uint8_t>((frame * 2) % 256);
		for (uint32_t y = 0; y < h; ++y)
		{
			uint8_t* row = image.data.data() + static_cast<size_t>(y) * image.step;
			const bool squareRow = y >= sy && y < sy + side;
			for (uint32_t x = 0; x < w; ++x)
			{
				uint8_t* p = row + 3 * x;
				if (squareRow && x >= sx && x < sx + side)
					p[0] = p[1] = p[2] = 255;
				else
				{
					p[0] = static_cast<uint8_t>(255 * x / w);
					p[1] = static_cast<uint8_t>(255 * y / h);
					p[2] = blue;
				}
			}
		}
	}

	geometry_msgs::msg::TransformStamped cameraPose(const builtin_interfaces::msg::Time& stamp)
	{
		const double t = stamp.sec + stamp.nanosec * 1e-9;
		const double angle = std::fmod(t, kCirclePeriod) / kCirclePeriod * 2 * kPi;
		geometry_msgs::msg::TransformStamped transform;
		transform.header.stamp = stamp;
		transform.header.frame_id = "world";
		transform.child_frame_id = "camera";
		transform.transform.translation.x = kCircleRadius * std::cos(angle);
		transform.transform.translation.y = kCircleRadius * std::sin(angle);
		transform.transform.translation.z = kCircleHeight;
		// The camera turns with its place on the circle: a rotation about z by the angle.
		transform.transform.rotation.z = std::sin(angle / 2);
		transform.transform.rotation.w = std::cos(angle / 2);
		return transform;
	}
} // namespace

int main(int argc, char** argv)
{
	Options options;
	if (!parse(argc, argv, options))
	{
		std::fprintf(stderr, "usage: tessaryn-demo-camera [--topic T] [--width W] [--height H] [--rate HZ] [--seconds S]\n");
		return 2;
	}
	std::signal(SIGINT, onSignal);
	std::signal(SIGTERM, onSignal);
	rclcpp::init(argc, argv);
	{
		auto node = std::make_shared<rclcpp::Node>("tessaryn_demo_camera");
		auto images = node->create_publisher<sensor_msgs::msg::Image>(options.topic, rclcpp::QoS(5));
		auto tf = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf", rclcpp::QoS(100));
		sensor_msgs::msg::Image image;
		image.width = options.width;
		image.height = options.height;
		image.encoding = "rgb8";
		image.step = options.width * 3;
		image.header.frame_id = "camera";
		image.data.resize(static_cast<size_t>(image.step) * image.height);

		const auto period =
		    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
		const auto start = std::chrono::steady_clock::now();
		const auto end =
		    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(options.seconds));
		auto next = start;
		auto report = start + std::chrono::seconds(1);
		std::printf("demo camera: %ux%u rgb8 on %s at %.1f Hz, /tf world -> camera\n", options.width, options.height, options.topic.c_str(),
		            options.rate);
		std::fflush(stdout);
		uint64_t frame = 0;
		while (!stopRequested && rclcpp::ok() && (options.seconds == 0 || std::chrono::steady_clock::now() < end))
		{
			const auto stamp = wallClock();
			// The transform goes out first, so a listener has the pose when the image arrives.
			tf2_msgs::msg::TFMessage poses;
			poses.transforms.push_back(cameraPose(stamp));
			tf->publish(poses);
			draw(image, frame);
			image.header.stamp = stamp;
			images->publish(image);
			++frame;
			if (std::chrono::steady_clock::now() >= report)
			{
				std::printf("demo camera: %llu frames published\n", static_cast<unsigned long long>(frame));
				std::fflush(stdout);
				report += std::chrono::seconds(1);
			}
			next += period;
			std::this_thread::sleep_until(next);
		}
	}
	rclcpp::shutdown();
	return 0;
}
