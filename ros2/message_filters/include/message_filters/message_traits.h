#pragma once

// The time stamp a synchroniser reads from a message: its header's stamp, on the ROS clock.

#include <rclcpp/time.hpp>

namespace message_filters::message_traits
{
	template <typename M, typename Enable = void>
	struct TimeStamp
	{
		static rclcpp::Time value(const M& m) { return rclcpp::Time(m.header.stamp, RCL_ROS_TIME); }
	};
}
