#pragma once

// The parameter callback handle of a node, as upstream names it.

#include <functional>
#include <memory>
#include <vector>

#include <rcl_interfaces/msg/set_parameters_result.hpp>

#include "rclcpp/macros.hpp"
#include "rclcpp/parameter.hpp"

namespace rclcpp::node_interfaces
{
	struct OnSetParametersCallbackHandle
	{
		RCLCPP_SMART_PTR_DEFINITIONS(OnSetParametersCallbackHandle)
		using OnParametersSetCallbackType =
			std::function<rcl_interfaces::msg::SetParametersResult(const std::vector<rclcpp::Parameter>&)>;
		OnParametersSetCallbackType callback;
	};
}
