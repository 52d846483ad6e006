#pragma once

// rclcpp::Node: a logical node on its context's participant. Creating one announces it on
// ros_discovery_info so that other ROS 2 processes list it.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/generic_publisher.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/message_memory_strategy.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"

namespace rclcpp
{
	class Node : public std::enable_shared_from_this<Node>
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Node)

		/// Throws InvalidNodeNameError / InvalidNamespaceError for names ROS rejects, and
		/// rclcpp::exceptions::RCLError when the context is not initialised.
		explicit Node(const std::string& node_name, const NodeOptions& options = NodeOptions());
		Node(const std::string& node_name, const std::string& namespace_, const NodeOptions& options = NodeOptions());
		virtual ~Node();
		Node(const Node&) = delete;
		Node& operator=(const Node&) = delete;

		const char* get_name() const { return node_base_->get_name(); }
		const char* get_namespace() const { return node_base_->get_namespace(); }
		const char* get_fully_qualified_name() const { return node_base_->get_fully_qualified_name(); }
		rclcpp::Logger get_logger() const { return logger_; }
		rclcpp::Clock::SharedPtr get_clock() { return clock_; }
		rclcpp::Clock::SharedPtr get_clock() const { return clock_; }
		rclcpp::Time now() const { return clock_->now(); }
		const NodeOptions& get_node_options() const { return options_; }

		node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface() { return node_base_; }

		CallbackGroup::SharedPtr create_callback_group(CallbackGroupType group_type,
			bool automatically_add_to_executor_with_node = true)
		{
			return node_base_->create_callback_group(group_type, automatically_add_to_executor_with_node);
		}

		/// Throws InvalidTopicNameError for a name that cannot be expanded.
		template <typename MessageT, typename AllocatorT = std::allocator<void>>
		std::shared_ptr<Publisher<MessageT, AllocatorT>> create_publisher(const std::string& topic_name,
			const rclcpp::QoS& qos, const PublisherOptions& options = PublisherOptions())
		{
			(void)options;
			return std::make_shared<Publisher<MessageT, AllocatorT>>(
				*node_base_, resolve_topic(topic_name, qos), qos);
		}

		template <typename MessageT, typename CallbackT, typename AllocatorT = std::allocator<void>,
			typename MessageMemoryStrategyT = message_memory_strategy::MessageMemoryStrategy<MessageT, AllocatorT>>
		std::shared_ptr<Subscription<MessageT, AllocatorT>> create_subscription(const std::string& topic_name,
			const rclcpp::QoS& qos, CallbackT&& callback, const SubscriptionOptions& options = SubscriptionOptions(),
			typename MessageMemoryStrategyT::SharedPtr msg_mem_strat = MessageMemoryStrategyT::create_default())
		{
			(void)msg_mem_strat;
			AnySubscriptionCallback<MessageT> any_callback;
			any_callback.set(std::forward<CallbackT>(callback));
			auto subscription = std::make_shared<Subscription<MessageT, AllocatorT>>(
				*node_base_, resolve_topic(topic_name, qos), qos, std::move(any_callback));
			node_base_->add_waitable(subscription, options.callback_group);
			return subscription;
		}

		/// For a type known by name ("pkg/msg/Type"); throws std::runtime_error for an unknown type.
		std::shared_ptr<GenericPublisher> create_generic_publisher(const std::string& topic_name,
			const std::string& topic_type, const rclcpp::QoS& qos, const PublisherOptions& options = PublisherOptions())
		{
			(void)options;
			return std::make_shared<GenericPublisher>(*node_base_, resolve_topic(topic_name, qos), topic_type, qos);
		}

		std::shared_ptr<GenericSubscription> create_generic_subscription(const std::string& topic_name,
			const std::string& topic_type, const rclcpp::QoS& qos,
			std::function<void(std::shared_ptr<SerializedMessage>)> callback,
			const SubscriptionOptions& options = SubscriptionOptions())
		{
			auto subscription = std::make_shared<GenericSubscription>(
				*node_base_, resolve_topic(topic_name, qos), topic_type, qos, std::move(callback));
			node_base_->add_waitable(subscription, options.callback_group);
			return subscription;
		}

		template <typename DurationRepT, typename DurationT, typename CallbackT>
		typename WallTimer<CallbackT>::SharedPtr create_wall_timer(std::chrono::duration<DurationRepT, DurationT> period,
			CallbackT callback, CallbackGroup::SharedPtr group = nullptr)
		{
			auto timer = std::make_shared<WallTimer<CallbackT>>(
				std::chrono::duration_cast<std::chrono::nanoseconds>(period), std::move(callback),
				node_base_->get_context());
			node_base_->add_waitable(timer, std::move(group));
			return timer;
		}

		/// Topics of every process, sorted by name, with types as "pkg/msg/Type".
		std::map<std::string, std::vector<std::string>> get_topic_names_and_types() const;
		std::map<std::string, std::vector<std::string>> get_service_names_and_types() const;
		std::map<std::string, std::vector<std::string>> get_service_names_and_types_by_node(
			const std::string& node_name, const std::string& namespace_) const;
		/// Fully qualified names of the nodes of every process.
		std::vector<std::string> get_node_names() const;
		size_t count_publishers(const std::string& topic_name) const;
		size_t count_subscribers(const std::string& topic_name) const;

		/// The name a topic of this node resolves to (relative names, "~").
		std::string get_effective_topic_name(const std::string& topic_name) const
		{
			return node_base_->resolve_topic_or_service_name(topic_name, false);
		}

	private:
		std::string resolve_topic(const std::string& topic_name, const rclcpp::QoS& qos) const;

		NodeOptions options_;
		node_interfaces::NodeBaseInterface::SharedPtr node_base_;
		rclcpp::Logger logger_;
		rclcpp::Clock::SharedPtr clock_;
	};
}
