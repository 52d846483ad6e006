#pragma once

// Clocks of the three ROS clock types. ROS time follows the system clock (no simulated
// time source is attached in this layer).

#include <memory>
#include <mutex>

#include "rcl/time.h"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp
{
	class Clock
	{
	public:
		using SharedPtr = std::shared_ptr<Clock>;

		explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

		Time now() const;
		rcl_clock_type_t get_clock_type() const { return clock_type_; }
		bool ros_time_is_active() const { return false; }

		/// Sleeps until `until` on this clock, or until the default context shuts down;
		/// true when the time was reached. Throws std::runtime_error for a time of another clock type.
		bool sleep_until(Time until);
		bool sleep_for(Duration rel_time);

		std::mutex& get_clock_mutex() { return mutex_; }

	private:
		rcl_clock_type_t clock_type_;
		std::mutex mutex_;
	};
}
