/*
 * Checks the message-level interface: BufferCore setTransform and lookupTransform on geometry_msgs
 * TransformStamped, and the tf2_geometry_msgs conversions and doTransform. The stamped helper
 * builds transforms with only an x offset and a rotation about z, which keeps the expected numbers
 * easy to check by hand.
 */
#include <gtest/gtest.h>

#include "tf2/buffer_core.h"
#include "tf2/exceptions.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"

namespace
{
	// Sets only the frame ids, the stamp, translation x and rotation z and w, leaving every other
	// field at its message default; qz = qw = √0.5 is a 90-degree yaw.
	geometry_msgs::msg::TransformStamped stamped(const std::string& parent, const std::string& child, int32_t sec, uint32_t nanosec,
	                                             double x, double qz = 0, double qw = 1)
	{
		geometry_msgs::msg::TransformStamped t;
		t.header.frame_id = parent;
		t.header.stamp.sec = sec;
		t.header.stamp.nanosec = nanosec;
		t.child_frame_id = child;
		t.transform.translation.x = x;
		t.transform.rotation.z = qz;
		t.transform.rotation.w = qw;
		return t;
	}

	TEST(BufferCoreMessages, SetAndLookUpWithStampsAndFrameIds)
	{
		tf2::BufferCore buffer;
		// The dynamic entries sit at 1.5 s and 2.5 s, so the lookup at 2 s lands halfway and gives
		// x = 2. The base→cam link, added with the static flag, holds at any time.
		ASSERT_TRUE(buffer.setTransform(stamped("world", "base", 1, 500000000, 1.0), "auth"));
		ASSERT_TRUE(buffer.setTransform(stamped("world", "base", 2, 500000000, 3.0), "auth"));
		ASSERT_TRUE(buffer.setTransform(stamped("base", "cam", 0, 0, 0.5, std::sqrt(0.5), std::sqrt(0.5)), "auth", true));

		const auto mid = buffer.lookupTransform("world", "base", tf2::TimePoint(std::chrono::seconds(2)));
		EXPECT_EQ(mid.header.frame_id, "world");
		EXPECT_EQ(mid.child_frame_id, "base");
		EXPECT_EQ(mid.header.stamp.sec, 2);
		EXPECT_EQ(mid.header.stamp.nanosec, 0u);
		EXPECT_DOUBLE_EQ(mid.transform.translation.x, 2.0);
		EXPECT_DOUBLE_EQ(mid.transform.rotation.w, 1.0);

		// Only the dynamic link bounds the latest time, so the stamp is 2.5 s. The offset is
		// base's 3 plus cam's 0.5, and cam's 90-degree yaw carries through unchanged.
		const auto latest = buffer.lookupTransform("world", "cam", tf2::TimePointZero);
		EXPECT_EQ(latest.header.stamp.sec, 2);
		EXPECT_EQ(latest.header.stamp.nanosec, 500000000u);
		EXPECT_DOUBLE_EQ(latest.transform.translation.x, 3.5);
		EXPECT_NEAR(latest.transform.rotation.z, std::sqrt(0.5), 1e-12);

		// Static only: the stamp stays zero, which callers read as "no time".
		const auto fixed = buffer.lookupTransform("base", "cam", tf2::TimePointZero);
		EXPECT_EQ(fixed.header.stamp.sec, 0);
		EXPECT_EQ(fixed.header.stamp.nanosec, 0u);

		// Base at 2.5 s (x=3) seen from base at 1.5 s (x=1) through world gives −2. The stamp is
		// the target time.
		const auto carried = buffer.lookupTransform("base", tf2::TimePoint(std::chrono::milliseconds(2500)), "base",
		                                            tf2::TimePoint(std::chrono::milliseconds(1500)), "world");
		EXPECT_DOUBLE_EQ(carried.transform.translation.x, -2.0);
		EXPECT_EQ(carried.header.stamp.sec, 2);
		EXPECT_EQ(carried.header.stamp.nanosec, 500000000u);

		// 3 s is past the newest entry at 2.5 s.
		EXPECT_THROW(buffer.lookupTransform("world", "base", tf2::TimePoint(std::chrono::seconds(3))), tf2::ExtrapolationException);
		EXPECT_THROW(buffer.lookupTransform("world", "nowhere", tf2::TimePointZero), tf2::LookupException);
	}

	TEST(BufferCoreMessages, RefusesWhatTheCoreRefuses)
	{
		tf2::BufferCore buffer;
		// Refused inputs: a frame as its own parent, an all-zero quaternion and a NaN translation.
		// The empty frame list then shows that none of them added a frame.
		EXPECT_FALSE(buffer.setTransform(stamped("a", "a", 1, 0, 1.0), "auth"));
		EXPECT_FALSE(buffer.setTransform(stamped("a", "b", 1, 0, 1.0, 0, 0), "auth"));
		EXPECT_FALSE(buffer.setTransform(stamped("a", "b", 1, 0, std::nan("")), "auth"));
		std::vector<std::string> frames;
		buffer._getFrameStrings(frames);
		EXPECT_TRUE(frames.empty());
	}

	TEST(Tf2GeometryMsgs, ConversionsRoundTrip)
	{
		const tf2::Transform t(tf2::Quaternion(tf2::Vector3(0, 0, 1), 0.5), tf2::Vector3(1, 2, 3));
		geometry_msgs::msg::Transform msg;
		tf2::convert(t, msg);
		tf2::Transform back;
		tf2::convert(msg, back);
		EXPECT_NEAR(back.getOrigin().distance(t.getOrigin()), 0.0, 1e-12);
		EXPECT_NEAR(std::fabs(back.getRotation().dot(t.getRotation())), 1.0, 1e-12);

		tf2::Stamped<tf2::Transform> withStamp(t, tf2::TimePoint(std::chrono::nanoseconds(-1)), "map");
		// toMsg splits the stamp so that nanosec stays in [0, 1e9); a negative time therefore
		// borrows from sec.
		const geometry_msgs::msg::TransformStamped stampedMsg = tf2::toMsg(withStamp);
		// One nanosecond before the epoch: sec -1 and nanosec just below a second.
		EXPECT_EQ(stampedMsg.header.stamp.sec, -1);
		EXPECT_EQ(stampedMsg.header.stamp.nanosec, 999999999u);
		tf2::Stamped<tf2::Transform> again;
		// fromMsg must restore the exact nanosecond stamp and the frame id.
		tf2::fromMsg(stampedMsg, again);
		EXPECT_EQ(again.stamp_, withStamp.stamp_);
		EXPECT_EQ(again.frame_id_, "map");
	}

	TEST(Tf2GeometryMsgs, DoTransformMapsChildCoordinatesIntoTheParent)
	{
		// base is 1 m along world x, turned 90 degrees about z.
		const auto t = stamped("world", "base", 4, 0, 1.0, std::sqrt(0.5), std::sqrt(0.5));
		geometry_msgs::msg::PointStamped p, out;
		p.header.frame_id = "base";
		p.point.x = 1.0;
		// The output takes the transform's parent frame and stamp. The point (1,0,0) is rotated to
		// (0,1,0) and shifted by (1,0,0), giving (1,1).
		tf2::doTransform(p, out, t);
		EXPECT_EQ(out.header.frame_id, "world");
		EXPECT_EQ(out.header.stamp.sec, 4);
		EXPECT_NEAR(out.point.x, 1.0, 1e-12);
		EXPECT_NEAR(out.point.y, 1.0, 1e-12);

		geometry_msgs::msg::Vector3Stamped v, vout;
		v.vector.x = 1.0;
		// Vectors are only rotated, not translated, so (1,0,0) becomes (0,1,0).
		tf2::doTransform(v, vout, t);
		EXPECT_NEAR(vout.vector.x, 0.0, 1e-12);
		EXPECT_NEAR(vout.vector.y, 1.0, 1e-12);

		geometry_msgs::msg::PoseStamped pose, pout;
		pose.pose.position.y = 2.0;
		// The position (0,2,0) rotates to (−2,0,0) and shifts to (−1,0,0). The identity
		// orientation takes on the transform's rotation.
		tf2::doTransform(pose, pout, t);
		EXPECT_NEAR(pout.pose.position.x, -1.0, 1e-12);
		EXPECT_NEAR(pout.pose.position.y, 0.0, 1e-12);
		EXPECT_NEAR(pout.pose.orientation.z, std::sqrt(0.5), 1e-12);
	}
} // namespace
