#pragma once

#include <string>

namespace rclcpp
{
	class Node;
}

namespace Tessaryn::ROS
{
	/// The name `topic` resolves to on `node` (a relative name takes the node's namespace), as
	/// the graph lists it; without a node the name unchanged. rclcpp's error for an invalid name
	/// reaches the caller.
	std::string resolvedTopicName(const rclcpp::Node* node, const std::string& topic);

	/// Shared by the generic listener and publisher before they subscribe or advertise: false
	/// after one error line when the graph announces the topic, resolved on `node`, with a type
	/// other than `expected` (both in the short form); a topic not on the graph passes.
	bool topicTypeMatchesGraph(const rclcpp::Node& node, const std::string& topic, const std::string& expected);

	/// The endpoint node name: the prefix followed by the endpoint's address in decimal.
	std::string endpointNodeName(const char* prefix, const void* endpoint);
}
