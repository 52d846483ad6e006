/*
 * Implements Node on top of a NodeBaseInterface. The constructor makes the base, a logger named
 * after the fully qualified name, a ROS-time clock, an optional parameter-event publisher and the
 * NodeParameters store. It then declares use_sim_time and, if asked, creates six parameter
 * services. Nearly every parameter method forwards to that store unchanged. Graph queries go to
 * the participant's graph, with topic names resolved and prefixed by "rt" unless the caller opts
 * out. logger_ is built from node_base_, so node_base_ must be declared before it in the class.
 */
#include "rclcpp/node.hpp"

#include <algorithm>

#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/get_parameter_types.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters_atomically.hpp>

#include "detail/dds_participant.hpp"
#include "detail/node_parameters.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{
	namespace
	{
		// Carries a service type as a value, so the generic make lambda below can take the type as
		// an ordinary argument and recover it with decltype.
		template <typename T>
		struct template_tag
		{
			using type = T;
		};

		// ROS names a node's logger after its fully qualified name, with dots: "/ns/talker" -> "ns.talker".
		std::string logger_name(const std::string& fully_qualified_name)
		{
			// Precondition: the name is non-empty, since substr(1) throws std::out_of_range on an
			// empty string.
			std::string name = fully_qualified_name.substr(1);
			std::replace(name.begin(), name.end(), '/', '.');
			return name;
		}
	}

	Context::SharedPtr NodeOptions::context() const
	{
		// Options without a context of their own fall back to the process-wide default context.
		return context_ ? context_ : contexts::get_global_default_context();
	}

	Node::Node(const std::string& node_name, const NodeOptions& options) : Node(node_name, "", options) {}

	Node::Node(const std::string& node_name, const std::string& namespace_, const NodeOptions& options)
	: options_(options),
	  node_base_(std::make_shared<node_interfaces::NodeBaseInterface>(node_name, namespace_, options.context())),
	  logger_(rclcpp::get_logger(logger_name(node_base_->get_fully_qualified_name()))),
	  clock_(std::make_shared<Clock>(RCL_ROS_TIME))
	{
		// The publisher exists only when requested; without it the event sink below stays empty.
		if (options.start_parameter_event_publisher())
		{
			rmw_qos_profile_t profile = rmw_qos_profile_parameter_events;
			// An absolute name, so every node's events go to the same topic whatever the node's
			// namespace.
			events_publisher_ = create_publisher<rcl_interfaces::msg::ParameterEvent>(
				"/parameter_events", QoS(QoSInitialization::from_rmw(profile), profile));
		}
		detail::NodeParameters::EventSink sink;
		// The sink and the services hold what they use: an executor may still be running a
		// parameter service of this node while the node is being destroyed.
		if (events_publisher_)
			sink = [publisher = events_publisher_, clock = clock_, name = std::string(get_fully_qualified_name())](
					   rcl_interfaces::msg::ParameterEvent& event) {
				// The node name was copied into the lambda, so the sink never reads the Node
				// itself.
				event.node = name;
				// Stamped at publish time from the node's clock, which the lambda holds by
				// shared_ptr.
				event.stamp = clock->now();
				publisher->publish(event);
			};
		// Built after the sink because the store takes it by move; overrides and both declaration
		// flags come straight from the options.
		parameters_ = std::make_shared<detail::NodeParameters>(options.parameter_overrides(),
			options.allow_undeclared_parameters(), options.automatically_declare_parameters_from_overrides(),
			std::move(sink));
		// Every ROS 2 node has this one, declared by its time source.
		if (!parameters_->has_parameter("use_sim_time"))
			parameters_->declare_parameter("use_sim_time", ParameterValue(false), ParameterDescriptor(), false);
		// Services are made last, after use_sim_time exists, so no request can reach a store
		// without it.
		if (options.start_parameter_services())
			create_parameter_services();
	}

	// Defaulted; the parameter services keep the store alive through their own copies of
	// parameters_ even after the Node is gone.
	Node::~Node() = default;

	void Node::create_parameter_services()
	{
		namespace srv = rcl_interfaces::srv;
		// Each service name is the node's fully qualified name, a slash and the service's name,
		// e.g. "/ns/talker/get_parameters".
		const std::string prefix = std::string(get_fully_qualified_name()) + "/";
		// A local copy for the callbacks to capture by value, so they hold the store without
		// capturing this.
		std::shared_ptr<detail::NodeParameters> parameters = parameters_;
		// Registers the service as a waitable of the node base and keeps a reference in
		// parameter_services_ for the Node's lifetime.
		auto add = [&](auto service) {
			node_base_->add_waitable(service);
			parameter_services_.push_back(std::move(service));
		};
		// type_tag only names S; the callback is wrapped in AnyServiceCallback<S>, and every
		// service uses the parameters QoS profile.
		auto make = [&](auto type_tag, const char* name, auto callback) {
			using S = typename decltype(type_tag)::type;
			AnyServiceCallback<S> any;
			any.set(std::move(callback));
			add(std::make_shared<Service<S>>(*node_base_, prefix + name, std::move(any), rmw_qos_profile_parameters));
		};
		// Failures are only logged at debug level on the "rclcpp" logger; the response is still
		// sent with whatever it holds.
		auto debug = [](const char* what, const std::exception& ex) {
			RCLCPP_DEBUG(rclcpp::get_logger("rclcpp"), "%s: %s", what, ex.what());
		};
		make(template_tag<srv::GetParameters>(), "get_parameters",
			[parameters, debug](const std::shared_ptr<srv::GetParameters::Request> request,
				std::shared_ptr<srv::GetParameters::Response> response) {
				try
				{
					// An undeclared name throws inside get_parameters before any value is
					// appended, so such a response goes back with an empty values list.
					for (const auto& parameter : parameters->get_parameters(request->names))
						response->values.push_back(parameter.get_value_message());
				}
				catch (const exceptions::ParameterNotDeclaredException& ex)
				{
					debug("Failed to get parameters", ex);
				}
			});
		make(template_tag<srv::GetParameterTypes>(), "get_parameter_types",
			[parameters, debug](const std::shared_ptr<srv::GetParameterTypes::Request> request,
				std::shared_ptr<srv::GetParameterTypes::Response> response) {
				try
				{
					// Assigned only on success, so an undeclared name leaves types empty.
					response->types = parameters->get_parameter_types(request->names);
				}
				catch (const exceptions::ParameterNotDeclaredException& ex)
				{
					debug("Failed to get parameter types", ex);
				}
			});
		make(template_tag<srv::SetParameters>(), "set_parameters",
			[parameters, debug](const std::shared_ptr<srv::SetParameters::Request> request,
				std::shared_ptr<srv::SetParameters::Response> response) {
				// One by one, as upstream: each gets its own result.
				for (const auto& message : request->parameters)
				{
					try
					{
						// Each parameter is set atomically on its own, so one failure does not
						// undo the others, and results keep the request's order.
						response->results.push_back(
							parameters->set_parameters_atomically({Parameter::from_parameter_msg(message)}));
					}
					catch (const exceptions::ParameterNotDeclaredException& ex)
					{
						debug("Failed to set parameter", ex);
						// An undeclared name becomes a failed result instead of ending the loop,
						// keeping one result per requested parameter.
						rcl_interfaces::msg::SetParametersResult result;
						result.successful = false;
						result.reason = ex.what();
						response->results.push_back(result);
					}
				}
			});
		make(template_tag<srv::SetParametersAtomically>(), "set_parameters_atomically",
			[parameters, debug](const std::shared_ptr<srv::SetParametersAtomically::Request> request,
				std::shared_ptr<srv::SetParametersAtomically::Response> response) {
				std::vector<Parameter> list;
				// Conversion runs outside the try, so only ParameterNotDeclaredException from the
				// set itself becomes a failed result.
				for (const auto& message : request->parameters)
					list.push_back(Parameter::from_parameter_msg(message));
				try
				{
					// All or nothing: one undeclared name fails the whole request, with the fixed
					// reason below.
					response->result = parameters->set_parameters_atomically(list);
				}
				catch (const exceptions::ParameterNotDeclaredException& ex)
				{
					debug("Failed to set parameters atomically", ex);
					response->result.successful = false;
					response->result.reason = "One or more parameters were not declared before setting";
				}
			});
		make(template_tag<srv::DescribeParameters>(), "describe_parameters",
			[parameters, debug](const std::shared_ptr<srv::DescribeParameters::Request> request,
				std::shared_ptr<srv::DescribeParameters::Response> response) {
				try
				{
					// On an undeclared name, descriptors stays empty rather than partly filled.
					response->descriptors = parameters->describe_parameters(request->names);
				}
				catch (const exceptions::ParameterNotDeclaredException& ex)
				{
					debug("Failed to describe parameters", ex);
				}
			});
		make(template_tag<srv::ListParameters>(), "list_parameters",
			[parameters](const std::shared_ptr<srv::ListParameters::Request> request,
				std::shared_ptr<srv::ListParameters::Response> response) {
				// Nothing is caught here, so this callback takes no debug lambda.
				response->result = parameters->list_parameters(request->prefixes, request->depth);
			});
	}

	const ParameterValue& Node::declare_parameter(const std::string& name, const ParameterValue& default_value,
		const ParameterDescriptor& parameter_descriptor, bool ignore_override)
	{
		return parameters_->declare_parameter(name, default_value, parameter_descriptor, ignore_override);
	}

	const ParameterValue& Node::declare_parameter(const std::string& name, ParameterType type,
		const ParameterDescriptor& parameter_descriptor, bool ignore_override)
	{
		return parameters_->declare_parameter(name, type, parameter_descriptor, ignore_override);
	}

	void Node::undeclare_parameter(const std::string& name)
	{
		parameters_->undeclare_parameter(name);
	}

	bool Node::has_parameter(const std::string& name) const
	{
		return parameters_->has_parameter(name);
	}

	rcl_interfaces::msg::SetParametersResult Node::set_parameter(const Parameter& parameter)
	{
		// A single parameter goes through the atomic path and yields one result.
		return parameters_->set_parameters_atomically({parameter});
	}

	std::vector<rcl_interfaces::msg::SetParametersResult> Node::set_parameters(const std::vector<Parameter>& parameters)
	{
		// Unlike set_parameter, this returns one result per parameter, as the store's
		// set_parameters gives them.
		return parameters_->set_parameters(parameters);
	}

	rcl_interfaces::msg::SetParametersResult Node::set_parameters_atomically(const std::vector<Parameter>& parameters)
	{
		return parameters_->set_parameters_atomically(parameters);
	}

	Parameter Node::get_parameter(const std::string& name) const
	{
		return parameters_->get_parameter(name);
	}

	bool Node::get_parameter(const std::string& name, Parameter& parameter) const
	{
		return parameters_->get_parameter(name, parameter);
	}

	std::vector<Parameter> Node::get_parameters(const std::vector<std::string>& names) const
	{
		return parameters_->get_parameters(names);
	}

	bool Node::get_parameters_by_prefix(const std::string& prefix, std::map<std::string, Parameter>& parameters) const
	{
		return parameters_->get_parameters_by_prefix(prefix, parameters);
	}

	Node::ParameterDescriptor Node::describe_parameter(const std::string& name) const
	{
		// Asked for one name, exactly one descriptor is expected: an empty result means not
		// declared, and more than one is an error.
		auto result = parameters_->describe_parameters({name});
		if (result.empty())
			throw exceptions::ParameterNotDeclaredException(name);
		if (result.size() > 1)
			throw std::runtime_error("number of described parameters unexpectedly more than one");
		return result.front();
	}

	std::vector<Node::ParameterDescriptor> Node::describe_parameters(const std::vector<std::string>& names) const
	{
		return parameters_->describe_parameters(names);
	}

	std::vector<uint8_t> Node::get_parameter_types(const std::vector<std::string>& names) const
	{
		return parameters_->get_parameter_types(names);
	}

	rcl_interfaces::msg::ListParametersResult Node::list_parameters(const std::vector<std::string>& prefixes,
		uint64_t depth) const
	{
		return parameters_->list_parameters(prefixes, depth);
	}

	Node::OnSetParametersCallbackHandle::SharedPtr Node::add_on_set_parameters_callback(
		OnParametersSetCallbackType callback)
	{
		return parameters_->add_on_set_parameters_callback(std::move(callback));
	}

	void Node::remove_on_set_parameters_callback(const OnSetParametersCallbackHandle* const handler)
	{
		parameters_->remove_on_set_parameters_callback(handler);
	}

	std::string Node::resolve_topic(const std::string& topic_name, const rclcpp::QoS& qos) const
	{
		// Names that bypass ROS conventions go to DDS as they are.
		if (qos.avoid_ros_namespace_conventions())
			return topic_name;
		// false selects topic naming rules; resolve_service passes true for service rules.
		return node_base_->resolve_topic_or_service_name(topic_name, false);
	}

	std::string Node::resolve_service(const std::string& service_name, const rmw_qos_profile_t& qos) const
	{
		if (qos.avoid_ros_namespace_conventions)
			return service_name;
		return node_base_->resolve_topic_or_service_name(service_name, true);
	}

	std::map<std::string, std::vector<std::string>> Node::get_topic_names_and_types() const
	{
		return node_base_->get_participant()->graph().topic_names_and_types();
	}

	std::map<std::string, std::vector<std::string>> Node::get_service_names_and_types() const
	{
		return node_base_->get_participant()->graph().service_names_and_types();
	}

	std::map<std::string, std::vector<std::string>> Node::get_service_names_and_types_by_node(
		const std::string& node_name, const std::string& namespace_) const
	{
		return node_base_->get_participant()->graph().service_names_and_types_by_node(node_name, namespace_);
	}

	std::vector<std::string> Node::get_node_names() const
	{
		return node_base_->get_participant()->graph().node_names();
	}

	size_t Node::count_publishers(const std::string& topic_name) const
	{
		// ROS topics live in DDS under an "rt" prefix on the resolved name, e.g. "/chatter"
		// becomes "rt/chatter". true counts writers.
		return node_base_->get_participant()->graph().count(
			"rt" + node_base_->resolve_topic_or_service_name(topic_name, false), true);
	}

	std::vector<TopicEndpointInfo> Node::get_publishers_info_by_topic(const std::string& topic_name, bool no_mangle) const
	{
		return endpoints_info_by_topic(topic_name, no_mangle, true);
	}

	std::vector<TopicEndpointInfo> Node::get_subscriptions_info_by_topic(const std::string& topic_name, bool no_mangle) const
	{
		return endpoints_info_by_topic(topic_name, no_mangle, false);
	}

	std::vector<TopicEndpointInfo> Node::endpoints_info_by_topic(const std::string& topic_name, bool no_mangle, bool writers) const
	{
		// With no_mangle, topic_name is used as the DDS name unchanged: no resolution and no "rt"
		// prefix.
		const std::string dds_topic =
			no_mangle ? topic_name : "rt" + node_base_->resolve_topic_or_service_name(topic_name, false);
		std::vector<TopicEndpointInfo> out;
		for (const auto& endpoint : node_base_->get_participant()->graph().endpoints(dds_topic, writers))
		{
			// The graph supplies only reliability and durability, so history is left unknown with
			// depth 0 and the other policies keep their QoS defaults.
			QoS qos(QoSInitialization(RMW_QOS_POLICY_HISTORY_UNKNOWN, 0));
			qos.reliability(endpoint.qos.reliability).durability(endpoint.qos.durability);
			// The endpoint type follows the writers flag: writers are publishers, readers are
			// subscriptions.
			out.emplace_back(endpoint.node_name, endpoint.node_namespace, endpoint.type,
				writers ? EndpointType::Publisher : EndpointType::Subscription, endpoint.gid, qos);
		}
		return out;
	}

	size_t Node::count_subscribers(const std::string& topic_name) const
	{
		// false counts readers, that is, the topic's subscriptions.
		return node_base_->get_participant()->graph().count(
			"rt" + node_base_->resolve_topic_or_service_name(topic_name, false), false);
	}
}
