// Our CDR next to CycloneDDS's, an independent implementation (types compiled by idlc from IDL):
// the same values give the same bytes, and each side decodes what the other wrote.

#include "cdr_test_support.hpp"

#include <geometry_msgs/msg/transform_stamped.hpp>
#include <moveit_msgs/msg/robot_trajectory.hpp>
#include <rcl_interfaces/msg/log.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/string.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include "cyclone_peer/cdr.hpp"
#include "geometry_msgs.h"
#include "moveit_msgs.h"
#include "rcl_interfaces.h"
#include "sensor_msgs.h"
#include "std_msgs.h"
#include "tf2_msgs.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
	using Bytes = std::vector<uint8_t>;

	// Checks this project's CDR encoding against CycloneDDS for several ROS message types,
	// covering strings, byte data, fixed arrays, nested structs and nested sequences. Each test
	// fills a ROS C++ message and a Cyclone C sample with the same values. The C sample does not
	// copy strings or sequences: text and view point it at storage owned by the ROS message or by
	// local vectors, so those must outlive cross_check and must not grow afterwards. cross_check
	// compares the two encodings, then has each side decode the other's bytes.
	char* text(const std::string& s)
	{
		return const_cast<char*>(s.c_str());
	}

	template <typename T, typename Seq>
	void view(Seq& seq, std::vector<T>& items)
	{
		// The sequence borrows the vector's storage, so the vector must not reallocate until the
		// sample is no longer used; maximum equals length, and an empty vector gives a zero-length
		// sequence.
		seq._buffer = items.data();
		seq._length = seq._maximum = static_cast<uint32_t>(items.size());
	}

	/// Cyclone pads the payload with zeros to a multiple of 4 and counts the pad bytes in the
	/// encapsulation options; otherwise the bytes must be ours.
	void expect_same_encoding(const Bytes& ours, const Bytes& cyclone)
	{
		// The first four bytes are the encapsulation header, so anything shorter cannot be
		// compared.
		ASSERT_GE(ours.size(), 4u);
		// Cyclone's size is ours rounded up to a multiple of 4, for example 13 bytes of ours give
		// 16 of Cyclone's, a pad of 3.
		ASSERT_EQ(cyclone.size(), (ours.size() + 3) / 4 * 4);
		const size_t pad = cyclone.size() - ours.size();
		// 0x00 0x01 marks little-endian plain CDR, and the last options byte holds the pad count,
		// 3 in the example above.
		EXPECT_EQ(Bytes(cyclone.begin(), cyclone.begin() + 4), (Bytes{0x00, 0x01, 0x00, static_cast<uint8_t>(pad)}));
		EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
		// Only the payload up to our length is compared, because the header options and the
		// trailing pad are checked separately.
		EXPECT_EQ(Bytes(ours.begin() + 4, ours.end()), Bytes(cyclone.begin() + 4, cyclone.begin() + ours.size()));
		// Every pad byte Cyclone adds must be zero.
		for (size_t i = ours.size(); i < cyclone.size(); ++i)
			EXPECT_EQ(cyclone[i], 0);
	}

	/// Compares encodings, then decodes each side's bytes with the other side.
	template <typename RosT, typename CycloneT>
	void cross_check(const RosT& ros, const CycloneT& cyclone_sample, const dds_topic_descriptor_t* desc)
	{
		const Bytes ours = to_cdr(ros);
		const Bytes theirs = cyclonePeer::serialize(desc, &cyclone_sample);
		// An empty result means Cyclone could not serialize the sample; asserting here stops the
		// comparison before it reads Cyclone's header bytes.
		ASSERT_FALSE(theirs.empty());
		expect_same_encoding(ours, theirs);

		// The ROS message type's equality compares every field, so any value lost while decoding
		// Cyclone's bytes fails here.
		EXPECT_EQ(from_cdr<RosT>(theirs), ros) << "decoding Cyclone's bytes";

		auto decoded = std::make_unique<CycloneT>();
		// Zeroing leaves every string pointer and sequence in the sample null or empty before
		// Cyclone decodes into it.
		std::memset(static_cast<void*>(decoded.get()), 0, sizeof(CycloneT));
		ASSERT_TRUE(cyclonePeer::deserialize(desc, ours.data(), ours.size(), decoded.get())) << "Cyclone decoding ours";
		// The C struct has no equality operator, so Cyclone re-encodes what it decoded from our
		// bytes and that must match its own encoding of the original sample.
		EXPECT_EQ(cyclonePeer::serialize(desc, decoded.get()), theirs) << "Cyclone's view of our bytes differs";
		// DDS_FREE_CONTENTS releases only what Cyclone allocated inside the sample; the struct
		// itself is released by the unique_ptr.
		dds_sample_free(decoded.get(), desc, DDS_FREE_CONTENTS);
	}

	// The C frame_id points into ros.frame_id, so ros must stay alive and unchanged while dds is
	// used.
	void fill_header(std_msgs::msg::Header& ros, std_msgs_msg_dds__Header_& dds, int32_t sec, const std::string& frame)
	{
		ros.stamp.sec = sec;
		ros.stamp.nanosec = 123456789u;
		ros.frame_id = frame;
		dds.stamp.sec = sec;
		dds.stamp.nanosec = 123456789u;
		dds.frame_id = text(ros.frame_id);
	}

	void fill_transform(geometry_msgs::msg::TransformStamped& ros, geometry_msgs_msg_dds__TransformStamped_& dds,
	                    int i)
	{
		// For example, i = 1 gives sec 101, frame "odom", child "child1" and translation x 1.5;
		// even i gives "map".
		fill_header(ros.header, dds.header, 100 + i, i % 2 ? "odom" : "map");
		ros.child_frame_id = "child" + std::to_string(i);
		dds.child_frame_id = text(ros.child_frame_id);
		ros.transform.translation.x = dds.transform.translation.x = 1.5 * i;
		ros.transform.translation.y = dds.transform.translation.y = -2.0;
		ros.transform.translation.z = dds.transform.translation.z = 0.25;
		ros.transform.rotation.z = dds.transform.rotation.z = 0.5;
		ros.transform.rotation.w = dds.transform.rotation.w = 0.75;
	}
}

TEST(CycloneCdr, String)
{
	// A CDR string is a 4-byte length counting the terminator, then the bytes: "" makes 5 payload
	// bytes plus the 4-byte header, 9 in all, so Cyclone pads 3; "a" pads 2, "ab" pads 1, "abc"
	// pads 0, and the 16-character string (25 bytes) pads 3, so every pad count is exercised.
	for (const char* value : {"", "a", "ab", "abc", "Hello, world! 12"})
	{
		std_msgs::msg::String ros;
		ros.data = value;
		std_msgs_msg_dds__String_ dds{};
		dds.data = text(ros.data);
		cross_check(ros, dds, &std_msgs_msg_dds__String__desc);
	}
}

TEST(CycloneCdr, Image)
{
	sensor_msgs::msg::Image ros;
	sensor_msgs_msg_dds__Image_ dds{};
	fill_header(ros.header, dds.header, 7, "camera_optical");
	ros.height = dds.height = 3;
	ros.width = dds.width = 5;
	ros.encoding = "rgb8";
	dds.encoding = text(ros.encoding);
	ros.is_bigendian = dds.is_bigendian = 0;
	ros.step = dds.step = 15;
	// 45 bytes is height 3 times step 15; the cast wraps large products, so i = 37 gives 259,
	// stored as 3.
	for (int i = 0; i < 45; ++i)
		ros.data.push_back(static_cast<uint8_t>(i * 7));
	view(dds.data, ros.data);
	cross_check(ros, dds, &sensor_msgs_msg_dds__Image__desc);
}

TEST(CycloneCdr, CameraInfoWithFixedArrays)
{
	sensor_msgs::msg::CameraInfo ros;
	sensor_msgs_msg_dds__CameraInfo_ dds{};
	fill_header(ros.header, dds.header, 9, "c");  // an odd string length before the doubles
	ros.height = dds.height = 480;
	ros.width = dds.width = 640;
	ros.distortion_model = "plumb_bob";
	dds.distortion_model = text(ros.distortion_model);
	// A variable-length sequence of doubles follows the strings.
	ros.d = {0.1, -0.25, 0.001, 0.002, 0.0};
	view(dds.d, ros.d);
	for (int i = 0; i < 9; ++i)
	{
		ros.k[i] = dds.k[i] = i * 1.5;
		// Ones at indices 0, 4 and 8 put the 3x3 identity matrix in row-major order into r.
		ros.r[i] = dds.r[i] = i == 0 || i == 4 || i == 8 ? 1.0 : 0.0;
	}
	for (int i = 0; i < 12; ++i)
		ros.p[i] = dds.p[i] = -i * 0.5;
	ros.binning_x = dds.binning_x = 2;
	ros.binning_y = dds.binning_y = 3;
	ros.roi.x_offset = dds.roi.x_offset = 4;
	ros.roi.height = dds.roi.height = 100;
	ros.roi.width = dds.roi.width = 200;
	ros.roi.do_rectify = dds.roi.do_rectify = true;
	cross_check(ros, dds, &sensor_msgs_msg_dds__CameraInfo__desc);
}

TEST(CycloneCdr, PointCloud2)
{
	sensor_msgs::msg::PointCloud2 ros;
	sensor_msgs_msg_dds__PointCloud2_ dds{};
	fill_header(ros.header, dds.header, 11, "lidar");
	ros.height = dds.height = 1;
	ros.width = dds.width = 3;
	const char* names[] = {"x", "y", "z", "intensity"};
	// The C fields vector is created at its final size and never resized, so the sample's view of
	// it stays valid.
	std::vector<sensor_msgs_msg_dds__PointField_> fields(4);
	for (uint32_t i = 0; i < 4; ++i)
	{
		sensor_msgs::msg::PointField f;
		f.name = names[i];
		f.offset = 4 * i;
		f.datatype = sensor_msgs::msg::PointField::FLOAT32;
		f.count = 1;
		ros.fields.push_back(f);
	}
	// The C names are taken only after ros.fields has stopped growing, because a push_back that
	// reallocates would move the strings and leave earlier pointers dangling.
	for (uint32_t i = 0; i < 4; ++i)
	{
		fields[i].name = text(ros.fields[i].name);
		fields[i].offset = ros.fields[i].offset;
		fields[i].datatype = ros.fields[i].datatype;
		fields[i].count = ros.fields[i].count;
	}
	view(dds.fields, fields);
	ros.is_bigendian = dds.is_bigendian = false;
	// 16 bytes per point is four float32 fields at offsets 0, 4, 8 and 12; a row of 3 points is 48
	// bytes, which is also the data length for height 1.
	ros.point_step = dds.point_step = 16;
	ros.row_step = dds.row_step = 48;
	for (int i = 0; i < 48; ++i)
		ros.data.push_back(static_cast<uint8_t>(255 - i));
	view(dds.data, ros.data);
	ros.is_dense = dds.is_dense = true;
	cross_check(ros, dds, &sensor_msgs_msg_dds__PointCloud2__desc);
}

TEST(CycloneCdr, TransformStampedAndTFMessage)
{
	geometry_msgs::msg::TransformStamped one;
	geometry_msgs_msg_dds__TransformStamped_ one_dds{};
	fill_transform(one, one_dds, 1);
	cross_check(one, one_dds, &geometry_msgs_msg_dds__TransformStamped__desc);

	tf2_msgs::msg::TFMessage ros;
	// Both containers are sized before filling, so the child_frame_id strings that the C samples
	// point at never move.
	ros.transforms.resize(3);
	std::vector<geometry_msgs_msg_dds__TransformStamped_> transforms(3);
	for (int i = 0; i < 3; ++i)
		fill_transform(ros.transforms[i], transforms[i], i);
	tf2_msgs_msg_dds__TFMessage_ dds{};
	view(dds.transforms, transforms);
	cross_check(ros, dds, &tf2_msgs_msg_dds__TFMessage__desc);
}

TEST(CycloneCdr, Log)
{
	rcl_interfaces::msg::Log ros;
	rcl_interfaces_msg_dds__Log_ dds{};
	// 1700000000 still fits the signed 32-bit sec field.
	ros.stamp.sec = dds.stamp.sec = 1700000000;
	ros.stamp.nanosec = dds.stamp.nanosec = 5;
	ros.level = dds.level = rcl_interfaces::msg::Log::WARN;
	ros.name = "talker";
	ros.msg = "Publishing: 'Hello, world! 3'";
	ros.file = "/src/talker.cpp";
	ros.function = "operator()";
	ros.line = dds.line = 42;
	dds.name = text(ros.name);
	dds.msg = text(ros.msg);
	dds.file = text(ros.file);
	dds.function = text(ros.function);
	cross_check(ros, dds, &rcl_interfaces_msg_dds__Log__desc);
}

TEST(CycloneCdr, MoveitRobotTrajectoryWithNestedSequences)
{
	moveit_msgs::msg::RobotTrajectory ros;
	moveit_msgs_msg_dds__RobotTrajectory_ dds{};
	auto& joints = ros.joint_trajectory;
	fill_header(joints.header, dds.joint_trajectory.header, 3, "base_link");
	joints.joint_names = {"shoulder", "elbow", "wrist"};
	// The C joint names are pointers into joints.joint_names, which is not changed again.
	std::vector<char*> names;
	for (auto& n : joints.joint_names)
		names.push_back(text(n));
	view(dds.joint_trajectory.joint_names, names);
	joints.points.resize(2);
	std::vector<trajectory_msgs_msg_dds__JointTrajectoryPoint_> points(2);
	for (int i = 0; i < 2; ++i)
	{
		// Positions have 3 entries and velocities 1, so each inner sequence carries its own
		// length.
		joints.points[i].positions = {0.1 * i, 0.2, 0.3};
		joints.points[i].velocities = {1.0};
		joints.points[i].time_from_start.sec = i;
		joints.points[i].time_from_start.nanosec = 500u;
		view(points[i].positions, joints.points[i].positions);
		view(points[i].velocities, joints.points[i].velocities);
		points[i].time_from_start.sec = i;
		points[i].time_from_start.nanosec = 500u;
	}
	view(dds.joint_trajectory.points, points);

	auto& multi = ros.multi_dof_joint_trajectory;
	// An empty frame_id still encodes a length of 1 for the terminator alone.
	fill_header(multi.header, dds.multi_dof_joint_trajectory.header, 4, "");
	multi.joint_names = {"virtual"};
	std::vector<char*> multi_names{text(multi.joint_names[0])};
	view(dds.multi_dof_joint_trajectory.joint_names, multi_names);
	multi.points.resize(1);
	multi.points[0].transforms.resize(2);
	multi.points[0].transforms[1].translation.z = 7.0;
	multi.points[0].velocities.resize(1);
	multi.points[0].velocities[0].angular.x = -1.0;
	// Value-initialized C transforms and twists start all zero, while the ROS side's resize gives
	// quaternions with w 1.0.
	std::vector<geometry_msgs_msg_dds__Transform_> transforms(2);
	transforms[0].rotation.w = transforms[1].rotation.w = 1.0;  // our default, set by hand in C
	transforms[1].translation.z = 7.0;
	std::vector<geometry_msgs_msg_dds__Twist_> twists(1);
	// Twists need only angular.x, since the rest of the ROS twist stays zero.
	twists[0].angular.x = -1.0;
	std::vector<trajectory_msgs_msg_dds__MultiDOFJointTrajectoryPoint_> multi_points(1);
	// The inner sequences are viewed before the outer one, and none of these vectors change later,
	// so every pointer in the nested sample stays valid.
	view(multi_points[0].transforms, transforms);
	view(multi_points[0].velocities, twists);
	view(dds.multi_dof_joint_trajectory.points, multi_points);
	cross_check(ros, dds, &moveit_msgs_msg_dds__RobotTrajectory__desc);
}
