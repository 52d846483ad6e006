// A process that gives up on an execution (move_group does not accept it in time) and ends
// right away, as a host that quits after "MoveIt did not take the motion":
//
//   give_up_and_end return|exit|outlive
//
// return: the interface is destroyed and main returns; exit: std::exit while the interface
// still exists; outlive: waits (up to 90 s) until the move_group holding the goal has left the
// graph, prints "gone", plans and executes the same target on whatever move_group serves the
// namespace then, prints "moved <error code>", and returns. Prints "given up <error code>" once
// asyncExecute returned; its log lines go to stdout as well.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include <moveit/move_group_interface/move_group_interface.h>

#include "rclcpp/rclcpp.hpp"

int main(int argc, char** argv)
{
	const std::string mode = argc == 2 ? argv[1] : "";
	if (mode != "return" && mode != "exit" && mode != "outlive")
	{
		std::fprintf(stderr, "usage: %s return|exit|outlive\n", argv[0]);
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
	if (mode == "outlive")
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
		while (interface->motionGivenUpOnPending() && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		std::printf("%s\n", interface->motionGivenUpOnPending() ? "still pending" : "gone");
		std::fflush(stdout);
		moveit::planning_interface::MoveGroupInterface::Plan again;
		auto moved = interface->plan(again);
		if (moved.val == moveit_msgs::msg::MoveItErrorCodes::SUCCESS)
			moved = interface->asyncExecute(again);
		std::printf("moved %d\n", moved.val);
		std::fflush(stdout);
	}
	interface.reset();
	return 0;
}
