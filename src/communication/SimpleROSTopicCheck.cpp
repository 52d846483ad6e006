/*
 * Helpers that endpoints call before they subscribe or advertise. They resolve a topic name on a
 * node, compare the type the graph announces with the expected one, and name an endpoint node
 * after its address.
 */
#include "communication/SimpleROSTopicCheck.h"

#include "runtime/LogThrottle.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <cstdint>

namespace Tessaryn::ROS
{
	std::string resolvedTopicName(const rclcpp::Node* node, const std::string& topic)
	{
		return node ? node->get_effective_topic_name(topic) : topic;
	}

	bool topicTypeMatchesGraph(const rclcpp::Node& node, const std::string& topic, const std::string& expected)
	{
		const std::string actual = TessarynROSManager::instance()->rosTopicType(resolvedTopicName(&node, topic));
		// An empty type means the graph does not list the topic yet, and that case passes. Only a
		// listed, different type fails.
		if (!actual.empty() && actual != expected)
		{
			Log::log(Log::Error, "", "Unexpected ROS topic type " + escapedForLog(actual) + " (expected " + expected + ")");
			return false;
		}
		return true;
	}

	std::string endpointNodeName(const char* prefix, const void* endpoint)
	{
		// The address goes through intptr_t to a signed 64-bit integer before printing, so a high
		// address can print as a negative number.
		return prefix + std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(endpoint)));
	}
}
