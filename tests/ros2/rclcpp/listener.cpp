// Prints every string received on a topic, then "node <name>" for the other process's nodes
// it learnt of; the other side of the two-process suite.
// Usage: listener <topic> <count> <timeout-s> [node-to-wait-for]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <std_msgs/msg/string.hpp>

#include "rclcpp/rclcpp.hpp"

// Subscribes to a string topic, prints each message and spins until `count` messages arrive,
// rclcpp stops or the timeout passes. With a fourth argument it then polls the graph's node names
// for that node within the same deadline, and prints the topic's first type. Exits 0 only when
// exactly `count` arrived, and 2 on too few arguments.
int main(int argc, char** argv)
{
	if (argc < 4)
	{
		std::fprintf(stderr, "usage: listener <topic> <count> <timeout-s> [node]\n");
		return 2;
	}
	rclcpp::init(argc, argv);
	const std::string topic = argv[1];
	const int count = std::atoi(argv[2]);
	const auto timeout = std::chrono::seconds(std::atoi(argv[3]));
	auto node = std::make_shared<rclcpp::Node>("listener");
	int received = 0;
	auto subscription = node->create_subscription<std_msgs::msg::String>(topic, 10,
		[&](std_msgs::msg::String::ConstSharedPtr message) {
			std::printf("%s\n", message->data.c_str());
			// stdout is a pipe to the parent, so without a flush the lines would sit in the buffer
			// until exit.
			std::fflush(stdout);
			++received;
		});
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node);
	auto deadline = std::chrono::steady_clock::now() + timeout;
	// rclcpp::ok() turns false once a SIGINT shuts rclcpp down, which ends the loop early.
	while (rclcpp::ok() && received < count && std::chrono::steady_clock::now() < deadline)
		executor.spin_once(std::chrono::milliseconds(100));
	if (argc > 4)
	{
		const std::string wanted = argv[4];
		// The deadline is shared: the node search gets only the time the receive loop left.
		while (std::chrono::steady_clock::now() < deadline)
		{
			auto names = node->get_node_names();
			if (std::find(names.begin(), names.end(), wanted) != names.end())
			{
				std::printf("node %s\n", wanted.c_str());
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		auto topics = node->get_topic_names_and_types();
		auto it = topics.find(subscription->get_topic_name());
		if (it != topics.end() && !it->second.empty())
			std::printf("type %s\n", it->second.front().c_str());
	}
	std::fflush(stdout);
	rclcpp::shutdown();
	// An interrupted or timed-out run returns 1.
	return received == count ? 0 : 1;
}
