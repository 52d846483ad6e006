// A process that gives up on an execution (move_group does not accept it in time) and ends
// right away, as a host that quits after "MoveIt did not take the motion":
//
//   give_up_and_end return|exit
//
// return: the interface is destroyed and main returns; exit: std::exit while the interface
// still exists. Prints "given up <error code>" once asyncExecute returned; its log lines go to
// stdout as well.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include <moveit/move_group_interface/move_group_interface.h>

#include "rclcpp/rclcpp.hpp"

int main(int argc, char** argv)
{
	const std::string mode = argc == 2 ? argv[1] : "";
	if (mode != "return" && mode != "exit")
	{
		std::fprintf(stderr, "usage: %s return|exit\n", argv[0]);
		return 2;
	}
	dup2(STDOUT_FILENO, STDERR_FILENO);
	rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
	auto node = std::make_shared<rclcpp::Node>("give_up_and_end");
	auto interface = std::make_unique<moveit::planning_interface::MoveGroupInterface>(node, "arm", nullptr, rclcpp::Duration(10, 0));
	moveit::planning_interface::MoveGroupInterface::Plan plan;
	if (!interface->setJointValueTarget("elbow_joint", 0.3) || interface->plan(plan).val != moveit_msgs::msg::MoveItErrorCodes::SUCCESS)
	{
		std::printf("no plan\n");
		return 3;
	}
	const auto code = interface->asyncExecute(plan);
	std::printf("given up %d\n", code.val);
	std::fflush(stdout);
	if (mode == "exit")
		std::exit(0);
	interface.reset();
	return 0;
}
