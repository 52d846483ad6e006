#pragma once

// What the graph knows about one publisher or subscription of a topic.

#include <array>
#include <cstdint>
#include <string>

#include "rclcpp/qos.hpp"
#include "rmw/types.h"

namespace rclcpp
{
	enum class EndpointType
	{
		Invalid = 0,
		Publisher,
		Subscription
	};

	/// One endpoint of a topic as discovery reports it: its node (empty while the node's
	/// announcement has not arrived, and for endpoints of this process), the message type as
	/// "pkg/msg/Type", and the reliability and durability it offers or requests (the other
	/// policies are the default profile's).
	class TopicEndpointInfo
	{
	public:
		TopicEndpointInfo(std::string node_name, std::string node_namespace, std::string topic_type,
			EndpointType endpoint_type, const std::array<uint8_t, RMW_GID_STORAGE_SIZE>& endpoint_gid, const QoS& qos)
		: node_name_(std::move(node_name)), node_namespace_(std::move(node_namespace)), topic_type_(std::move(topic_type)),
		  endpoint_type_(endpoint_type), endpoint_gid_(endpoint_gid), qos_profile_(qos)
		{
		}

		const std::string& node_name() const { return node_name_; }
		const std::string& node_namespace() const { return node_namespace_; }
		const std::string& topic_type() const { return topic_type_; }
		EndpointType endpoint_type() const { return endpoint_type_; }
		const std::array<uint8_t, RMW_GID_STORAGE_SIZE>& endpoint_gid() const { return endpoint_gid_; }
		const QoS& qos_profile() const { return qos_profile_; }

	private:
		std::string node_name_;
		std::string node_namespace_;
		std::string topic_type_;
		EndpointType endpoint_type_;
		std::array<uint8_t, RMW_GID_STORAGE_SIZE> endpoint_gid_;
		QoS qos_profile_;
	};
}
