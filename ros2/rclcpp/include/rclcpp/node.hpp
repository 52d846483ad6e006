#pragma once

// rclcpp::Node: a logical node on its context's participant. Creating one announces it on
// ros_discovery_info so that other ROS 2 processes list it.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rcl_interfaces/msg/list_parameters_result.hpp>
#include <rcl_interfaces/msg/parameter_descriptor.hpp>
#include <rcl_interfaces/msg/parameter_event.hpp>
#include <rcl_interfaces/msg/set_parameters_result.hpp>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/client.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/generic_publisher.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/message_memory_strategy.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_graph_interface.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"

namespace rclcpp
{
	namespace detail
	{
		class NodeParameters;
	}

	/// Every node serves its parameters on these services under its fully qualified name
	/// (unless NodeOptions::start_parameter_services(false)) and announces changes on
	/// "/parameter_events" (unless start_parameter_event_publisher(false)).
	class Node : public std::enable_shared_from_this<Node>
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Node)
		using OnSetParametersCallbackHandle = node_interfaces::OnSetParametersCallbackHandle;
		using OnParametersSetCallbackType = OnSetParametersCallbackHandle::OnParametersSetCallbackType;
		using ParameterDescriptor = rcl_interfaces::msg::ParameterDescriptor;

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
				*node_base_, resolve_topic(topic_name, qos), qos, std::move(any_callback), options);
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

		/// Throws InvalidServiceNameError for a name that cannot be expanded.
		template <typename ServiceT, typename CallbackT>
		typename rclcpp::Service<ServiceT>::SharedPtr create_service(const std::string& service_name,
			CallbackT&& callback, const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
			CallbackGroup::SharedPtr group = nullptr)
		{
			AnyServiceCallback<ServiceT> any_callback;
			any_callback.set(std::forward<CallbackT>(callback));
			auto service = std::make_shared<Service<ServiceT>>(
				*node_base_, resolve_service(service_name, qos_profile), std::move(any_callback), qos_profile);
			node_base_->add_waitable(service, std::move(group));
			return service;
		}

		template <typename ServiceT>
		typename rclcpp::Client<ServiceT>::SharedPtr create_client(const std::string& service_name,
			const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
			CallbackGroup::SharedPtr group = nullptr)
		{
			auto client = std::make_shared<Client<ServiceT>>(
				*node_base_, resolve_service(service_name, qos_profile), qos_profile);
			node_base_->add_waitable(client, std::move(group));
			return client;
		}

		// Parameters, with upstream's rules and exceptions. Without allow_undeclared_parameters,
		// reading or setting a name that was not declared throws ParameterNotDeclaredException.

		/// Throws ParameterAlreadyDeclaredException, InvalidParameterTypeException (a statically
		/// typed parameter without a value, or an override of another type),
		/// InvalidParameterValueException (refused by an on-set callback).
		const ParameterValue& declare_parameter(const std::string& name, const ParameterValue& default_value,
			const ParameterDescriptor& parameter_descriptor = ParameterDescriptor(), bool ignore_override = false);
		const ParameterValue& declare_parameter(const std::string& name, ParameterType type,
			const ParameterDescriptor& parameter_descriptor = ParameterDescriptor(), bool ignore_override = false);

		template <typename ParameterT>
		auto declare_parameter(const std::string& name, const ParameterT& default_value,
			const ParameterDescriptor& parameter_descriptor = ParameterDescriptor(), bool ignore_override = false)
		{
			try
			{
				return declare_parameter(name, ParameterValue(default_value), parameter_descriptor, ignore_override)
					.template get<ParameterT>();
			}
			catch (const ParameterTypeException& ex)
			{
				throw exceptions::InvalidParameterTypeException(name, ex.what());
			}
		}

		/// Statically typed by ParameterT; the value must come from an override.
		template <typename ParameterT>
		auto declare_parameter(const std::string& name,
			const ParameterDescriptor& parameter_descriptor = ParameterDescriptor(), bool ignore_override = false)
		{
			ParameterValue value{ParameterT{}};
			try
			{
				return declare_parameter(name, value.get_type(), parameter_descriptor, ignore_override)
					.template get<ParameterT>();
			}
			catch (const ParameterTypeException& ex)
			{
				throw exceptions::InvalidParameterTypeException(name, ex.what());
			}
		}

		void undeclare_parameter(const std::string& name);
		bool has_parameter(const std::string& name) const;

		rcl_interfaces::msg::SetParametersResult set_parameter(const Parameter& parameter);
		std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(const std::vector<Parameter>& parameters);
		rcl_interfaces::msg::SetParametersResult set_parameters_atomically(const std::vector<Parameter>& parameters);

		/// Throws ParameterNotDeclaredException (unless undeclared parameters are allowed: then
		/// a parameter that is not set) and ParameterUninitializedException.
		Parameter get_parameter(const std::string& name) const;
		/// False when the parameter does not exist or has no value.
		bool get_parameter(const std::string& name, Parameter& parameter) const;

		template <typename ParameterT>
		bool get_parameter(const std::string& name, ParameterT& parameter) const
		{
			Parameter variant;
			bool result = get_parameter(name, variant);
			if (result)
				parameter = static_cast<ParameterT>(variant.template get_value<ParameterT>());
			return result;
		}

		template <typename ParameterT>
		bool get_parameter_or(const std::string& name, ParameterT& parameter, const ParameterT& alternative_value) const
		{
			bool got = get_parameter(name, parameter);
			if (!got)
				parameter = alternative_value;
			return got;
		}

		template <typename ParameterT>
		ParameterT get_parameter_or(const std::string& name, const ParameterT& alternative_value) const
		{
			ParameterT parameter;
			get_parameter_or(name, parameter, alternative_value);
			return parameter;
		}

		std::vector<Parameter> get_parameters(const std::vector<std::string>& names) const;

		/// The parameters under "<prefix>.", keyed by the rest of their names.
		template <typename ParameterT>
		bool get_parameters(const std::string& prefix, std::map<std::string, ParameterT>& values) const
		{
			std::map<std::string, Parameter> parameters;
			bool result = get_parameters_by_prefix(prefix, parameters);
			if (result)
				for (const auto& [name, parameter] : parameters)
					values[name] = static_cast<ParameterT>(parameter.template get_value<ParameterT>());
			return result;
		}

		ParameterDescriptor describe_parameter(const std::string& name) const;
		std::vector<ParameterDescriptor> describe_parameters(const std::vector<std::string>& names) const;
		std::vector<uint8_t> get_parameter_types(const std::vector<std::string>& names) const;
		/// Names under the prefixes (all when none), at most `depth` levels of "." below them
		/// (0: any depth), sorted.
		rcl_interfaces::msg::ListParametersResult list_parameters(const std::vector<std::string>& prefixes,
			uint64_t depth) const;

		/// The callback may refuse a set; the newest callback is asked first. It is removed when
		/// the returned handle is dropped.
		OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(OnParametersSetCallbackType callback);
		void remove_on_set_parameters_callback(const OnSetParametersCallbackHandle* const handler);

		/// Topics of every process, sorted by name, with types as "pkg/msg/Type".
		std::map<std::string, std::vector<std::string>> get_topic_names_and_types() const;
		std::map<std::string, std::vector<std::string>> get_service_names_and_types() const;
		std::map<std::string, std::vector<std::string>> get_service_names_and_types_by_node(
			const std::string& node_name, const std::string& namespace_) const;
		/// Fully qualified names of the nodes of every process.
		std::vector<std::string> get_node_names() const;
		size_t count_publishers(const std::string& topic_name) const;
		size_t count_subscribers(const std::string& topic_name) const;
		/// The publishers (subscriptions) of a topic with their types and QoS, as discovery
		/// knows them now; `no_mangle` takes the name as a DDS topic name.
		std::vector<TopicEndpointInfo> get_publishers_info_by_topic(const std::string& topic_name, bool no_mangle = false) const;
		std::vector<TopicEndpointInfo> get_subscriptions_info_by_topic(const std::string& topic_name, bool no_mangle = false) const;

		/// The name a topic of this node resolves to (relative names, "~").
		std::string get_effective_topic_name(const std::string& topic_name) const
		{
			return node_base_->resolve_topic_or_service_name(topic_name, false);
		}

	private:
		std::string resolve_topic(const std::string& topic_name, const rclcpp::QoS& qos) const;
		std::string resolve_service(const std::string& service_name, const rmw_qos_profile_t& qos) const;
		std::vector<TopicEndpointInfo> endpoints_info_by_topic(const std::string& topic_name, bool no_mangle, bool writers) const;
		bool get_parameters_by_prefix(const std::string& prefix, std::map<std::string, Parameter>& parameters) const;
		void create_parameter_services();

		NodeOptions options_;
		node_interfaces::NodeBaseInterface::SharedPtr node_base_;
		rclcpp::Logger logger_;
		rclcpp::Clock::SharedPtr clock_;
		// Destroyed in reverse: the services go before the parameters they read.
		std::shared_ptr<Publisher<rcl_interfaces::msg::ParameterEvent>> events_publisher_;
		std::shared_ptr<detail::NodeParameters> parameters_;
		std::vector<std::shared_ptr<ServiceBase>> parameter_services_;
	};
}
