/*
 * Copies the given transforms into a fresh TFMessage per call and publishes it on /tf, keeping no
 * state between calls.
 */
#include "tf2_ros/transform_broadcaster.h"

namespace tf2_ros
{
	void TransformBroadcaster::sendTransform(const geometry_msgs::msg::TransformStamped& transform)
	{
		sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{transform});
	}

	void TransformBroadcaster::sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms)
	{
		tf2_msgs::msg::TFMessage message;
		message.transforms = transforms;
		m_publisher->publish(message);
	}
} // namespace tf2_ros
