/*
 * Keeps one accumulated TFMessage and republishes it whole on each send, so the latched /tf_static
 * sample always holds the full set.
 */
#include "tf2_ros/static_transform_broadcaster.h"

#include <algorithm>

namespace tf2_ros
{
	void StaticTransformBroadcaster::sendTransform(const geometry_msgs::msg::TransformStamped& transform)
	{
		sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{transform});
	}

	void StaticTransformBroadcaster::sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms)
	{
		for (const auto& transform : transforms)
		{
			// A transform whose child frame is already held replaces that entry, so each child
			// frame appears once and the last one sent wins.
			auto known = std::find_if(m_netMessage.transforms.begin(), m_netMessage.transforms.end(),
			                          [&](const auto& t) { return t.child_frame_id == transform.child_frame_id; });
			if (known != m_netMessage.transforms.end())
			{
				*known = transform;
			}
			else
			{
				m_netMessage.transforms.push_back(transform);
			}
		}
		m_publisher->publish(m_netMessage);
	}
} // namespace tf2_ros
