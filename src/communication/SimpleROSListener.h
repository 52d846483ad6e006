#pragma once

#include "communication/ROSMsgDLLPreloader.h"
#include "communication/SimpleROSInterfaces.h"
#include "communication/SimpleROSTopicCheck.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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
			, m_callback(std::move(callback))
		{
			TessarynROSManager::instance();
			m_node = std::make_shared<SimpleROSListenerNode<T>>(
				endpointNodeName("TessarynROSListener_", this), rclcpp::NodeOptions());
			TessarynROSManager::instance()->addNode(m_node);
		}

		~SimpleROSListener() override
		{
			// The executor may be inside a delivery right now: closing the gate waits for it
			// and turns away every later one, so nothing reaches the members released below.
			{
				std::lock_guard<std::mutex> lock(m_gate->mutex);
				m_gate->open = false;
			}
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
			if (!topicTypeMatchesGraph(m_topic, m_type))
				return false;
			m_node->m_subscription = m_node->template create_subscription<T>(m_topic, m_qos,
				[gate = m_gate, this](std::shared_ptr<T> message) {
					std::lock_guard<std::mutex> lock(gate->mutex);
					if (gate->open)
						deliver(*message);
				});
			return true;
		}

		bool stop() override
		{
			m_node->m_subscription.reset();
			return true;
		}

		bool isRunning() override { return m_node->m_subscription != nullptr; }

		const std::string& topic() const { return m_topic; }
		/// The QoS of the next start; by default keep-last of the queue depth, reliable.
		void setQoS(const rclcpp::QoS& qos) { m_qos = qos; }
		std::shared_ptr<rclcpp::Node> node() const { return m_node; }

	private:
		// A callback (or a slot of a typed listener's signal) that throws must not end the spin
		// thread that every endpoint shares: one error line, and that message is dropped.
		void deliver(const T& message)
		{
			try
			{
				m_callback(message);
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "", "Dropped a message of the topic " + m_topic + ": " + e.what());
			}
			catch (...)
			{
				Log::log(Log::Error, "", "Dropped a message of the topic " + m_topic + ": unknown exception");
			}
		}

		struct DeliveryGate
		{
			std::mutex mutex;
			bool open = true;
		};

		std::optional<ROSMsgDLLPreloader> m_preloader;
		std::shared_ptr<SimpleROSListenerNode<T>> m_node;
		std::string m_topic;
		std::string m_type;
		int m_queueDepth;
		std::function<void(const T&)> m_callback;
		rclcpp::QoS m_qos{static_cast<size_t>(m_queueDepth)};
		std::shared_ptr<DeliveryGate> m_gate = std::make_shared<DeliveryGate>();
	};
}
