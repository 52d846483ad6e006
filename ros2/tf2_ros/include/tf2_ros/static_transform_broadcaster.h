#pragma once

#include <memory>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros
{
	/// Publishes static transforms on /tf_static, latched: every message carries all static transforms sent so far
	/// (one per child frame, the latest), so that a listener joining later gets the whole set from the one kept sample.
	class StaticTransformBroadcaster
	{
	public:
		using SharedPtr = std::shared_ptr<StaticTransformBroadcaster>;

		template <class NodeT>
		explicit StaticTransformBroadcaster(NodeT&& node, const rclcpp::QoS& qos = StaticBroadcasterQoS())
		    : m_publisher(node->template create_publisher<tf2_msgs::msg::TFMessage>("/tf_static", qos))
		{
		}

		void sendTransform(const geometry_msgs::msg::TransformStamped& transform);
		void sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms);

	private:
		rclcpp::Publisher<tf2_msgs::msg::TFMessage>::SharedPtr m_publisher;
		tf2_msgs::msg::TFMessage m_netMessage;
	};
} // namespace tf2_ros
