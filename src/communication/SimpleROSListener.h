#pragma once

#include "communication/ROSMsgDLLPreloader.h"
#include "communication/SimpleROSCallbackGate.h"
#include "communication/SimpleROSInterfaces.h"
#include "communication/SimpleROSTopicCheck.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tessaryn::ROS
{
	/// Subscribes one topic of message type T on a node of its own, registered with the ROS
	/// manager's executor; every message reaches the callback on the spin thread.
	template <typename T>
	class SimpleROSListener : public SimpleROSListenerInterface
	{
	public:
		template <typename M>
		class SimpleROSListenerNode : public rclcpp::Node
		{
		public:
			SimpleROSListenerNode(const std::string& name, const rclcpp::NodeOptions& options)
				: rclcpp::Node(name, options)
			{
			}
			~SimpleROSListenerNode() override { m_subscription.reset(); }

			std::shared_ptr<rclcpp::Subscription<M>> m_subscription;
		};

		SimpleROSListener(std::string topic, std::string type, std::function<void(const T&)> callback, int queueDepth)
			: m_preloader(ROSMsgDLLPreloader::fromTopicType(type))
			, m_topic(std::move(topic))
			, m_type(std::move(type))
			, m_queueDepth(queueDepth)
			, m_delivery(std::make_shared<Delivery>(Delivery{m_topic, std::move(callback)}))
		{
			// After a failed ROS start there is nothing to make a node in: the listener stays
			// without one and refuses to start.
			if (!TessarynROSManager::instance()->mainNode())
				return;
			m_node = std::make_shared<SimpleROSListenerNode<T>>(
				endpointNodeName("TessarynROSListener_", this), rclcpp::NodeOptions());
			TessarynROSManager::instance()->addNode(m_node);
		}

		~SimpleROSListener() override
		{
			// The executor may be inside a delivery right now: closing the gate waits for it
			// and turns away every later one, so nothing reaches what is released below. From
			// inside that delivery there is nothing to wait for: the node and the type-support
			// libraries are then released once the callback has returned.
			if (m_gate->close("The ROS listener of the topic " + m_topic))
			{
				m_gate->releaseAfterCallback(std::move(m_node));
				if (m_preloader)
					m_gate->releaseAfterCallback(std::make_shared<ROSMsgDLLPreloader>(std::move(*m_preloader)));
				return;
			}
			if (m_node)
				m_node->m_subscription.reset();
			m_node.reset();
		}

		SimpleROSListener(const SimpleROSListener&) = delete;
		SimpleROSListener& operator=(const SimpleROSListener&) = delete;

		bool start() override
		{
			if (isRunning())
				return true;
			if (m_topic.empty())
			{
				Log::log(Log::Error, "", "cannot start ROS listener without a topic name ");
				return false;
			}
			if (!m_node)
			{
				Log::log(Log::Error, "", "Cannot listen to the topic " + m_topic + ": ROS is not running");
				return false;
			}
			if (!topicTypeMatchesGraph(*m_node, m_topic, m_type))
				return false;
			m_node->m_subscription = m_node->template create_subscription<T>(m_topic, m_qos,
				[gate = m_gate, delivery = m_delivery](std::shared_ptr<T> message) {
					gate->run([&] { delivery->deliver(*message); });
				},
				m_options);
			return true;
		}

		bool stop() override
		{
			if (m_node)
				m_node->m_subscription.reset();
			return true;
		}

		bool isRunning() override { return m_node && m_node->m_subscription != nullptr; }

		const std::string& topic() const { return m_topic; }
		/// The QoS of the next start; by default keep-last of the queue depth, reliable.
		void setQoS(const rclcpp::QoS& qos) { m_qos = qos; }
		/// The subscription options of the next start.
		void setSubscriptionOptions(const rclcpp::SubscriptionOptions& options) { m_options = options; }
		/// Null when ROS did not start.
		std::shared_ptr<rclcpp::Node> node() const { return m_node; }

	private:
		// What a delivery needs, kept apart from the listener so that a callback that ends the
		// listener returns into memory that still exists.
		struct Delivery
		{
			std::string topic;
			std::function<void(const T&)> callback;

			// A callback (or a slot of a typed listener's signal) that throws must not end the
			// spin thread that every endpoint shares: one error line, and that message is dropped.
			void deliver(const T& message)
			{
				try
				{
					callback(message);
				}
				catch (const std::exception& e)
				{
					Log::log(Log::Error, "", "Dropped a message of the topic " + topic + ": " + e.what());
				}
				catch (...)
				{
					Log::log(Log::Error, "", "Dropped a message of the topic " + topic + ": unknown exception");
				}
			}
		};

		std::optional<ROSMsgDLLPreloader> m_preloader;
		std::shared_ptr<SimpleROSListenerNode<T>> m_node; // null when ROS did not start
		std::string m_topic;
		std::string m_type;
		int m_queueDepth;
		std::shared_ptr<Delivery> m_delivery;
		rclcpp::QoS m_qos{static_cast<size_t>(m_queueDepth)};
		rclcpp::SubscriptionOptions m_options;
		std::shared_ptr<SimpleROSCallbackGate> m_gate = std::make_shared<SimpleROSCallbackGate>();
	};
}
