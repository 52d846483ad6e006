#pragma once

// A point in time on one of the three ROS clock types. Times of different clock types
// never mix: comparing or subtracting them throws std::runtime_error, as upstream does.

#include <cstdint>

#include "rcl/time.h"
#include "rclcpp/duration.hpp"

#ifdef RCLCPP_HAS_BUILTIN_INTERFACES
#include <builtin_interfaces/msg/time.hpp>
#endif

namespace rclcpp
{
	class Time
	{
	public:
		/// Throws std::runtime_error for negative seconds: a time point is never before the epoch.
		Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
		explicit Time(int64_t nanoseconds = 0, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
#ifdef RCLCPP_HAS_BUILTIN_INTERFACES
		Time(const builtin_interfaces::msg::Time& time_msg, rcl_clock_type_t clock_type = RCL_ROS_TIME);  // NOLINT
		operator builtin_interfaces::msg::Time() const;
		/// Keeps RCL_ROS_TIME, as assigning a message does upstream.
		Time& operator=(const builtin_interfaces::msg::Time& time_msg);
#endif
		Time(const Time&) = default;
		Time& operator=(const Time&) = default;

		bool operator==(const Time& rhs) const;
		bool operator!=(const Time& rhs) const;
		bool operator<(const Time& rhs) const;
		bool operator<=(const Time& rhs) const;
		bool operator>=(const Time& rhs) const;
		bool operator>(const Time& rhs) const;
		Time operator+(const Duration& rhs) const;
		Duration operator-(const Time& rhs) const;
		Time operator-(const Duration& rhs) const;
		Time& operator+=(const Duration& rhs);
		Time& operator-=(const Duration& rhs);

		rcl_time_point_value_t nanoseconds() const { return nanoseconds_; }
		double seconds() const { return static_cast<double>(nanoseconds_) * 1e-9; }
		rcl_clock_type_t get_clock_type() const { return clock_type_; }

		static Time max(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

	private:
		rcl_time_point_value_t nanoseconds_ = 0;
		rcl_clock_type_t clock_type_ = RCL_SYSTEM_TIME;
	};

	Time operator+(const Duration& lhs, const Time& rhs);
}
