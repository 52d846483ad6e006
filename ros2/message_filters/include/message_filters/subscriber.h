#pragma once

// message_filters::Subscriber: the source of a filter chain. It subscribes to one topic on a
// node and passes every received message on to its registered callbacks, on the thread that
// spins the node.
//
// Teardown from another thread is safe while a message is being delivered: unsubscribe() and
// the destructor return only after a running delivery has finished, and none starts after.

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <rclcpp/node.hpp>
#include <rclcpp/qos.hpp>
#include <rclcpp/subscription.hpp>
#include <rmw/qos_profiles.h>

#include "message_filters/simple_filter.h"

namespace message_filters
{
	template <class NodeType = rclcpp::Node>
	class SubscriberBase
	{
	public:
		using NodePtr = std::shared_ptr<NodeType>;

		virtual ~SubscriberBase() = default;
		virtual void subscribe(NodeType* node, const std::string& topic,
			const rmw_qos_profile_t qos = rmw_qos_profile_default) = 0;
		virtual void subscribe(NodePtr node, const std::string& topic,
			const rmw_qos_profile_t qos = rmw_qos_profile_default)
		{
			subscribe(node.get(), topic, qos);
		}
		/// Subscribes again with the last node, topic and QoS given.
		virtual void subscribe() = 0;
		virtual void unsubscribe() = 0;
	};

	template <class M, class NodeType = rclcpp::Node>
	class Subscriber : public SubscriberBase<NodeType>, public SimpleFilter<M>
	{
	public:
		using NodePtr = std::shared_ptr<NodeType>;
		using MConstPtr = std::shared_ptr<M const>;
		using EventType = MessageEvent<M const>;

		Subscriber() = default;
		Subscriber(NodePtr node, const std::string& topic, const rmw_qos_profile_t qos = rmw_qos_profile_default)
		{
			subscribe(node.get(), topic, qos);
		}
		Subscriber(NodeType* node, const std::string& topic, const rmw_qos_profile_t qos = rmw_qos_profile_default)
		{
			subscribe(node, topic, qos);
		}
		Subscriber(NodePtr node, const std::string& topic, const rmw_qos_profile_t qos,
			rclcpp::SubscriptionOptions options)
		{
			subscribe(node.get(), topic, qos, options);
		}

		~Subscriber() override
		{
			unsubscribe();
			this->disconnectAllCallbacks();
		}

		using SubscriberBase<NodeType>::subscribe;

		void subscribe(NodeType* node, const std::string& topic,
			const rmw_qos_profile_t qos = rmw_qos_profile_default) override
		{
			subscribe(node, topic, qos, rclcpp::SubscriptionOptions());
		}

		void subscribe(NodeType* node, const std::string& topic, const rmw_qos_profile_t qos,
			rclcpp::SubscriptionOptions options)
		{
			unsubscribe();
			node_ = node;
			topic_ = topic;
			qos_ = qos;
			options_ = options;
			auto gate = std::make_shared<Gate>();
			gate->owner = this;
			auto subscription = node->template create_subscription<M>(topic,
				rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(qos), qos),
				[gate](std::shared_ptr<M> message) {
					std::lock_guard<std::recursive_mutex> lock(gate->mutex);
					if (gate->owner)
						gate->owner->deliver(std::move(message));
				},
				options);
			std::lock_guard<std::mutex> lock(mutex_);
			gate_ = std::move(gate);
			subscription_ = std::move(subscription);
		}

		void subscribe() override
		{
			if (node_ && !topic_.empty())
				subscribe(node_, topic_, qos_, options_);
		}

		void unsubscribe() override
		{
			std::shared_ptr<Gate> gate;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				subscription_.reset();
				gate = std::move(gate_);
			}
			if (gate)
			{
				// Waits for a delivery running on another thread; from inside one it does not.
				std::lock_guard<std::recursive_mutex> lock(gate->mutex);
				gate->owner = nullptr;
			}
		}

		std::string getTopic() const
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return subscription_ ? std::string(subscription_->get_topic_name()) : std::string();
		}

		const typename rclcpp::Subscription<M>::SharedPtr getSubscriber() const
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return subscription_;
		}

		/// A subscriber is a source: it has no input.
		template <typename F>
		void connectInput(F&)
		{
		}
		/// Passes a message on as if it had been received.
		void add(const EventType& event) { this->signalMessage(event); }
		void add(const MConstPtr& message) { this->signalMessage(message); }

	private:
		struct Gate
		{
			std::recursive_mutex mutex;
			Subscriber* owner = nullptr;
		};

		void deliver(std::shared_ptr<M> message)
		{
			MConstPtr const_message = std::move(message);
			rclcpp::Time receipt_time(
				std::chrono::duration_cast<std::chrono::nanoseconds>(
					std::chrono::system_clock::now().time_since_epoch())
					.count(),
				RCL_SYSTEM_TIME);
			this->signalMessage(EventType(const_message, receipt_time));
		}

		mutable std::mutex mutex_;
		typename rclcpp::Subscription<M>::SharedPtr subscription_;
		std::shared_ptr<Gate> gate_;
		NodeType* node_ = nullptr;
		std::string topic_;
		rmw_qos_profile_t qos_ = rmw_qos_profile_default;
		rclcpp::SubscriptionOptions options_;
	};
}
