// Publishes "<text> <i>" on a topic once a subscriber is matched; one side of the
// two-process suite.  Usage: talker <topic> <count> [text]

#include <cstdio>
#include <cstdlib>
#include <string>

#include <std_msgs/msg/string.hpp>

#include "rclcpp/rclcpp.hpp"

int main(int argc, char** argv)
{
	if (argc < 3)
	{
		std::fprintf(stderr, "usage: talker <topic> <count> [text]\n");
		return 2;
	}
	rclcpp::init(argc, argv);
	const std::string topic = argv[1];
	const int count = std::atoi(argv[2]);
	const std::string text = argc > 3 ? argv[3] : "hello";
	auto node = std::make_shared<rclcpp::Node>("talker");
	auto publisher = node->create_publisher<std_msgs::msg::String>(topic, 10);

	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (publisher->get_subscription_count() == 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	if (publisher->get_subscription_count() == 0)
	{
		std::fprintf(stderr, "talker: no subscriber\n");
		return 1;
	}
	int sent = 0;
	auto timer = node->create_wall_timer(std::chrono::milliseconds(20), [&]() {
		if (sent >= count)
			return;
		std_msgs::msg::String message;
		message.data = text + " " + std::to_string(sent++);
		publisher->publish(message);
	});
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node);
	while (rclcpp::ok() && sent < count)
		executor.spin_once(std::chrono::milliseconds(100));
	// Stay until the listener has gone, so that reliable delivery can finish.
	deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (publisher->get_subscription_count() > 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	rclcpp::shutdown();
	return 0;
}
