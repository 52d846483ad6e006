#pragma once

#include <cstddef>

#include "rclcpp/qos.hpp"

namespace tf2_ros
{
	/// /tf subscriptions: keep last 100, reliable, volatile.
	class DynamicListenerQoS : public rclcpp::QoS
	{
	public:
		explicit DynamicListenerQoS(size_t depth = 100) : rclcpp::QoS(depth) {}
	};

	/// /tf publishers: keep last 100, reliable, volatile.
	class DynamicBroadcasterQoS : public rclcpp::QoS
	{
	public:
		explicit DynamicBroadcasterQoS(size_t depth = 100) : rclcpp::QoS(depth) {}
	};

	/// /tf_static subscriptions: transient local, so that a late listener still receives what was latched.
	class StaticListenerQoS : public rclcpp::QoS
	{
	public:
		explicit StaticListenerQoS(size_t depth = 100) : rclcpp::QoS(depth) { transient_local(); }
	};

	/// /tf_static publishers: the one latest message (all static transforms so far), latched.
	class StaticBroadcasterQoS : public rclcpp::QoS
	{
	public:
		explicit StaticBroadcasterQoS(size_t depth = 1) : rclcpp::QoS(depth) { transient_local(); }
	};
} // namespace tf2_ros
