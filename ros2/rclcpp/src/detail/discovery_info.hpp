#pragma once

// rmw_dds_common/msg/ParticipantEntitiesInfo, the message every ROS 2 participant publishes
// on "ros_discovery_info" to tell which nodes it holds and which endpoints belong to each.

#include "detail/graph_cache.hpp"
#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp::detail
{
	/// Type support whose messages are ParticipantEntities.
	const rosidl_runtime_cpp::MessageTypeSupport& participant_entities_info_type_support();
}
