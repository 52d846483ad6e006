/*
 * Builds the table of message types a CycloneDDS peer can exchange. Each entry pairs a ROS type
 * name with its generated DDS descriptor and, for some types, two callbacks: a filler that writes
 * a deterministic sample for index n, and a describer that renders a received sample as one text
 * line. Fillers allocate strings and sequences with the dds allocators, so the sample owns them.
 * Describers print numbers in round-trippable form and hash bulk bytes with FNV-1a, so two sides
 * can compare their lines. findPeerType looks a type up by its full or short name, and
 * peerTypeNames lists every full name.
 */
#include "peer_types.hpp"

#include <cstdio>
#include <cstring>

#include "cyclone_peer/cdr.hpp"
#include "geometry_msgs.h"
#include "moveit_msgs.h"
#include "rcl_interfaces.h"
#include "sensor_msgs.h"
#include "std_msgs.h"
#include "std_srvs.h"
#include "tf2_msgs.h"

namespace cyclonePeer {
namespace {

// Appends a space and the index to the text, e.g. "hello" with index 3 gives "hello 3". The string
// is duplicated with dds_string_dup so the sample owns its copy.
void fillString(void* sample, unsigned index, const std::string& text) {
  auto* msg = static_cast<std_msgs_msg_dds__String_*>(sample);
  msg->data = dds_string_dup((text + " " + std::to_string(index)).c_str());
}

// Returns the received data verbatim, so the line is exactly what the filler wrote.
std::string describeString(const void* sample) {
  return static_cast<const std_msgs_msg_dds__String_*>(sample)->data;
}

// The seconds value is cast to int32 to match the stamp field, and the frame name is duplicated so
// the header owns it.
void setHeader(std_msgs_msg_dds__Header_& header, unsigned sec, uint32_t nanosec, const std::string& frame) {
  header.stamp = {static_cast<int32_t>(sec), nanosec};
  header.frame_id = dds_string_dup(frame.c_str());
}

// 640x480 rgb8; byte i of image n is (i + n) % 251, so both size and content are checked.
void fillImage(void* sample, unsigned index, const std::string& frame) {
  auto* msg = static_cast<sensor_msgs_msg_dds__Image_*>(sample);
  setHeader(msg->header, index, 0, frame);
  msg->height = 480;
  msg->width = 640;
  msg->encoding = dds_string_dup("rgb8");
  // Three bytes per rgb8 pixel gives a row of 1920 bytes, so the size below is 1920 * 480 =
  // 921600.
  msg->step = 640 * 3;
  const uint32_t size = msg->step * msg->height;
  msg->data._buffer = dds_sequence_octet_allocbuf(size);
  msg->data._length = msg->data._maximum = size;
  // Setting _release marks the buffer as owned by the sample.
  msg->data._release = true;
  // For index 2, byte 0 is 2 and byte 249 is 251 % 251 = 0.
  for (uint32_t i = 0; i < size; ++i) msg->data._buffer[i] = static_cast<uint8_t>((i + index) % 251);
}

// 32-bit FNV-1a with its standard offset basis and prime; the multiplication wraps modulo 2^32.
uint32_t fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

// Prints width, height, encoding, step and length, then up to the first 8 bytes in hex, then the
// hash of all the data. Image 0 starts "640 480 rgb8 1920 921600 0001020304050607".
std::string describeImage(const void* sample) {
  const auto* msg = static_cast<const sensor_msgs_msg_dds__Image_*>(sample);
  std::string line = std::to_string(msg->width) + " " + std::to_string(msg->height) + " " +
                     msg->encoding + " " + std::to_string(msg->step) + " " +
                     std::to_string(msg->data._length) + " ";
  // Sixteen chars hold the widest output, " %08x", which is nine characters plus the terminator.
  char hex[16];
  for (uint32_t i = 0; i < 8 && i < msg->data._length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", msg->data._buffer[i]);
    line += hex;
  }
  std::snprintf(hex, sizeof hex, " %08x", fnv1a(msg->data._buffer, msg->data._length));
  return line + hex;
}

// Numbers print with enough digits to round-trip, stamps as <sec>.<nanosec, 9 digits>.
std::string num(double value) {
  char text[32];
  // %.17g is enough digits for any double to read back exactly, e.g. 0.1 prints as
  // 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string stamp(const builtin_interfaces_msg_dds__Time_& time) {
  char text[32];
  // A stamp of sec 3 and nanosec 500000000 prints as "3.500000000".
  std::snprintf(text, sizeof text, "%d.%09u", time.sec, time.nanosec);
  return text;
}

// Joins the values with commas and no trailing comma; a count of zero gives an empty string.
template <class T>
std::string list(const T* values, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + num(values[i]);
  return text;
}

// Zeroed buffer of n elements for a sequence the sample owns.
template <class Seq>
void allocSeq(Seq& seq, uint32_t n) {
  // The byte count is n times the element size, e.g. five doubles take 40 bytes.
  seq._buffer = static_cast<decltype(seq._buffer)>(dds_alloc(n * sizeof *seq._buffer));
  seq._length = seq._maximum = n;
  seq._release = true;
}

constexpr double kHalfSqrt2 = 0.70710678118654757;  // quaternion of a 90 degree yaw: (0, 0, s, s)

void fillPoseStamped(void* sample, unsigned index, const std::string& frame) {
  auto* msg = static_cast<geometry_msgs_msg_dds__PoseStamped_*>(sample);
  // The stamp is index seconds plus half a second.
  setHeader(msg->header, index, 500000000, frame);
  // Only x depends on the index; index 2 gives x = 3.5.
  msg->pose.position = {1.5 + index, -2.25, 0.125};
  msg->pose.orientation = {0, 0, kHalfSqrt2, kHalfSqrt2};
}

// Order is position x y z, then quaternion x y z w.
std::string describePose(const geometry_msgs_msg_dds__Pose_& pose) {
  const auto& p = pose.position;
  const auto& q = pose.orientation;
  return num(p.x) + " " + num(p.y) + " " + num(p.z) + " " + num(q.x) + " " + num(q.y) + " " + num(q.z) + " " +
         num(q.w);
}

std::string describePoseStamped(const void* sample) {
  const auto* msg = static_cast<const geometry_msgs_msg_dds__PoseStamped_*>(sample);
  return std::string(msg->header.frame_id) + " " + stamp(msg->header.stamp) + " " + describePose(msg->pose);
}

// Prints the parent frame, the child frame, the stamp, the translation, then the rotation.
std::string describeTransformStamped(const void* sample) {
  const auto* msg = static_cast<const geometry_msgs_msg_dds__TransformStamped_*>(sample);
  const auto& t = msg->transform.translation;
  const auto& q = msg->transform.rotation;
  return std::string(msg->header.frame_id) + " " + msg->child_frame_id + " " + stamp(msg->header.stamp) + " " +
         num(t.x) + " " + num(t.y) + " " + num(t.z) + " " + num(q.x) + " " + num(q.y) + " " + num(q.z) + " " +
         num(q.w);
}

// world -> base_link (moving with the index), base_link -> <text> (fixed, turned 90 degrees).
void fillTFMessage(void* sample, unsigned index, const std::string& child) {
  auto* msg = static_cast<tf2_msgs_msg_dds__TFMessage_*>(sample);
  // Exactly two transforms: slot 0 moves with the index, and slot 1 is a fixed child of base_link.
  allocSeq(msg->transforms, 2);
  auto& moving = msg->transforms._buffer[0];
  setHeader(moving.header, index, 0, "world");
  moving.child_frame_id = dds_string_dup("base_link");
  // Only x moves, e.g. index 4 puts base_link at (4, 0.5, -1).
  moving.transform.translation = {static_cast<double>(index), 0.5, -1};
  moving.transform.rotation = {0, 0, 0, 1};
  auto& fixed = msg->transforms._buffer[1];
  setHeader(fixed.header, index, 0, "base_link");
  fixed.child_frame_id = dds_string_dup(child.c_str());
  fixed.transform.translation = {0, 0, 0.25};
  fixed.transform.rotation = {0, 0, kHalfSqrt2, kHalfSqrt2};
}

// Prints the count, then each transform; the first is preceded by a space and later ones by " | ".
std::string describeTFMessage(const void* sample) {
  const auto* msg = static_cast<const tf2_msgs_msg_dds__TFMessage_*>(sample);
  std::string line = std::to_string(msg->transforms._length);
  for (uint32_t i = 0; i < msg->transforms._length; ++i) {
    line += (i ? " | " : " ") + describeTransformStamped(&msg->transforms._buffer[i]);
  }
  return line;
}

// A 640x480 pinhole camera, plumb_bob distortion.
void fillCameraInfo(void* sample, unsigned index, const std::string& frame) {
  auto* msg = static_cast<sensor_msgs_msg_dds__CameraInfo_*>(sample);
  setHeader(msg->header, index, 0, frame);
  msg->height = 480;
  msg->width = 640;
  msg->distortion_model = dds_string_dup("plumb_bob");
  // Five distortion coefficients, the length plumb_bob uses.
  const double d[] = {0.125, -0.25, 0.001, 0.002, 0};
  allocSeq(msg->d, 5);
  std::memcpy(msg->d._buffer, d, sizeof d);
  const double k[] = {525, 0, 319.5, 0, 525, 239.5, 0, 0, 1};
  const double r[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double p[] = {525, 0, 319.5, 0, 0, 525, 239.5, 0, 0, 0, 1, 0};
  // k, r and p are fixed-size arrays of 9, 9 and 12 doubles, so they are copied in place instead
  // of going through allocSeq.
  std::memcpy(msg->k, k, sizeof k);
  std::memcpy(msg->r, r, sizeof r);
  std::memcpy(msg->p, p, sizeof p);
  msg->binning_x = 1;
  msg->binning_y = 2;
  // The fields follow the struct order x_offset, y_offset, height, width, do_rectify, which the
  // describer prints in the same order.
  msg->roi = {10, 20, 100, 200, true};
}

std::string describeCameraInfo(const void* sample) {
  const auto* msg = static_cast<const sensor_msgs_msg_dds__CameraInfo_*>(sample);
  const auto& roi = msg->roi;
  return std::string(msg->header.frame_id) + " " + stamp(msg->header.stamp) + " " + std::to_string(msg->width) + " " +
         std::to_string(msg->height) + " " + msg->distortion_model + " d=" + list(msg->d._buffer, msg->d._length) +
         " k=" + list(msg->k, 9) + " r=" + list(msg->r, 9) + " p=" + list(msg->p, 12) +
         " bin=" + std::to_string(msg->binning_x) + "," + std::to_string(msg->binning_y) +
         " roi=" + std::to_string(roi.x_offset) + "," + std::to_string(roi.y_offset) + "," +
         std::to_string(roi.height) + "," + std::to_string(roi.width) + "," + (roi.do_rectify ? "1" : "0");
}

// Four points x, y, z as float32 (PointField datatype 7): point k of cloud i is (k, k/2, i).
void fillPointCloud2(void* sample, unsigned index, const std::string& frame) {
  auto* msg = static_cast<sensor_msgs_msg_dds__PointCloud2_*>(sample);
  setHeader(msg->header, index, 0, frame);
  msg->height = 1;
  msg->width = 4;
  allocSeq(msg->fields, 3);
  const char* names[] = {"x", "y", "z"};
  // Each field is name, offset 4 * f (0, 4 or 8), datatype 7, count 1.
  for (uint32_t f = 0; f < 3; ++f) msg->fields._buffer[f] = {dds_string_dup(names[f]), 4 * f, 7, 1};
  msg->is_bigendian = false;
  // Three 4-byte floats give 12 bytes per point, and four points give a 48-byte row.
  msg->point_step = 12;
  msg->row_step = 48;
  allocSeq(msg->data, 48);
  for (uint32_t k = 0; k < 4; ++k) {
    // Point 3 of cloud 5 is (3, 1.5, 5).
    const float xyz[] = {static_cast<float>(k), k / 2.0f, static_cast<float>(index)};
    std::memcpy(msg->data._buffer + 12 * k, xyz, sizeof xyz);  // little-endian host
  }
  msg->is_dense = true;
}

// Each field prints as name:offset:datatype:count, so the filled cloud gives
// "x:0:7:1,y:4:7:1,z:8:7:1".
std::string describePointCloud2(const void* sample) {
  const auto* msg = static_cast<const sensor_msgs_msg_dds__PointCloud2_*>(sample);
  std::string fields;
  for (uint32_t f = 0; f < msg->fields._length; ++f) {
    const auto& field = msg->fields._buffer[f];
    fields += std::string(f ? "," : "") + field.name + ":" + std::to_string(field.offset) + ":" +
              std::to_string(field.datatype) + ":" + std::to_string(field.count);
  }
  char hash[16];
  // The hash covers all data bytes, so any changed point changes the line.
  std::snprintf(hash, sizeof hash, "%08x", fnv1a(msg->data._buffer, msg->data._length));
  return std::string(msg->header.frame_id) + " " + stamp(msg->header.stamp) + " " + std::to_string(msg->width) +
         " " + std::to_string(msg->height) + " " + std::to_string(msg->point_step) + " " +
         std::to_string(msg->row_step) + " " + (msg->is_bigendian ? "1" : "0") + " " + (msg->is_dense ? "1" : "0") +
         " fields=" + fields + " data=" + std::to_string(msg->data._length) + " " + hash;
}

void fillLog(void* sample, unsigned index, const std::string& name) {
  auto* msg = static_cast<rcl_interfaces_msg_dds__Log_*>(sample);
  // The stamp seconds equal the index, with zero nanoseconds.
  msg->stamp = {static_cast<int32_t>(index), 0};
  msg->level = 20;  // INFO
  msg->name = dds_string_dup(name.c_str());
  msg->msg = dds_string_dup(("message " + std::to_string(index)).c_str());
  msg->file = dds_string_dup("cyclone_ros_peer.cpp");
  msg->function = dds_string_dup("publish");
  msg->line = 42;
}

// Index 3 gives "3.000000000 20 <name> cyclone_ros_peer.cpp:42 publish message 3".
std::string describeLog(const void* sample) {
  const auto* msg = static_cast<const rcl_interfaces_msg_dds__Log_*>(sample);
  return stamp(msg->stamp) + " " + std::to_string(msg->level) + " " + msg->name + " " + msg->file + ":" +
         std::to_string(msg->line) + " " + msg->function + " " + msg->msg;
}

// Entries with null callbacks carry a descriptor but no filler or describer; TransformStamped has
// a describer but no filler.
const PeerType kTypes[] = {
    {"std_msgs/msg/String", &std_msgs_msg_dds__String__desc, fillString, describeString},
    {"std_msgs/msg/Header", &std_msgs_msg_dds__Header__desc, nullptr, nullptr},
    {"sensor_msgs/msg/Image", &sensor_msgs_msg_dds__Image__desc, fillImage, describeImage},
    {"sensor_msgs/msg/CameraInfo", &sensor_msgs_msg_dds__CameraInfo__desc, fillCameraInfo, describeCameraInfo},
    {"sensor_msgs/msg/PointCloud2", &sensor_msgs_msg_dds__PointCloud2__desc, fillPointCloud2, describePointCloud2},
    {"geometry_msgs/msg/PoseStamped", &geometry_msgs_msg_dds__PoseStamped__desc, fillPoseStamped, describePoseStamped},
    {"geometry_msgs/msg/TransformStamped", &geometry_msgs_msg_dds__TransformStamped__desc, nullptr,
     describeTransformStamped},
    {"tf2_msgs/msg/TFMessage", &tf2_msgs_msg_dds__TFMessage__desc, fillTFMessage, describeTFMessage},
    {"rcl_interfaces/msg/Log", &rcl_interfaces_msg_dds__Log__desc, fillLog, describeLog},
    {"moveit_msgs/msg/RobotTrajectory", &moveit_msgs_msg_dds__RobotTrajectory__desc, nullptr, nullptr},
    {"std_srvs/srv/Trigger_Request", &std_srvs_srv_dds__Trigger_Request__desc, nullptr, nullptr},
    {"std_srvs/srv/Trigger_Response", &std_srvs_srv_dds__Trigger_Response__desc, nullptr, nullptr},
};

}  // namespace

// The short name drops the middle segment: "std_msgs/msg/String" also matches "std_msgs/String".
// Every table name has two slashes, so both find calls succeed. The result points into the static
// table, or is nullptr when nothing matches.
const PeerType* findPeerType(const std::string& rosName) {
  for (const PeerType& type : kTypes) {
    const std::string full = type.rosName;
    const size_t slash = full.find('/');
    const std::string shortName = full.substr(0, slash) + full.substr(full.find('/', slash + 1));
    if (rosName == full || rosName == shortName) return &type;
  }
  return nullptr;
}

// Full names in table order, separated by single spaces, with no leading space.
std::string peerTypeNames() {
  std::string names;
  for (const PeerType& type : kTypes) names += std::string(names.empty() ? "" : " ") + type.rosName;
  return names;
}

}  // namespace cyclonePeer
