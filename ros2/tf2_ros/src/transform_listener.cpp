/*
 * Subscribes to /tf and /tf_static and feeds each received transform into the buffer, marking the
 * /tf_static ones as static. With spin_thread the node is one the listener creates itself. A
 * private single-threaded executor spins it in 100 ms slices until m_stop is set or rclcpp shuts
 * down, and the buffer is marked as having a dedicated thread. The destructor stops and joins that
 * thread first, because its callbacks use this and m_buffer.
 */
#include "tf2_ros/transform_listener.h"

#include <sstream>

#include "rclcpp/logging.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/utilities.hpp"
#include "tf2/exceptions.h"

namespace tf2_ros
{
	TransformListener::TransformListener(tf2::BufferCore& buffer, bool spin_thread) : m_buffer(buffer)
	{
		init(makeOwnNode(), spin_thread, DynamicListenerQoS(), StaticListenerQoS());
	}

	TransformListener::TransformListener(tf2::BufferCore& buffer, rclcpp::Node::SharedPtr node, bool spin_thread, const rclcpp::QoS& qos,
	                                     const rclcpp::QoS& static_qos)
	    : m_buffer(buffer)
	{
		// With spin_thread the given node is dropped, so the caller's node gets no subscriptions.
		init(spin_thread ? makeOwnNode() : std::move(node), spin_thread, qos, static_qos);
	}

	TransformListener::~TransformListener()
	{
		if (m_dedicatedListenerThread)
		{
			// m_stop is set before cancel, so the loop ends even if the cancel lands between two
			// spin_once calls.
			m_stop = true;
			m_executor->cancel();
			m_dedicatedListenerThread->join();
			m_executor->remove_node(m_node);
		}
	}

	rclcpp::Node::SharedPtr TransformListener::makeOwnNode() const
	{
		std::ostringstream name;
		// This object's address makes the node names differ between listeners alive in one
		// process.
		name << "transform_listener_impl_" << std::hex << reinterpret_cast<size_t>(this);
		// Parameter services and the parameter event publisher are turned off, so the node adds no
		// services or topics of its own.
		return std::make_shared<rclcpp::Node>(name.str(),
		                                      rclcpp::NodeOptions().start_parameter_services(false).start_parameter_event_publisher(false));
	}

	void TransformListener::init(const rclcpp::Node::SharedPtr& node, bool spin_thread, const rclcpp::QoS& qos,
	                             const rclcpp::QoS& static_qos)
	{
		m_node = node;
		m_subscriptionTf = m_node->create_subscription<tf2_msgs::msg::TFMessage>(
		    "/tf", qos, [this](std::shared_ptr<const tf2_msgs::msg::TFMessage> msg) { subscriptionCallback(*msg, false); });
		m_subscriptionTfStatic = m_node->create_subscription<tf2_msgs::msg::TFMessage>(
		    "/tf_static", static_qos, [this](std::shared_ptr<const tf2_msgs::msg::TFMessage> msg) { subscriptionCallback(*msg, true); });
		if (spin_thread)
		{
			m_executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
			m_executor->add_node(m_node);
			// Spinning in bounded slices rather than spin(): a cancel() that comes before spin() has started would be
			// lost, and the destructor would wait for ever.
			m_dedicatedListenerThread = std::make_unique<std::thread>(
			    [this]
			    {
				    while (!m_stop && rclcpp::ok())
				    {
					    m_executor->spin_once(std::chrono::milliseconds(100));
				    }
			    });
			// Lookups with a timeout may now wait: this thread fills the buffer meanwhile.
			m_buffer.setUsingDedicatedThread(true);
		}
	}

	void TransformListener::subscriptionCallback(const tf2_msgs::msg::TFMessage& msg, bool is_static)
	{
		// DDS does not tell who sent a sample, so no authority can be recorded.
		const std::string authority = "Authority undetectable";
		for (const auto& transform : msg.transforms)
		{
			try
			{
				// Each transform is set on its own, so a bad entry is logged and the rest of the
				// message still goes in.
				m_buffer.setTransform(transform, authority, is_static);
			}
			catch (const tf2::TransformException& ex)
			{
				RCLCPP_ERROR(m_node->get_logger(), "Failure to set received transform from %s to %s with error: %s\n",
				             transform.child_frame_id.c_str(), transform.header.frame_id.c_str(), ex.what());
			}
		}
	}
} // namespace tf2_ros
