#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "tf2/buffer_core.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros
{
	/// Fills a buffer from the /tf and /tf_static topics.
	class TransformListener
	{
	public:
		/// With a node of its own ("transform_listener_impl_" and this object's address in hex); with spin_thread,
		/// a thread of its own spins that node and the buffer is marked as filled by a dedicated thread.
		explicit TransformListener(tf2::BufferCore& buffer, bool spin_thread = true);

		/// On the caller's node, which the caller spins. With spin_thread the subscriptions go on a node of the
		/// listener's own instead, spun by its own thread, so that they never wait for the caller's executor.
		TransformListener(tf2::BufferCore& buffer, rclcpp::Node::SharedPtr node, bool spin_thread = true,
		                  const rclcpp::QoS& qos = DynamicListenerQoS(), const rclcpp::QoS& static_qos = StaticListenerQoS());

		TransformListener(const TransformListener&) = delete;
		TransformListener& operator=(const TransformListener&) = delete;

		/// Stops the spin thread before the subscriptions go.
		virtual ~TransformListener();

	private:
		void init(const rclcpp::Node::SharedPtr& node, bool spin_thread, const rclcpp::QoS& qos, const rclcpp::QoS& static_qos);
		void subscriptionCallback(const tf2_msgs::msg::TFMessage& msg, bool is_static);
		rclcpp::Node::SharedPtr makeOwnNode() const;

		tf2::BufferCore& m_buffer;
		rclcpp::Node::SharedPtr m_node;
		rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr m_subscriptionTf;
		rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr m_subscriptionTfStatic;
		std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> m_executor;
		std::atomic<bool> m_stop{false};
		std::unique_ptr<std::thread> m_dedicatedListenerThread;
	};
} // namespace tf2_ros
