/*
 * Holds one signed 64-bit nanosecond count and converts it to and from chrono durations, seconds,
 * rmw times and, when built with builtin interfaces, the message type; all comparisons and
 * arithmetic act on that count.
 */
#pragma once

// A signed span of time in nanoseconds, as rclcpp::Duration is.

#include <chrono>
#include <cstdint>

#include "rcl/time.h"
#include "rmw/types.h"

#ifdef RCLCPP_HAS_BUILTIN_INTERFACES
#include <builtin_interfaces/msg/duration.hpp>
#endif

namespace rclcpp
{
	class Duration
	{
	public:
		Duration(int32_t seconds, uint32_t nanoseconds);
		// Any chrono duration is cast to whole nanoseconds first, which truncates toward zero:
		// std::chrono::duration<double>(2.7e-9) becomes 2 ns, and -2.7e-9 becomes -2 ns.
		template <class Rep, class Period>
		Duration(const std::chrono::duration<Rep, Period>& duration)  // NOLINT: implicit as upstream
		: Duration(from_nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()))
		{
		}
#ifdef RCLCPP_HAS_BUILTIN_INTERFACES
		Duration(const builtin_interfaces::msg::Duration& duration_msg);  // NOLINT
		operator builtin_interfaces::msg::Duration() const;
		Duration& operator=(const builtin_interfaces::msg::Duration& duration_msg);
#endif
		Duration(const Duration&) = default;
		Duration& operator=(const Duration&) = default;

		static Duration from_seconds(double seconds);
		static Duration from_nanoseconds(rcl_duration_value_t nanoseconds);
		static Duration from_rmw_time(rmw_time_t duration);
		static Duration max();

		bool operator==(const Duration& rhs) const { return nanoseconds_ == rhs.nanoseconds_; }
		bool operator!=(const Duration& rhs) const { return nanoseconds_ != rhs.nanoseconds_; }
		bool operator<(const Duration& rhs) const { return nanoseconds_ < rhs.nanoseconds_; }
		bool operator<=(const Duration& rhs) const { return nanoseconds_ <= rhs.nanoseconds_; }
		bool operator>(const Duration& rhs) const { return nanoseconds_ > rhs.nanoseconds_; }
		bool operator>=(const Duration& rhs) const { return nanoseconds_ >= rhs.nanoseconds_; }

		/// Throw std::overflow_error when the result leaves the int64 nanosecond range.
		Duration operator+(const Duration& rhs) const;
		Duration& operator+=(const Duration& rhs);
		Duration operator-(const Duration& rhs) const;
		Duration& operator-=(const Duration& rhs);
		Duration operator-() const;
		Duration operator*(double scale) const;
		Duration& operator*=(double scale);

		rcl_duration_value_t nanoseconds() const { return nanoseconds_; }
		// The count is scaled by 1e-9 into a double: 1500000000 ns gives 1.5 s, and -1 ns gives
		// about -1e-9 s.
		double seconds() const { return static_cast<double>(nanoseconds_) * 1e-9; }
		rmw_time_t to_rmw_time() const;

		template <class DurationT>
		DurationT to_chrono() const
		{
			// Truncates toward zero in the target unit: 1999999 ns as milliseconds is 1 ms, and
			// -1999999 ns is -1 ms.
			return std::chrono::duration_cast<DurationT>(std::chrono::nanoseconds(nanoseconds_));
		}

	private:
		// Private, so callers must supply a value through a constructor or one of the static
		// factories; the count starts at zero.
		Duration() = default;
		rcl_duration_value_t nanoseconds_ = 0;
	};
}
