/*
 * Converts between seconds held in doubles and the chrono Duration and TimePoint types, reads the
 * system clock, and formats a time as seconds with six decimals.
 */
#include "tf2/time.h"

#include <cmath>
#include <cstdio>

namespace tf2
{
	TimePoint get_now()
	{
		return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
	}

	Duration durationFromSec(double t_sec)
	{
		// Values the nanosecond count cannot hold saturate instead of overflowing.
		if (std::isnan(t_sec))
		{
			return Duration::zero();
		}
		if (t_sec >= 9.2e9)
		{
			return Duration::max();
		}
		if (t_sec <= -9.2e9)
		{
			return Duration::min();
		}
		// Split first so that large values keep their nanoseconds.
		const double whole = std::floor(t_sec);
		// Example: -1.25 floors to -2 with fraction 0.75, giving sec -2 and nsec 750000000;
		// rounding can yield exactly 1e9, which the carry below folds into the seconds.
		auto nsec = static_cast<int64_t>(std::llround((t_sec - whole) * 1e9));
		auto sec = static_cast<int64_t>(whole);
		if (nsec >= 1000000000)
		{
			sec += 1;
			nsec -= 1000000000;
		}
		return std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec);
	}

	TimePoint timeFromSec(double t_sec)
	{
		return TimePoint(durationFromSec(t_sec));
	}

	double durationToSec(const Duration& input)
	{
		// Large counts lose their lowest nanoseconds in the double.
		return std::chrono::duration<double>(input).count();
	}

	double timeToSec(const TimePoint& timepoint)
	{
		return durationToSec(timepoint.time_since_epoch());
	}

	std::string displayTimePoint(const TimePoint& stamp)
	{
		char text[64];
		std::snprintf(text, sizeof(text), "%.6f", timeToSec(stamp));
		return text;
	}
} // namespace tf2
