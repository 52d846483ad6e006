/*
 * Tests the tf2_ros time conversions between tf2 time points, builtin_interfaces messages and
 * rclcpp time, then lookups in tf2_ros::Buffer. The fixture builds a Buffer on a ROS-time clock.
 * Tests that pass a timeout first call setUsingDedicatedThread(true), since without it a timed
 * canTransform is refused. Transforms come from stamped() with identity rotation, so translations
 * along a chain simply add.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "tf2/exceptions.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_ros/buffer.h"

namespace
{
	// Builds parent to child at whole second sec, translated by x along the x axis, with identity
	// rotation (w = 1).
	geometry_msgs::msg::TransformStamped stamped(const std::string& parent, const std::string& child, int32_t sec, double x)
	{
		geometry_msgs::msg::TransformStamped t;
		t.header.frame_id = parent;
		t.header.stamp.sec = sec;
		t.child_frame_id = child;
		t.transform.translation.x = x;
		t.transform.rotation.w = 1.0;
		return t;
	}

	// One instant as signed nanoseconds, with the sec and nanosec fields it is expected to split
	// into.
	struct TimeCase
	{
		int64_t nanoseconds;
		int32_t sec;
		uint32_t nanosec;
	};

	class TimeConversion : public ::testing::TestWithParam<TimeCase>
	{
	};

	TEST_P(TimeConversion, MessagesAndRclcppAgreeWithTf2)
	{
		const TimeCase c = GetParam();
		const tf2::TimePoint t{std::chrono::nanoseconds(c.nanoseconds)};
		const builtin_interfaces::msg::Time msg = tf2_ros::toMsg(t);
		EXPECT_EQ(msg.sec, c.sec);
		EXPECT_EQ(msg.nanosec, c.nanosec);
		EXPECT_EQ(tf2_ros::fromMsg(msg), t);
		const builtin_interfaces::msg::Duration d = tf2_ros::toMsg(t.time_since_epoch());
		EXPECT_EQ(d.sec, c.sec);
		EXPECT_EQ(d.nanosec, c.nanosec);
		EXPECT_EQ(tf2_ros::fromMsg(d), t.time_since_epoch());
		EXPECT_EQ(tf2_ros::toRclcpp(t).nanoseconds(), c.nanoseconds);
		EXPECT_EQ(tf2_ros::fromRclcpp(tf2_ros::toRclcpp(t)), t);
		EXPECT_EQ(tf2_ros::fromRclcpp(tf2_ros::toRclcpp(t.time_since_epoch())), t.time_since_epoch());
		EXPECT_DOUBLE_EQ(tf2_ros::timeToSec(msg), static_cast<double>(c.nanoseconds) * 1e-9);
	}

	// The -1 ns case shows negative times flooring: sec -1 plus nanosec 999999999 is -1 ns, which
	// keeps nanosec within [0, 1e9).
	INSTANTIATE_TEST_SUITE_P(Values, TimeConversion,
	                         ::testing::Values(TimeCase{0, 0, 0}, TimeCase{1500000000, 1, 500000000}, TimeCase{-1, -1, 999999999},
	                                           TimeCase{1700000000123456789, 1700000000, 123456789}));

	// clock is declared before buffer because members initialise in declaration order and buffer
	// is constructed from clock.
	class BufferTest : public ::testing::Test
	{
	protected:
		BufferTest() : clock(std::make_shared<rclcpp::Clock>(RCL_ROS_TIME)), buffer(clock) {}
		rclcpp::Clock::SharedPtr clock;
		tf2_ros::Buffer buffer;
	};

	TEST_F(BufferTest, WithoutADedicatedThreadATimeoutIsRefusedButTheLookupStillAnswers)
	{
		ASSERT_TRUE(buffer.setTransform(stamped("world", "base", 5, 1.0), "test"));
		std::string error;
		// Without a dedicated thread a nonzero timeout cannot be waited on, so canTransform fails
		// with threading_error even though the data is there.
		EXPECT_FALSE(buffer.canTransform("world", "base", tf2::TimePointZero, tf2::durationFromSec(5.0), &error));
		EXPECT_EQ(error, tf2_ros::threading_error);
		// Without a timeout argument it is BufferCore's answer.
		EXPECT_TRUE(buffer.canTransform("world", "base", tf2::TimePointZero));
		// Unlike canTransform, a lookup with a timeout still returns the stored sample:
		// TimePointZero selects the latest one, stamped 5.
		const auto t = buffer.lookupTransform("world", "base", tf2::TimePointZero, tf2::durationFromSec(5.0));
		EXPECT_DOUBLE_EQ(t.transform.translation.x, 1.0);
		EXPECT_EQ(t.header.stamp.sec, 5);
		EXPECT_EQ(buffer.getCacheLength(), tf2::BUFFER_CORE_DEFAULT_CACHE_TIME);
	}

	TEST_F(BufferTest, ALookupWithATimeoutWaitsForDataFromAnotherThread)
	{
		// Enables waiting: the lookup below blocks until the filler thread adds base to tool, for
		// at most 30 s.
		buffer.setUsingDedicatedThread(true);
		ASSERT_TRUE(buffer.setTransform(stamped("world", "base", 5, 1.0), "test"));
		std::thread filler(
		    [this]
		    {
			    std::this_thread::sleep_for(std::chrono::milliseconds(100));
			    buffer.setTransform(stamped("base", "tool", 5, 2.0), "test");
		    });
		const auto t = buffer.lookupTransform("world", "tool", tf2::TimePointZero, tf2::durationFromSec(30.0));
		filler.join();
		// world to base (x 1) chained with base to tool (x 2) gives 3.
		EXPECT_DOUBLE_EQ(t.transform.translation.x, 3.0);
		EXPECT_EQ(t.header.frame_id, "world");
		EXPECT_EQ(t.child_frame_id, "tool");
	}

	TEST_F(BufferTest, AWaitThatRunsOutReportsTheReason)
	{
		buffer.setUsingDedicatedThread(true);
		ASSERT_TRUE(buffer.setTransform(stamped("world", "base", 5, 1.0), "test"));
		std::string error;
		// Time 6 lies after the only sample, at 5, so the 50 ms wait ends in an extrapolation
		// error whose text also reports how long it waited.
		EXPECT_FALSE(buffer.canTransform("world", "base", tf2::timeFromSec(6), tf2::durationFromSec(0.05), &error));
		EXPECT_NE(error.find("Lookup would require extrapolation at time 6.000000, but only time 5.000000 is in the buffer"),
		          std::string::npos)
		    << error;
		EXPECT_NE(error.find(". canTransform returned after "), std::string::npos) << error;
		EXPECT_THROW(buffer.lookupTransform("world", "base", tf2::timeFromSec(6), tf2::durationFromSec(0.05)), tf2::ExtrapolationException);
		// A zero timeout looks once.
		EXPECT_THROW(buffer.lookupTransform("world", "nowhere", tf2::TimePointZero, tf2::Duration::zero()), tf2::LookupException);
		EXPECT_TRUE(buffer.canTransform("world", "base", tf2::TimePointZero, tf2::Duration::zero()));
	}

	TEST_F(BufferTest, RclcppTimeFormsAndTransformingStampedData)
	{
		buffer.setUsingDedicatedThread(true);
		ASSERT_TRUE(buffer.setTransform(stamped("world", "base", 5, 1.0), "test"));
		ASSERT_TRUE(buffer.setTransform(stamped("world", "base", 7, 3.0), "test"));
		// An rclcpp time of zero, even on the system clock, asks for the latest sample: stamp 7, x
		// 3.
		const auto latest = buffer.lookupTransform("world", "base", rclcpp::Time(0, 0, RCL_SYSTEM_TIME));
		EXPECT_DOUBLE_EQ(latest.transform.translation.x, 3.0);
		EXPECT_TRUE(buffer.canTransform("world", "base", rclcpp::Time(6, 0), rclcpp::Duration::from_seconds(0.0)));
		// With world as the fixed frame, base at 5 maps to world with +1, then world to base at 7
		// with -3, giving 1 - 3 = -2.
		const auto carried = buffer.lookupTransform("base", rclcpp::Time(7, 0), "base", rclcpp::Time(5, 0), "world");
		EXPECT_DOUBLE_EQ(carried.transform.translation.x, -2.0);

		geometry_msgs::msg::PointStamped p;
		p.header.frame_id = "base";
		p.header.stamp.sec = 6;
		p.point.x = 0.5;
		// At stamp 6, world to base interpolates between x 1 and x 3 to x 2, so the point at 0.5
		// lands at 2.5.
		const auto inWorld = buffer.transform(p, "world");
		EXPECT_EQ(inWorld.header.frame_id, "world");
		EXPECT_DOUBLE_EQ(inWorld.point.x, 2.5);
	}
} // namespace
