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
	/// Publishes dynamic transforms on /tf.
	class TransformBroadcaster
	{
	public:
		using SharedPtr = std::shared_ptr<TransformBroadcaster>;

		template <class NodeT>
		explicit TransformBroadcaster(NodeT&& node, const rclcpp::QoS& qos = DynamicBroadcasterQoS())
		    : m_publisher(node->template create_publisher<tf2_msgs::msg::TFMessage>("/tf", qos))
		{
		}

		/// One /tf message with this transform.
		void sendTransform(const geometry_msgs::msg::TransformStamped& transform);
		/// One /tf message with all of them.
		void sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms);

	private:
		rclcpp::Publisher<tf2_msgs::msg::TFMessage>::SharedPtr m_publisher;
	};
} // namespace tf2_ros
