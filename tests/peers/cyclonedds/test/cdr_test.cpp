// Cyclone's own encoding of ROS 2 types: the reference our layer's bytes are compared with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cyclone_peer/cdr.hpp"
#include "geometry_msgs.h"
#include "moveit_msgs.h"
#include "sensor_msgs.h"
#include "std_msgs.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CyclonePeerCdr, StringIsPlainLittleEndianCdrPaddedToFourBytes) {
  std_msgs_msg_dds__String_ msg{};
  // The generated field is a non-const char*, so the literal is cast; every string field below is
  // set the same way.
  msg.data = const_cast<char*>("hi");
  // Payload 03 00 00 00 'h' 'i' 00 is 7 bytes; Cyclone pads it to 8 and records the one
  // pad byte in the low bits of the encapsulation options.
  const Bytes expected{0x00, 0x01, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x68, 0x69, 0x00, 0x00};
  EXPECT_EQ(cyclonePeer::serialize(&std_msgs_msg_dds__String__desc, &msg), expected);
}

TEST(CyclonePeerCdr, DoublesAlignToEightAsInXcdr1) {
  geometry_msgs_msg_dds__PoseStamped_ msg{};
  msg.header.stamp.sec = 1;
  msg.header.stamp.nanosec = 2;
  msg.header.frame_id = const_cast<char*>("abcde");
  msg.pose.position.x = 1.5;
  msg.pose.orientation.w = 1.0;
  const Bytes bytes = cyclonePeer::serialize(&geometry_msgs_msg_dds__PoseStamped__desc, &msg);
  // sec, nanosec, length 6, "abcde\0" ends at payload offset 18; XCDR1 aligns the first double
  // to 24 (XCDR2 would use 20). Seven doubles follow: 24 + 56 = 80 payload bytes.
  ASSERT_EQ(bytes.size(), 4u + 80u);
  // 80 payload bytes are a multiple of four, so unlike the String test no pad count appears in the
  // options.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
  double x = 0, w = 0;
  std::memcpy(&x, &bytes[4 + 24], sizeof x);
  // The pose is position x, y, z then orientation x, y, z, w, so w is the seventh double, six
  // doubles past x.
  std::memcpy(&w, &bytes[4 + 24 + 6 * 8], sizeof w);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(w, 1.0);
}

TEST(CyclonePeerCdr, FixedArraysCarryNoLengthUnlikeSequences) {
  sensor_msgs_msg_dds__CameraInfo_ msg{};
  msg.header.frame_id = const_cast<char*>("");
  msg.distortion_model = const_cast<char*>("plumb_bob");
  double d[5] = {0.5, 0, 0, 0, 0};
  msg.d._buffer = d;
  // A sequence borrows the caller's buffer and _length is its element count; msg is never passed
  // to dds_sample_free because d lives on the stack.
  msg.d._length = msg.d._maximum = 5;
  msg.k[0] = 525.0;
  msg.p[11] = 7.0;
  msg.roi.do_rectify = true;
  const Bytes bytes = cyclonePeer::serialize(&sensor_msgs_msg_dds__CameraInfo__desc, &msg);
  // Payload offsets: header 0..13, height 16, width 20, model length 24 and text 28..38,
  // d length 40, d values 48..88, then k, r, p with no length in front: 88, 160, 232..328;
  // binning 328 and 332, roi 336..353, padded to 356.
  ASSERT_EQ(bytes.size(), 4u + 356u);
  uint32_t dLength = 0;
  double d0 = 0, k0 = 0, p11 = 0;
  std::memcpy(&dLength, &bytes[4 + 40], 4);
  std::memcpy(&d0, &bytes[4 + 48], 8);
  std::memcpy(&k0, &bytes[4 + 88], 8);
  // p starts at payload 232, so index 11 is 88 bytes further, at 320.
  std::memcpy(&p11, &bytes[4 + 232 + 11 * 8], 8);
  EXPECT_EQ(dLength, 5u);
  EXPECT_EQ(d0, 0.5);
  EXPECT_EQ(k0, 525.0);
  EXPECT_EQ(p11, 7.0);
  // do_rectify is roi's last byte at 352; padding 353 up to 356 takes three bytes, which the
  // header's last byte records.
  EXPECT_EQ(bytes[4 + 352], 1) << "roi.do_rectify";
  EXPECT_EQ(bytes[3], 3) << "three pad bytes recorded in the options";
}

TEST(CyclonePeerCdr, NestedSequencesRoundTrip) {
  moveit_msgs_msg_dds__RobotTrajectory_ msg{};
  auto& joints = msg.joint_trajectory;
  joints.header.frame_id = const_cast<char*>("base");
  char* names[] = {const_cast<char*>("j1"), const_cast<char*>("j2")};
  joints.joint_names._buffer = names;
  joints.joint_names._length = joints.joint_names._maximum = 2;
  // These buffers live on the stack and msg only points at them, so only back, which deserialize
  // fills with allocated memory, is freed.
  trajectory_msgs_msg_dds__JointTrajectoryPoint_ points[2]{};
  double positions[2][2] = {{0.1, 0.2}, {0.3, 0.4}};
  for (int i = 0; i < 2; ++i) {
    points[i].positions._buffer = positions[i];
    points[i].positions._length = points[i].positions._maximum = 2;
    points[i].time_from_start.sec = i;
  }
  joints.points._buffer = points;
  joints.points._length = joints.points._maximum = 2;
  auto& multi = msg.multi_dof_joint_trajectory;
  trajectory_msgs_msg_dds__MultiDOFJointTrajectoryPoint_ multiPoint{};
  geometry_msgs_msg_dds__Transform_ transform{};
  transform.translation.z = 7.0;
  transform.rotation.w = 1.0;
  multiPoint.transforms._buffer = &transform;
  multiPoint.transforms._length = multiPoint.transforms._maximum = 1;
  multi.points._buffer = &multiPoint;
  multi.points._length = multi.points._maximum = 1;
  multi.header.frame_id = const_cast<char*>("");

  const Bytes bytes = cyclonePeer::serialize(&moveit_msgs_msg_dds__RobotTrajectory__desc, &msg);
  ASSERT_FALSE(bytes.empty());
  moveit_msgs_msg_dds__RobotTrajectory_ back{};
  // The length passed includes the four-byte header.
  ASSERT_TRUE(cyclonePeer::deserialize(&moveit_msgs_msg_dds__RobotTrajectory__desc, bytes.data(), bytes.size(), &back));
  ASSERT_EQ(back.joint_trajectory.points._length, 2u);
  EXPECT_STREQ(back.joint_trajectory.joint_names._buffer[1], "j2");
  EXPECT_EQ(back.joint_trajectory.points._buffer[1].positions._buffer[1], 0.4);
  EXPECT_EQ(back.joint_trajectory.points._buffer[1].time_from_start.sec, 1);
  ASSERT_EQ(back.multi_dof_joint_trajectory.points._length, 1u);
  EXPECT_EQ(back.multi_dof_joint_trajectory.points._buffer[0].transforms._buffer[0].translation.z, 7.0);
  // Re-encoding what was decoded gives the same bytes.
  EXPECT_EQ(cyclonePeer::serialize(&moveit_msgs_msg_dds__RobotTrajectory__desc, &back), bytes);
  // DDS_FREE_CONTENTS frees what deserialize allocated inside back but not back itself, which is
  // on the stack.
  dds_sample_free(&back, &moveit_msgs_msg_dds__RobotTrajectory__desc, DDS_FREE_CONTENTS);
}

TEST(CyclonePeerCdr, DecodesBigEndianInput) {
  // Same String payload as the first test, but with its length written most significant byte
  // first, so decoding must follow the byte order the header selects.
  const Bytes big{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x68, 0x69, 0x00, 0x00};
  std_msgs_msg_dds__String_ msg{};
  ASSERT_TRUE(cyclonePeer::deserialize(&std_msgs_msg_dds__String__desc, big.data(), big.size(), &msg));
  EXPECT_STREQ(msg.data, "hi");
  dds_sample_free(&msg, &std_msgs_msg_dds__String__desc, DDS_FREE_CONTENTS);
}

TEST(CyclonePeerCdr, RejectsMalformedInput) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"shorter than the header", {0x00, 0x01}},
      {"string longer than the buffer", {0x00, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x68, 0x69, 0x00, 0x00}},
      {"string without terminator", {0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x68, 0x69, 0x00, 0x00}},
      {"huge declared length", {0x00, 0x01, 0x00, 0x00, 0xf0, 0xff, 0xff, 0xff, 0x68, 0x69, 0x00, 0x00}},
      {"unknown encapsulation", {0x7f, 0x7f, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x68, 0x69, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    // Each case starts from a zeroed message, so a still-null data after the failure shows the
    // decoder left nothing allocated.
    std_msgs_msg_dds__String_ msg{};
    EXPECT_FALSE(cyclonePeer::deserialize(&std_msgs_msg_dds__String__desc, c.bytes.data(), c.bytes.size(), &msg))
        << c.what;
    EXPECT_EQ(msg.data, nullptr) << c.what;
  }
  // An image whose data sequence claims 4 GB must be refused, not allocated.
  sensor_msgs_msg_dds__Image_ img{};
  img.header.frame_id = const_cast<char*>("");
  img.encoding = const_cast<char*>("");
  // Payload: header 0..13, height 16, width 20, encoding length 24 and terminator 28, is_bigendian
  // 29, step 32, data length 36..40.
  Bytes image = cyclonePeer::serialize(&sensor_msgs_msg_dds__Image__desc, &img);
  ASSERT_EQ(image.size(), 4u + 40u);  // the data length is the last field
  // The data length becomes 0xffffffff while no data bytes follow it.
  std::fill(image.end() - 4, image.end(), 0xff);
  sensor_msgs_msg_dds__Image_ decoded{};
  EXPECT_FALSE(cyclonePeer::deserialize(&sensor_msgs_msg_dds__Image__desc, image.data(), image.size(), &decoded));
}

}  // namespace
