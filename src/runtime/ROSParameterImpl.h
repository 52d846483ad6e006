#pragma once

// The rclcpp side of ROSParameter, for code that builds one from a ready implementation.

#include <rclcpp/parameter.hpp>

#include <string>

namespace Tessaryn::ROS
{
	struct ROSParameterImpl
	{
		rclcpp::Parameter parameter;
		std::string name;
	};
}
