/*
 * Tests the conversions between ROS times, message stamps, system_clock time points and host
 * stamps in milliseconds or seconds. Crossings to and from time points drop everything below a
 * whole millisecond, made times use the system clock, and values no valid stamp has saturate
 * instead of wrapping. Message stamps are accepted only within range, and each refusal logs one
 * error.
 */
#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Tessaryn::ROS
{
	namespace
	{
		using std::chrono::nanoseconds;
		using TimePoint = std::chrono::system_clock::time_point;

		// kLatestWholeMsNs trims the last six digits: 9223372036854775807 / 1000000 * 1000000 =
		// 9223372036854000000.
		constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
		// The latest whole millisecond whose nanoseconds fit 64 bits.
		constexpr std::int64_t kLatestWholeMsNs = kInt64Max / 1000000 * 1000000;

		// duration_cast truncates if the clock's tick is coarser than a nanosecond.
		TimePoint timePointAt(std::int64_t ns) { return TimePoint(std::chrono::duration_cast<TimePoint::duration>(nanoseconds(ns))); }

		std::int64_t nsOf(const TimePoint& tp) { return std::chrono::duration_cast<nanoseconds>(tp.time_since_epoch()).count(); }

		TEST(ROSTimeConversions, MillisecondsAndSeconds)
		{
			EXPECT_EQ(timestampMsToROSTime(1500).nanoseconds(), 1500000000);
			// 1999999 ns is truncated to 1 ms, not rounded to 2.
			EXPECT_EQ(rosTimeToTimestampMs(rclcpp::Time(1999999)), 1);
			EXPECT_EQ(rosTimeToTimestampSec(rclcpp::Time(1500000000)), 1.5);
			EXPECT_EQ(rosTimeToNanoseconds(rclcpp::Time(1234567891)), 1234567891);
			EXPECT_EQ(nanosecondsToROSTime(nanoseconds(42)).nanoseconds(), 42);
			// Truncation, not rounding.
			EXPECT_EQ(timestampSecToROSTime(1.0000000019).nanoseconds(), 1000000001);
			// Negative seconds give negative nanoseconds with no clamping to the epoch.
			EXPECT_EQ(timestampSecToROSTime(-1.5).nanoseconds(), -1500000000);
		}

		TEST(ROSTimeConversions, TimePointsCrossInWholeMilliseconds)
		{
			// 1234567891 ns loses its sub-millisecond 567891 ns in both directions, giving
			// 1234000000.
			EXPECT_EQ(timepointToROSTime(timePointAt(1234567891)).nanoseconds(), 1234000000);
			EXPECT_EQ(nsOf(rosTimeToTimepoint(rclcpp::Time(1234567891))), 1234000000);
			EXPECT_EQ(timepointToTimestampMs(timePointAt(1234567891)), 1234u);
			EXPECT_EQ(nsOf(timestampMsToTimepoint(1234)), 1234000000);

			const TimePoint now = std::chrono::system_clock::now();
			const TimePoint back = rosTimeToTimepoint(timepointToROSTime(now));
			// A round trip through a ROS time equals now truncated to milliseconds.
			EXPECT_EQ(back, std::chrono::time_point_cast<std::chrono::milliseconds>(now));
		}

		TEST(ROSTimeConversions, MadeTimesUseTheSystemClockAndReadTimesOnlyCountNanoseconds)
		{
			// Every made time carries RCL_SYSTEM_TIME.
			EXPECT_EQ(nanosecondsToROSTime(nanoseconds(1)).get_clock_type(), RCL_SYSTEM_TIME);
			EXPECT_EQ(timestampMsToROSTime(1).get_clock_type(), RCL_SYSTEM_TIME);
			EXPECT_EQ(timestampSecToROSTime(1.0).get_clock_type(), RCL_SYSTEM_TIME);
			EXPECT_EQ(timepointToROSTime(timePointAt(1000000)).get_clock_type(), RCL_SYSTEM_TIME);

			// A RCL_ROS_TIME input is read by its nanosecond count alone, so 2500000000 ns gives
			// 2500 ms and 2.5 s.
			const rclcpp::Time rosTime(2500000000, RCL_ROS_TIME);
			EXPECT_EQ(rosTimeToTimestampMs(rosTime), 2500);
			EXPECT_EQ(rosTimeToTimestampSec(rosTime), 2.5);
			EXPECT_EQ(nsOf(rosTimeToTimepoint(rosTime)), 2500000000);
		}

		// Values no valid stamp has must give a defined result, never a wrapped or overflowed one.
		TEST(ROSTimeConversions, OutOfRangeValuesSaturate)
		{
			// Before the epoch: host stamps are unsigned, so the epoch.
			EXPECT_EQ(rosTimeToTimestampMs(rclcpp::Time(-1)), 0);
			// Any negative time, down to the int64 minimum, becomes 0.
			EXPECT_EQ(rosTimeToTimestampMs(rclcpp::Time(std::numeric_limits<std::int64_t>::min())), 0);
			EXPECT_EQ(nsOf(rosTimeToTimepoint(rclcpp::Time(-5000000000))), 0);
			EXPECT_EQ(timepointToTimestampMs(timePointAt(-1000000)), 0u);

			// Beyond the 64-bit nanosecond range: the latest whole millisecond.
			EXPECT_EQ(timestampMsToROSTime(ULLONG_MAX).nanoseconds(), kLatestWholeMsNs);
			// Milliseconds beyond the range clamp to kLatestWholeMsNs, as does the largest ROS
			// time when it is cut to whole milliseconds.
			EXPECT_EQ(nsOf(timestampMsToTimepoint(ULLONG_MAX)), kLatestWholeMsNs);
			EXPECT_EQ(nsOf(rosTimeToTimepoint(rclcpp::Time(kInt64Max))), kLatestWholeMsNs);

			// NaN gives 0, while infinities and 1e300 clamp to the int64 bounds.
			EXPECT_EQ(timestampSecToROSTime(std::nan("")).nanoseconds(), 0);
			EXPECT_EQ(timestampSecToROSTime(INFINITY).nanoseconds(), kInt64Max);
			EXPECT_EQ(timestampSecToROSTime(1e300).nanoseconds(), kInt64Max);
			EXPECT_EQ(timestampSecToROSTime(-INFINITY).nanoseconds(), std::numeric_limits<std::int64_t>::min());
		}

		TEST(ROSTimeConversions, MessageStampsWithinRangeBecomeRosTimes)
		{
			// A stamp becomes sec * 1000000000 + nanosec on RCL_ROS_TIME, so 1 s and 500 ns give
			// 1000000500.
			builtin_interfaces::msg::Time stamp;
			stamp.sec = 1;
			stamp.nanosec = 500;
			const auto time = tryRosStampToROSTime(stamp);
			ASSERT_TRUE(time);
			EXPECT_EQ(time->nanoseconds(), 1000000500);
			EXPECT_EQ(time->get_clock_type(), RCL_ROS_TIME);

			// The latest valid stamp still converts: INT32_MAX seconds and 999999999 ns give
			// INT32_MAX * 1000 + 999 ms.
			stamp.sec = INT32_MAX;
			stamp.nanosec = 999999999;
			const auto latest = tryRosStampToROSTime(stamp);
			ASSERT_TRUE(latest);
			EXPECT_EQ(rosTimeToTimestampMs(*latest), static_cast<std::int64_t>(INT32_MAX) * 1000 + 999);
		}

		struct StampCase
		{
			std::int32_t sec;
			std::uint32_t nanosec;
		};

		class InvalidMessageStamps : public ::testing::TestWithParam<StampCase>
		{
		};

		// Each invalid stamp gives nothing and exactly one Error line with an empty category and
		// file and line -1.
		TEST_P(InvalidMessageStamps, AreRefusedWithOneLogLine)
		{
			Log::CapturingSink log;
			builtin_interfaces::msg::Time stamp;
			stamp.sec = GetParam().sec;
			stamp.nanosec = GetParam().nanosec;
			EXPECT_FALSE(tryRosStampToROSTime(stamp));
			const auto lines = log.find("Invalid time stamp in message");
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines[0].level, Log::Error);
			EXPECT_EQ(lines[0].category, "");
			EXPECT_EQ(lines[0].file, "");
			EXPECT_EQ(lines[0].line, -1);
		}

		// The cases are negative seconds, the most negative seconds, nanoseconds equal to a full
		// second, and the largest nanosecond field.
		INSTANTIATE_TEST_SUITE_P(ROSTimeConversions, InvalidMessageStamps,
			::testing::Values(StampCase{-1, 0}, StampCase{INT32_MIN, 999999999}, StampCase{0, 1000000000}, StampCase{5, UINT32_MAX}));
	}
}
