#pragma once

#include <chrono>
#include <string>

namespace tf2
{
	/// tf2 keeps time as nanoseconds on the system clock, as ROS 2 stamps are.
	using Duration = std::chrono::nanoseconds;
	using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;
	using IDuration = std::chrono::duration<int, std::nano>;

	/// The zero time: asks a lookup for the latest common time of the frames involved.
	static const TimePoint TimePointZero = TimePoint(IDuration::zero());

	TimePoint get_now();

	/// Whole seconds are taken with floor and the fraction rounded to the nearest nanosecond.
	Duration durationFromSec(double t_sec);
	TimePoint timeFromSec(double t_sec);
	double durationToSec(const Duration& input);
	double timeToSec(const TimePoint& timepoint);

	/// Seconds since the epoch with six decimals, as tf2's error texts show stamps.
	std::string displayTimePoint(const TimePoint& stamp);
} // namespace tf2
