/*
 * Checks tf2's conversions between seconds held as a double and nanosecond durations and time
 * points. Each parameter case goes through both durationFromSec and timeFromSec, and the two must
 * give the same count. The remaining tests cover round trips, display with six decimals, and
 * saturation of input out of range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tf2/time.h"

namespace
{
	struct SecondsCase
	{
		double seconds;
		int64_t nanoseconds;
	};

	class DurationFromSec : public ::testing::TestWithParam<SecondsCase>
	{
	};

	TEST_P(DurationFromSec, SplitsIntoWholeSecondsAndRoundedNanoseconds)
	{
		const SecondsCase c = GetParam();
		EXPECT_EQ(tf2::durationFromSec(c.seconds).count(), c.nanoseconds);
		EXPECT_EQ(tf2::timeFromSec(c.seconds).time_since_epoch().count(), c.nanoseconds);
	}

	// 2.9999999999 s is 2999999999.9 ns, so expecting 3000000000 shows rounding to the nearest
	// nanosecond rather than truncation. NaN is expected to give zero.
	INSTANTIATE_TEST_SUITE_P(Values, DurationFromSec,
	                         ::testing::Values(SecondsCase{0.0, 0}, SecondsCase{1.5, 1500000000}, SecondsCase{-0.5, -500000000},
	                                           SecondsCase{-1.25, -1250000000},
	                                           // 1.7e9 s is a realistic stamp; its nanoseconds must survive.
	                                           SecondsCase{1700000000.5, 1700000000500000000}, SecondsCase{2.9999999999, 3000000000},
	                                           SecondsCase{std::numeric_limits<double>::quiet_NaN(), 0}));

	TEST(Time, SecondsRoundTripAndDisplay)
	{
		const tf2::TimePoint t = tf2::timeFromSec(12.25);
		EXPECT_DOUBLE_EQ(tf2::timeToSec(t), 12.25);
		EXPECT_DOUBLE_EQ(tf2::durationToSec(tf2::durationFromSec(-3.5)), -3.5);
		EXPECT_EQ(tf2::displayTimePoint(t), "12.250000");
		EXPECT_EQ(tf2::displayTimePoint(tf2::TimePointZero), "0.000000");
	}

	TEST(Time, HugeValuesSaturate)
	{
		// 1e300 s is far beyond what int64 nanoseconds hold, so the result must clamp to
		// Duration::max instead of overflowing.
		EXPECT_EQ(tf2::durationFromSec(1e300), tf2::Duration::max());
		EXPECT_EQ(tf2::durationFromSec(-std::numeric_limits<double>::infinity()), tf2::Duration::min());
	}
} // namespace
