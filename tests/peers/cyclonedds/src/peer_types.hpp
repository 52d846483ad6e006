// The ROS 2 message types the peer program can publish, print and echo.
#pragma once

#include <string>

#include <dds/dds.h>

namespace cyclonePeer {

struct PeerType {
  const char* rosName;                 // "std_msgs/msg/String"
  const dds_topic_descriptor_t* desc;  // idlc descriptor, DDS name "std_msgs::msg::dds_::String_"
  // Fills a zeroed sample with the index-th test message; null when the peer cannot make one.
  void (*fill)(void* sample, unsigned index, const std::string& text);
  // One output line describing a received sample; null prints the CDR bytes instead.
  std::string (*describe)(const void* sample);
};

// Accepts "pkg/msg/Type" and "pkg/Type"; null for types the peer does not know.
const PeerType* findPeerType(const std::string& rosName);

// Every known type, for the usage text.
std::string peerTypeNames();

}  // namespace cyclonePeer
