/*
 * Gives a node client-side access to another node's parameter services. AsyncParametersClient
 * creates one service client per parameter service under the remote node's name. Each request
 * method fills a request and sends it through a shared helper. That helper returns a shared
 * future, completed once the reply arrives and is converted to the result type. Readiness checks
 * and waiting cover all six clients, and SyncParametersClient pairs an executor with a node and
 * wraps an AsyncParametersClient.
 */
#include "rclcpp/parameter_client.hpp"

#include <algorithm>

namespace rclcpp
{
	namespace srv = rcl_interfaces::srv;

	// Delegates to the raw-pointer constructor, so the same null check and client setup apply.
	AsyncParametersClient::AsyncParametersClient(const Node::SharedPtr& node, const std::string& remote_node_name,
		const rmw_qos_profile_t& qos_profile, CallbackGroup::SharedPtr group)
	: AsyncParametersClient(node.get(), remote_node_name, qos_profile, std::move(group))
	{
	}

	AsyncParametersClient::AsyncParametersClient(Node* node, const std::string& remote_node_name,
		const rmw_qos_profile_t& qos_profile, CallbackGroup::SharedPtr group)
	{
		if (!node)
			throw std::invalid_argument("node must not be null");
		// An empty remote name targets the node's own services, such as "/ns/talker".
		remote_node_name_ = remote_node_name.empty() ? node->get_fully_qualified_name() : remote_node_name;
		create_clients(*node, qos_profile, std::move(group));
	}

	void AsyncParametersClient::create_clients(Node& node, const rmw_qos_profile_t& qos, CallbackGroup::SharedPtr group)
	{
		// Service names take the form "<remote>/<service>", such as "/ns/talker/get_parameters".
		// All six clients share the same QoS and callback group, and a null group is passed on
		// unchanged.
		const std::string prefix = remote_node_name_ + "/";
		get_parameters_client_ = node.create_client<srv::GetParameters>(prefix + "get_parameters", qos, group);
		get_parameter_types_client_ =
			node.create_client<srv::GetParameterTypes>(prefix + "get_parameter_types", qos, group);
		set_parameters_client_ = node.create_client<srv::SetParameters>(prefix + "set_parameters", qos, group);
		set_parameters_atomically_client_ =
			node.create_client<srv::SetParametersAtomically>(prefix + "set_parameters_atomically", qos, group);
		list_parameters_client_ = node.create_client<srv::ListParameters>(prefix + "list_parameters", qos, group);
		describe_parameters_client_ =
			node.create_client<srv::DescribeParameters>(prefix + "describe_parameters", qos, group);
	}

	namespace
	{
		/// Sends `request` on `client`; the reply is turned into the result by `convert`, which
		/// completes the returned future on the spinning thread, then `callback` runs.
		template <typename ServiceT, typename ResultT, typename ConvertT>
		std::shared_future<ResultT> call(Client<ServiceT>& client, std::shared_ptr<typename ServiceT::Request> request,
			ConvertT convert, std::function<void(std::shared_future<ResultT>)> callback)
		{
			// The promise is shared so the reply lambda, which the client keeps, can still set it
			// after this function returns.
			auto promise = std::make_shared<std::promise<ResultT>>();
			auto future = promise->get_future().share();
			client.async_send_request(request,
				[request, promise, future, convert, callback](typename Client<ServiceT>::SharedFuture reply) {
					// Conversion runs before callback, so the future handed to callback is already
					// ready. If convert throws, the promise stays unset and callback does not run.
					promise->set_value(convert(*request, *reply.get()));
					if (callback)
						callback(future);
				});
			return future;
		}

		std::vector<rcl_interfaces::msg::Parameter> to_messages(const std::vector<Parameter>& parameters)
		{
			std::vector<rcl_interfaces::msg::Parameter> out;
			out.reserve(parameters.size());
			for (const auto& parameter : parameters)
				out.push_back(parameter.to_parameter_msg());
			return out;
		}
	}

	std::shared_future<std::vector<Parameter>> AsyncParametersClient::get_parameters(
		const std::vector<std::string>& names, std::function<void(std::shared_future<std::vector<Parameter>>)> callback)
	{
		auto request = std::make_shared<srv::GetParameters::Request>();
		request->names = names;
		return call<srv::GetParameters, std::vector<Parameter>>(*get_parameters_client_, request,
			[](const srv::GetParameters::Request& sent, const srv::GetParameters::Response& reply) {
				// Values answer the names in order; a peer sending more values than names asked
				// for gets the extra ones ignored.
				std::vector<Parameter> parameters;
				// Example: asking for {a, b, c} and receiving two values yields parameters a and
				// b, and c is dropped rather than padded.
				size_t count = std::min(sent.names.size(), reply.values.size());
				for (size_t i = 0; i < count; ++i)
					parameters.emplace_back(sent.names[i], ParameterValue(reply.values[i]));
				return parameters;
			},
			std::move(callback));
	}

	std::shared_future<std::vector<rcl_interfaces::msg::ParameterDescriptor>> AsyncParametersClient::describe_parameters(
		const std::vector<std::string>& names,
		std::function<void(std::shared_future<std::vector<rcl_interfaces::msg::ParameterDescriptor>>)> callback)
	{
		auto request = std::make_shared<srv::DescribeParameters::Request>();
		request->names = names;
		return call<srv::DescribeParameters, std::vector<rcl_interfaces::msg::ParameterDescriptor>>(
			*describe_parameters_client_, request,
			[](const srv::DescribeParameters::Request&, const srv::DescribeParameters::Response& reply) {
				return reply.descriptors;
			},
			std::move(callback));
	}

	std::shared_future<std::vector<ParameterType>> AsyncParametersClient::get_parameter_types(
		const std::vector<std::string>& names,
		std::function<void(std::shared_future<std::vector<ParameterType>>)> callback)
	{
		auto request = std::make_shared<srv::GetParameterTypes::Request>();
		request->names = names;
		return call<srv::GetParameterTypes, std::vector<ParameterType>>(*get_parameter_types_client_, request,
			[](const srv::GetParameterTypes::Request&, const srv::GetParameterTypes::Response& reply) {
				std::vector<ParameterType> types;
				for (uint8_t type : reply.types)
					types.push_back(static_cast<ParameterType>(type));
				return types;
			},
			std::move(callback));
	}

	std::shared_future<std::vector<rcl_interfaces::msg::SetParametersResult>> AsyncParametersClient::set_parameters(
		const std::vector<Parameter>& parameters,
		std::function<void(std::shared_future<std::vector<rcl_interfaces::msg::SetParametersResult>>)> callback)
	{
		auto request = std::make_shared<srv::SetParameters::Request>();
		// Parameters are converted to messages before sending, keeping their order.
		request->parameters = to_messages(parameters);
		return call<srv::SetParameters, std::vector<rcl_interfaces::msg::SetParametersResult>>(*set_parameters_client_,
			request,
			[](const srv::SetParameters::Request&, const srv::SetParameters::Response& reply) {
				return reply.results;
			},
			std::move(callback));
	}

	std::shared_future<rcl_interfaces::msg::SetParametersResult> AsyncParametersClient::set_parameters_atomically(
		const std::vector<Parameter>& parameters,
		std::function<void(std::shared_future<rcl_interfaces::msg::SetParametersResult>)> callback)
	{
		auto request = std::make_shared<srv::SetParametersAtomically::Request>();
		request->parameters = to_messages(parameters);
		return call<srv::SetParametersAtomically, rcl_interfaces::msg::SetParametersResult>(
			*set_parameters_atomically_client_, request,
			[](const srv::SetParametersAtomically::Request&, const srv::SetParametersAtomically::Response& reply) {
				return reply.result;
			},
			std::move(callback));
	}

	std::shared_future<rcl_interfaces::msg::ListParametersResult> AsyncParametersClient::list_parameters(
		const std::vector<std::string>& prefixes, uint64_t depth,
		std::function<void(std::shared_future<rcl_interfaces::msg::ListParametersResult>)> callback)
	{
		auto request = std::make_shared<srv::ListParameters::Request>();
		request->prefixes = prefixes;
		request->depth = depth;
		return call<srv::ListParameters, rcl_interfaces::msg::ListParametersResult>(*list_parameters_client_, request,
			[](const srv::ListParameters::Request&, const srv::ListParameters::Response& reply) {
				return reply.result;
			},
			std::move(callback));
	}

	bool AsyncParametersClient::service_is_ready() const
	{
		// This is true only when all six services are ready, and evaluation stops at the first one
		// that is not.
		return get_parameters_client_->service_is_ready() && get_parameter_types_client_->service_is_ready() &&
			set_parameters_client_->service_is_ready() && set_parameters_atomically_client_->service_is_ready() &&
			list_parameters_client_->service_is_ready() && describe_parameters_client_->service_is_ready();
	}

	bool AsyncParametersClient::wait_for_service_nanoseconds(std::chrono::nanoseconds timeout)
	{
		// All six clients are checked in this order, and each gets what is left of the one
		// timeout.
		const std::vector<ClientBase*> clients = {get_parameters_client_.get(), get_parameter_types_client_.get(),
			set_parameters_client_.get(), list_parameters_client_.get(), describe_parameters_client_.get(),
			set_parameters_atomically_client_.get()};
		for (ClientBase* client : clients)
		{
			auto start = std::chrono::steady_clock::now();
			// Returns false as soon as one service is not available in time, and later clients are
			// not waited on.
			if (!client->wait_for_service(timeout))
				return false;
			// A non-positive timeout is passed unchanged to every client, keeping whatever meaning
			// wait_for_service gives it. A positive one shrinks by the time each wait took and is
			// floored at zero. Example: with 1 s in total and a first wait of 300 ms, the second
			// client gets 700 ms.
			if (timeout > std::chrono::nanoseconds(0))
			{
				timeout -= std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
				if (timeout < std::chrono::nanoseconds(0))
					timeout = std::chrono::nanoseconds(0);
			}
		}
		return true;
	}

	// Uses a new single-threaded executor of its own.
	SyncParametersClient::SyncParametersClient(Node::SharedPtr node, const std::string& remote_node_name,
		const rmw_qos_profile_t& qos_profile)
	: SyncParametersClient(std::make_shared<executors::SingleThreadedExecutor>(), std::move(node), remote_node_name,
		  qos_profile)
	{
	}

	SyncParametersClient::SyncParametersClient(Executor::SharedPtr executor, Node::SharedPtr node,
		const std::string& remote_node_name, const rmw_qos_profile_t& qos_profile)
	: executor_(std::move(executor)), node_(std::move(node))
	{
		if (!executor_ || !node_)
			throw std::invalid_argument("executor and node must not be null");
		// Built only after the null check, so the async constructor never receives a null node.
		async_parameters_client_ = std::make_shared<AsyncParametersClient>(node_, remote_node_name, qos_profile);
	}

	bool SyncParametersClient::has_parameter(const std::string& parameter_name)
	{
		// Lists with the name as a prefix and depth 1, and any returned name counts as a match.
		// The result depends on the remote side filtering by prefix.
		auto result = list_parameters({parameter_name}, 1);
		return !result.names.empty();
	}
}
