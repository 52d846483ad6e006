// A node with parameters in another process, for the remote parameter cases:
//   parameter_node <name> <timeout-s>
// declares "robot_description" (string), "rate" (integer 30), "kinematics.solver" (string)
// and "kinematics.timeout" (double 0.05), allows undeclared parameters, prints "ready",
// then prints "rate <value>" whenever rate changes, until <timeout-s> passes or it is
// interrupted.

#include <cstdio>
#include <cstdlib>

#include "rclcpp/rclcpp.hpp"

int main(int argc, char** argv)
{
	if (argc != 3)
	{
		std::fprintf(stderr, "usage: %s <name> <timeout-s>\n", argv[0]);
		return 2;
	}
	rclcpp::init(0, nullptr);
	auto node = std::make_shared<rclcpp::Node>(argv[1], rclcpp::NodeOptions().allow_undeclared_parameters(true));
	node->declare_parameter("robot_description", "<robot name=\"r\"/>");
	node->declare_parameter("rate", 30);
	node->declare_parameter("kinematics.solver", "kdl");
	node->declare_parameter("kinematics.timeout", 0.05);
	auto handle = node->add_on_set_parameters_callback([](const std::vector<rclcpp::Parameter>& parameters) {
		for (const auto& parameter : parameters)
			if (parameter.get_name() == "rate")
			{
				std::printf("rate %s\n", parameter.value_to_string().c_str());
				std::fflush(stdout);
			}
		rcl_interfaces::msg::SetParametersResult result;
		result.successful = true;
		return result;
	});
	std::printf("ready\n");
	std::fflush(stdout);
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
	while (rclcpp::ok() && std::chrono::steady_clock::now() < deadline)
		executor.spin_once(std::chrono::milliseconds(50));
	handle.reset();
	node.reset();
	rclcpp::shutdown();
	return 0;
}
