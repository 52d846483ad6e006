#pragma once

// ROS name rules (rmw's node name and namespace validation, rcl's topic name validation
// and expansion). Each validator returns null when the name is valid, else the reason and
// the index of the offending character.

#include <cstddef>
#include <string>

namespace rclcpp::detail
{
	const char* validate_node_name(const std::string& name, size_t& invalid_index);
	const char* validate_namespace(const std::string& ns, size_t& invalid_index);
	/// The name as the user wrote it: relative, absolute or "~"-prefixed, with substitutions.
	const char* validate_topic_name(const std::string& name, size_t& invalid_index);
	/// An expanded, absolute name.
	const char* validate_full_topic_name(const std::string& name, size_t& invalid_index);

	/// Expands and validates a topic or service name for a node; throws InvalidTopicNameError
	/// (or InvalidServiceNameError when `is_service`).
	std::string expand_topic_name(const std::string& name, const std::string& node_name,
		const std::string& node_namespace, bool is_service);
}
