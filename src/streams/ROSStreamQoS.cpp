#include "streams/ROSStreamQoS.h"

#include "runtime/ROSManager.h"

#include <rclcpp/node.hpp>

#include <algorithm>
#include <exception>
#include <vector>

namespace Tessaryn::ROS
{
	rclcpp::QoS subscriptionQoSForPublishers(const std::string& topic, size_t depth)
	{
		rclcpp::QoS qos(depth);
		auto node = TessarynROSManager::instance()->mainNode();
		if (!node)
			return qos.best_effort();
		std::vector<rclcpp::TopicEndpointInfo> publishers;
		try
		{
			publishers = node->get_publishers_info_by_topic(topic);
		}
		catch (const std::exception&)
		{
			// A name the graph cannot resolve: the subscription's own start reports it.
		}
		const bool allReliable = !publishers.empty() && std::all_of(publishers.begin(), publishers.end(), [](const auto& p) {
			return p.qos_profile().reliability() == rclcpp::ReliabilityPolicy::Reliable;
		});
		return allReliable ? qos.reliable() : qos.best_effort();
	}
}
