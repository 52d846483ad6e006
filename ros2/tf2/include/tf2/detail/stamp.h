#pragma once

#include <chrono>
#include <cstdint>

#include "builtin_interfaces/msg/time.hpp"
#include "tf2/time.h"

namespace tf2
{
	namespace detail
	{
		inline TimePoint stampToTimePoint(const builtin_interfaces::msg::Time& stamp)
		{
			return TimePoint(std::chrono::seconds(stamp.sec) + std::chrono::nanoseconds(stamp.nanosec));
		}

		/// Seconds are floored, so that nanosec stays in [0, 1e9) before the epoch too.
		inline builtin_interfaces::msg::Time timePointToStamp(const TimePoint& time)
		{
			const int64_t ns = time.time_since_epoch().count();
			int64_t sec = ns / 1000000000;
			int64_t nsec = ns % 1000000000;
			if (nsec < 0)
			{
				nsec += 1000000000;
				sec -= 1;
			}
			builtin_interfaces::msg::Time stamp;
			stamp.sec = static_cast<int32_t>(sec);
			stamp.nanosec = static_cast<uint32_t>(nsec);
			return stamp;
		}
	} // namespace detail
} // namespace tf2
