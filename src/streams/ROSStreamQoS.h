#pragma once

#include <rclcpp/qos.hpp>

#include <cstddef>
#include <string>

namespace Tessaryn::ROS
{
	/// The QoS a stream subscribes `topic` with, decided at start from the publishers the graph
	/// knows then: keep-last `depth`, reliable when every one of them offers reliable delivery,
	/// best effort otherwise (also while none is known), so that each is heard as well as it
	/// offers. A publisher that comes up later is taken as it is until the next start.
	rclcpp::QoS subscriptionQoSForPublishers(const std::string& topic, size_t depth);
}
