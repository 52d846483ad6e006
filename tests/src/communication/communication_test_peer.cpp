// A ROS 2 program on our client layer that the cross-process suite runs as the other side:
//   talk <prefix> <seconds>                   publishes image, pose, transform, string, float, int
//                                             and point cloud on <prefix>/<kind> every 50 ms
//   listen <topic> <string|float|pose|image|cloud> <count> <timeout-s>
//                                             prints one line per message until count arrived
//   call-setbool <service> <true|false> <timeout-s>   prints "<success> <message>"
//   serve-trigger <service> <seconds>         answers Trigger with success true, message "peer"

#include <rclcpp/rclcpp.hpp>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/float32.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>
#include <std_srvs/srv/set_bool.hpp>
#include <std_srvs/srv/trigger.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace std::chrono_literals;

namespace
{
	// Polls the executor until `done` turns true or `time` runs out. It returns true as soon as
	// `done` holds after a round of work, and false at the deadline. A zero `time` never enters
	// the loop and so returns false without spinning.
	bool spinFor(rclcpp::executors::SingleThreadedExecutor& executor, std::chrono::seconds time, const std::function<bool()>& done)
	{
		const auto end = std::chrono::steady_clock::now() + time;
		while (std::chrono::steady_clock::now() < end)
		{
			// A zero timeout handles only work that is already ready and does not block, so the
			// deadline is checked every few milliseconds.
			executor.spin_some(std::chrono::nanoseconds(0));
			if (done())
				return true;
			std::this_thread::sleep_for(2ms);
		}
		return false;
	}

	// Publishes one message of every kind per round, about every 50 ms plus publishing time, until
	// `seconds` have passed, then returns 0. Each topic keeps a history depth of 10.
	int talk(const std::string& prefix, int seconds)
	{
		auto node = std::make_shared<rclcpp::Node>("communication_test_talker");
		const rclcpp::QoS qos(10);
		auto image = node->create_publisher<sensor_msgs::msg::Image>(prefix + "/image", qos);
		auto pose = node->create_publisher<geometry_msgs::msg::PoseStamped>(prefix + "/pose", qos);
		auto transform = node->create_publisher<geometry_msgs::msg::TransformStamped>(prefix + "/transform", qos);
		auto text = node->create_publisher<std_msgs::msg::String>(prefix + "/string", qos);
		auto number = node->create_publisher<std_msgs::msg::Float32>(prefix + "/float", qos);
		auto integer = node->create_publisher<std_msgs::msg::Int32>(prefix + "/int", qos);
		auto cloud = node->create_publisher<sensor_msgs::msg::PointCloud2>(prefix + "/cloud", qos);

		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		// `i` counts rounds. Only the image stamp (100 + i) and the string ("peer i") change
		// between rounds, so a listener can tell rounds apart; every other field is fixed.
		for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
		{
			sensor_msgs::msg::Image img;
			img.header.stamp.sec = 100 + i;
			img.header.frame_id = "camera";
			img.width = 4;
			img.height = 2;
			img.encoding = "rgb8";
			// For rgb8, a row is width 4 × 3 bytes = 12, and the data is step 12 × height 2 = 24
			// bytes, filled with 0..23.
			img.step = 12;
			img.data.resize(24);
			for (size_t k = 0; k < img.data.size(); ++k)
				img.data[k] = static_cast<uint8_t>(k);
			image->publish(img);

			geometry_msgs::msg::PoseStamped p;
			p.header.stamp.sec = 200;
			p.header.stamp.nanosec = 500000000;
			p.pose.position.x = 1.5;
			p.pose.position.y = -2.25;
			p.pose.orientation.w = 1;
			pose->publish(p);

			geometry_msgs::msg::TransformStamped t;
			t.header.stamp.sec = 300;
			t.transform.translation.z = 0.125;
			t.transform.rotation.w = 1;
			transform->publish(t);

			std_msgs::msg::String s;
			s.data = "peer " + std::to_string(i);
			text->publish(s);
			std_msgs::msg::Float32 f;
			f.data = 0.75f;
			number->publish(f);
			std_msgs::msg::Int32 n;
			n.data = 42;
			integer->publish(n);

			sensor_msgs::msg::PointCloud2 c;
			c.header.stamp.sec = 400;
			c.header.frame_id = "lidar";
			c.width = 2;
			c.height = 1;
			for (const char* name : {"x", "y", "z"})
			{
				sensor_msgs::msg::PointField field;
				field.name = name;
				// Offsets come from the letter: 'x' gives 0, 'y' gives 4, 'z' gives 8. Three
				// float32 fields then fill the point_step of 12.
				field.offset = static_cast<uint32_t>(4 * (name[0] - 'x'));
				field.datatype = sensor_msgs::msg::PointField::FLOAT32;
				field.count = 1;
				c.fields.push_back(field);
			}
			c.point_step = 12;
			// row_step is point_step 12 × width 2. The two points are (1, 2, 3) and (0.5, 0, -1),
			// so the listener's cloud line shows x as 1.000000.
			c.row_step = 24;
			c.is_dense = true;
			const float points[6] = {1, 2, 3, 0.5f, 0, -1};
			c.data.resize(sizeof(points));
			std::memcpy(c.data.data(), points, sizeof(points));
			cloud->publish(c);

			std::this_thread::sleep_for(50ms);
		}
		return 0;
	}

	// Prints one formatted line per message and flushes it, so a process reading the pipe sees
	// each line at once. Returns 0 once `count` lines were printed before `timeout`, and 1
	// otherwise.
	template <typename M, typename F>
	int listenTo(const std::string& topic, int count, int timeout, F format)
	{
		auto node = std::make_shared<rclcpp::Node>("communication_test_listener");
		int received = 0;
		auto subscription = node->create_subscription<M>(topic, rclcpp::QoS(10), [&](std::shared_ptr<M> message) {
			// Drops extra messages that arrive in the same spin after `count` was reached, so no
			// more than `count` lines are ever printed.
			if (received >= count)
				return;
			const std::string line = format(*message);
			std::printf("%s\n", line.c_str());
			std::fflush(stdout);
			++received;
		});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		return spinFor(executor, std::chrono::seconds(timeout), [&] { return received >= count; }) ? 0 : 1;
	}

	int listen(const std::string& topic, const std::string& kind, int count, int timeout)
	{
		if (kind == "string")
			return listenTo<std_msgs::msg::String>(topic, count, timeout, [](const auto& m) { return m.data; });
		if (kind == "float")
			return listenTo<std_msgs::msg::Float32>(topic, count, timeout, [](const auto& m) { return std::to_string(m.data); });
		if (kind == "pose")
			return listenTo<geometry_msgs::msg::PoseStamped>(topic, count, timeout, [](const auto& m) {
				// For talk's pose this line ends in "200 1.500000". The nanoseconds and y are not
				// printed.
				return m.header.frame_id + " " + std::to_string(m.header.stamp.sec) + " " + std::to_string(m.pose.position.x);
			});
		if (kind == "image")
			return listenTo<sensor_msgs::msg::Image>(topic, count, timeout, [](const auto& m) {
				return m.encoding + " " + std::to_string(m.width) + "x" + std::to_string(m.height) + " " + m.header.frame_id + " " +
					   std::to_string(m.data.size());
			});
		if (kind == "cloud")
			return listenTo<sensor_msgs::msg::PointCloud2>(topic, count, timeout, [](const auto& m) {
				float x = 0;
				// A cloud with fewer than four data bytes prints x as 0 instead of reading past
				// the buffer.
				if (m.data.size() >= 4)
					std::memcpy(&x, m.data.data(), 4);
				return m.header.frame_id + " " + std::to_string(m.width * m.height) + " " + std::to_string(x);
			});
		// An unknown kind returns 2, the same status that main gives for bad arguments.
		return 2;
	}

	// Returns 1 if the service does not appear within `timeout`. Otherwise it waits up to
	// `timeout` again for the reply, so the whole call can take twice `timeout`. The reply prints
	// as "1 <message>" or "0 <message>".
	int callSetBool(const std::string& service, bool value, int timeout)
	{
		auto node = std::make_shared<rclcpp::Node>("communication_test_caller");
		auto client = node->create_client<std_srvs::srv::SetBool>(service);
		if (!client->wait_for_service(std::chrono::seconds(timeout)))
			return 1;
		auto request = std::make_shared<std_srvs::srv::SetBool::Request>();
		request->data = value;
		bool done = false;
		// The callback runs inside spin_some on this thread. That is how `done` becomes true for
		// spinFor.
		client->async_send_request(request, [&](rclcpp::Client<std_srvs::srv::SetBool>::SharedFuture f) {
			const auto response = f.get();
			std::printf("%d %s\n", response->success ? 1 : 0, response->message.c_str());
			std::fflush(stdout);
			done = true;
		});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		return spinFor(executor, std::chrono::seconds(timeout), [&] { return done; }) ? 0 : 1;
	}

	int serveTrigger(const std::string& service, int seconds)
	{
		auto node = std::make_shared<rclcpp::Node>("communication_test_server");
		auto server = node->create_service<std_srvs::srv::Trigger>(service,
			[](std::shared_ptr<std_srvs::srv::Trigger::Request>, std::shared_ptr<std_srvs::srv::Trigger::Response> response) {
				response->success = true;
				response->message = "peer";
			});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		// A predicate that is never true keeps the service answering for the full `seconds`. The
		// function returns 0 whether or not any call came.
		spinFor(executor, std::chrono::seconds(seconds), [] { return false; });
		return 0;
	}
}

int main(int argc, char** argv)
{
	rclcpp::init(argc, argv);
	// With no mode argument, `mode` matches no branch and the status stays 2.
	const std::string mode = argc > 1 ? argv[1] : "";
	int status = 2;
	// Each count includes the program name and the mode. For example, talk needs prefix and
	// seconds, which makes 4.
	if (mode == "talk" && argc == 4)
		status = talk(argv[2], std::stoi(argv[3]));
	else if (mode == "listen" && argc == 6)
		status = listen(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
	else if (mode == "call-setbool" && argc == 5)
		status = callSetBool(argv[2], std::string(argv[3]) == "true", std::stoi(argv[4]));
	else if (mode == "serve-trigger" && argc == 4)
		status = serveTrigger(argv[2], std::stoi(argv[3]));
	// Runs after every mode, including bad arguments, before the status is returned.
	rclcpp::shutdown();
	return status;
}
