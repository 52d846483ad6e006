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

void fillString(void* sample, unsigned index, const std::string& text) {
  auto* msg = static_cast<std_msgs_msg_dds__String_*>(sample);
  msg->data = dds_string_dup((text + " " + std::to_string(index)).c_str());
}

std::string describeString(const void* sample) {
  return static_cast<const std_msgs_msg_dds__String_*>(sample)->data;
}

// 640x480 rgb8; byte i of image n is (i + n) % 251, so both size and content are checked.
void fillImage(void* sample, unsigned index, const std::string& frame) {
  auto* msg = static_cast<sensor_msgs_msg_dds__Image_*>(sample);
  msg->header.stamp.sec = static_cast<int32_t>(index);
  msg->header.frame_id = dds_string_dup(frame.c_str());
  msg->height = 480;
  msg->width = 640;
  msg->encoding = dds_string_dup("rgb8");
  msg->step = 640 * 3;
  const uint32_t size = msg->step * msg->height;
  msg->data._buffer = dds_sequence_octet_allocbuf(size);
  msg->data._length = msg->data._maximum = size;
  msg->data._release = true;
  for (uint32_t i = 0; i < size; ++i) msg->data._buffer[i] = static_cast<uint8_t>((i + index) % 251);
}

uint32_t fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

std::string describeImage(const void* sample) {
  const auto* msg = static_cast<const sensor_msgs_msg_dds__Image_*>(sample);
  std::string line = std::to_string(msg->width) + " " + std::to_string(msg->height) + " " +
                     msg->encoding + " " + std::to_string(msg->step) + " " +
                     std::to_string(msg->data._length) + " ";
  char hex[16];
  for (uint32_t i = 0; i < 8 && i < msg->data._length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", msg->data._buffer[i]);
    line += hex;
  }
  std::snprintf(hex, sizeof hex, " %08x", fnv1a(msg->data._buffer, msg->data._length));
  return line + hex;
}

const PeerType kTypes[] = {
    {"std_msgs/msg/String", &std_msgs_msg_dds__String__desc, fillString, describeString},
    {"std_msgs/msg/Header", &std_msgs_msg_dds__Header__desc, nullptr, nullptr},
    {"sensor_msgs/msg/Image", &sensor_msgs_msg_dds__Image__desc, fillImage, describeImage},
    {"sensor_msgs/msg/CameraInfo", &sensor_msgs_msg_dds__CameraInfo__desc, nullptr, nullptr},
    {"sensor_msgs/msg/PointCloud2", &sensor_msgs_msg_dds__PointCloud2__desc, nullptr, nullptr},
    {"geometry_msgs/msg/PoseStamped", &geometry_msgs_msg_dds__PoseStamped__desc, nullptr, nullptr},
    {"geometry_msgs/msg/TransformStamped", &geometry_msgs_msg_dds__TransformStamped__desc, nullptr, nullptr},
    {"tf2_msgs/msg/TFMessage", &tf2_msgs_msg_dds__TFMessage__desc, nullptr, nullptr},
    {"rcl_interfaces/msg/Log", &rcl_interfaces_msg_dds__Log__desc, nullptr, nullptr},
    {"moveit_msgs/msg/RobotTrajectory", &moveit_msgs_msg_dds__RobotTrajectory__desc, nullptr, nullptr},
    {"std_srvs/srv/Trigger_Request", &std_srvs_srv_dds__Trigger_Request__desc, nullptr, nullptr},
    {"std_srvs/srv/Trigger_Response", &std_srvs_srv_dds__Trigger_Response__desc, nullptr, nullptr},
};

}  // namespace

const PeerType* findPeerType(const std::string& rosName) {
  for (const PeerType& type : kTypes) {
    const std::string full = type.rosName;
    const size_t slash = full.find('/');
    const std::string shortName = full.substr(0, slash) + full.substr(full.find('/', slash + 1));
    if (rosName == full || rosName == shortName) return &type;
  }
  return nullptr;
}

std::string peerTypeNames() {
  std::string names;
  for (const PeerType& type : kTypes) names += std::string(names.empty() ? "" : " ") + type.rosName;
  return names;
}

}  // namespace cyclonePeer
