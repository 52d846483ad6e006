/*
 * Wraps a topic publisher of message type T in a node of its own, which is added to the ROS
 * manager's executor at construction if the main node exists. start checks the topic against the
 * graph and creates the publisher, stop drops it, and publish sends on the caller's thread. The
 * type-support libraries of the type's package stay loaded while the publisher lives.
 */
#pragma once

#include "communication/ROSMsgDLLPreloader.h"
#include "communication/SimpleROSInterfaces.h"
#include "communication/SimpleROSTopicCheck.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <memory>
#include <optional>
#include <string>

namespace Tessaryn::ROS
{
	/// Advertises one topic of message type T on a node of its own and publishes on the
	/// caller's thread.
	template <typename T>
	class SimpleROSPublisher : public SimpleROSPublisherInterface
	{
	public:
		template <typename M>
		class SimpleROSPublisherNode : public rclcpp::Node
		{
		public:
			SimpleROSPublisherNode(const std::string& name, const rclcpp::NodeOptions& options)
				: rclcpp::Node(name, options)
			{
			}
			~SimpleROSPublisherNode() override { m_publisher.reset(); }

			std::shared_ptr<rclcpp::Publisher<M>> m_publisher;
		};

		SimpleROSPublisher(std::string topic, std::string type, int queueDepth)
			: m_preloader(ROSMsgDLLPreloader::fromTopicType(type))
			, m_topic(std::move(topic))
			, m_type(std::move(type))
			, m_queueDepth(queueDepth)
		{
			m_messageCounter = 0;
			// After a failed ROS start there is nothing to make a node in: the publisher stays
			// without one and refuses to start.
			if (!TessarynROSManager::instance()->mainNode())
				return;
			m_node = std::make_shared<SimpleROSPublisherNode<T>>(
				endpointNodeName("TessarynROSPublisher_", this), rclcpp::NodeOptions());
			TessarynROSManager::instance()->addNode(m_node);
		}

		~SimpleROSPublisher() override { m_node.reset(); }

		SimpleROSPublisher(const SimpleROSPublisher&) = delete;
		SimpleROSPublisher& operator=(const SimpleROSPublisher&) = delete;

		bool start() override
		{
			if (isRunning())
				return true;
			if (m_topic.empty())
			{
				Log::log(Log::Error, "", "cannot start ROS publisher without a topic name ");
				return false;
			}
			if (!m_node)
			{
				Log::log(Log::Error, "", "Cannot publish on the topic " + m_topic + ": ROS is not running");
				return false;
			}
			// If topicTypeMatchesGraph is false, no publisher is created and the publisher stays
			// stopped.
			if (!topicTypeMatchesGraph(*m_node, m_topic, m_type))
				return false;
			// Keep-last of the queue depth, with rclcpp::QoS's default reliability; unlike the
			// listener, this QoS cannot be set.
			m_node->m_publisher = m_node->template create_publisher<T>(m_topic, rclcpp::QoS(m_queueDepth));
			return true;
		}

		bool stop() override
		{
			if (m_node)
				m_node->m_publisher.reset();
			return true;
		}

		bool isRunning() override { return m_node && m_node->m_publisher != nullptr; }

		void publish(const T& message)
		{
			// Before start, after stop, or without ROS, the message is dropped without a log line.
			if (!m_node || !m_node->m_publisher)
				return;
			try
			{
				m_node->m_publisher->publish(message);
			}
			catch (const rclcpp::exceptions::RCLError& e)
			{
				// An rcl error is logged only while the framework is initialized, so publishing
				// during shutdown stays quiet; other exceptions reach the caller.
				if (Tessaryn::Framework::isInitialized())
					Log::log(Log::Error, "", std::string("Could not publish data: ") + e.what());
			}
		}

		const std::string& topic() const { return m_topic; }
		/// Null when ROS did not start.
		std::shared_ptr<rclcpp::Node> node() const { return m_node; }

	private:
		// Declared first so it is destroyed last, after the node whose publisher uses the loaded
		// type support; empty when the type is not of "package/Type" form.
		std::optional<ROSMsgDLLPreloader> m_preloader;
		std::shared_ptr<SimpleROSPublisherNode<T>> m_node; // null when ROS did not start
		std::string m_topic;
		std::string m_type;
		int m_queueDepth;
	};
}
