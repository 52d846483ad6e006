#pragma once

// rmw_dds_common/msg/ParticipantEntitiesInfo, the message every ROS 2 participant publishes
// on "ros_discovery_info" to tell which nodes it holds and which endpoints belong to each.

#include <rmw_dds_common/msg/participant_entities_info.hpp>

#include "detail/graph_cache.hpp"
#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp::detail
{
	using ParticipantEntitiesInfo = rmw_dds_common::msg::ParticipantEntitiesInfo;

	inline const rosidl_runtime_cpp::MessageTypeSupport& participant_entities_info_type_support()
	{
		return rosidl_runtime_cpp::get_message_type_support<ParticipantEntitiesInfo>();
	}

	ParticipantEntitiesInfo to_message(const ParticipantEntities& entities);
	ParticipantEntities from_message(const ParticipantEntitiesInfo& message);
}
