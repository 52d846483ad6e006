/*
 * Wraps another node's six parameter services in client objects. spin_node_until_future_complete
 * lends a node to an executor for one wait. AsyncParametersClient owns one Client per service and
 * turns each call into a shared_future. SyncParametersClient holds an AsyncParametersClient,
 * issues the same request through it, then blocks in spin until that future is ready, turning a
 * failed wait into an empty result or an exception. The node is added to the executor only for the
 * length of a wait and removed afterwards, so it must not already belong to another executor.
 */
#pragma once

// Clients of another node's parameter services (<remote node>/get_parameters, ...).
// AsyncParametersClient returns shared futures completed by whoever spins the local node;
// SyncParametersClient spins its executor with the local node until the answer arrives or
// its time limit passes. On a time limit, as upstream: get_parameters, describe_parameters,
// get_parameter_types and set_parameters return empty results; list_parameters and
// set_parameters_atomically throw std::runtime_error.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rcl_interfaces/msg/list_parameters_result.hpp>
#include <rcl_interfaces/msg/parameter_descriptor.hpp>
#include <rcl_interfaces/msg/set_parameters_result.hpp>
#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/get_parameter_types.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters_atomically.hpp>

#include "rclcpp/client.hpp"
#include "rclcpp/executor.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/parameter.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp
{
	namespace executors
	{
		/// Adds the node to the executor, spins until the future completes or the time is up,
		/// and takes the node out again.
		template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
		FutureReturnCode spin_node_until_future_complete(Executor& executor,
			node_interfaces::NodeBaseInterface::SharedPtr node_ptr, const FutureT& future,
			std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
		{
			// The node belongs to the executor only while this call runs; both the return path and
			// the exception path take it out again, so a later wait can add it once more.
			executor.add_node(node_ptr);
			try
			{
				auto code = executor.spin_until_future_complete(future, timeout);
				executor.remove_node(node_ptr);
				return code;
			}
			catch (...)
			{
				executor.remove_node(node_ptr);
				throw;
			}
		}
	}

	// Each request method sends through the matching member client and returns a shared_future, so
	// several holders can wait on or read the same answer; the optional callback is handed a
	// future of the same type.
	class AsyncParametersClient
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(AsyncParametersClient)

		/// An empty `remote_node_name` means the local node itself. Throws
		/// InvalidServiceNameError for a name that makes no valid service names.
		AsyncParametersClient(const Node::SharedPtr& node, const std::string& remote_node_name = "",
			const rmw_qos_profile_t& qos_profile = rmw_qos_profile_parameters,
			CallbackGroup::SharedPtr group = nullptr);
		AsyncParametersClient(Node* node, const std::string& remote_node_name = "",
			const rmw_qos_profile_t& qos_profile = rmw_qos_profile_parameters,
			CallbackGroup::SharedPtr group = nullptr);

		std::shared_future<std::vector<Parameter>> get_parameters(const std::vector<std::string>& names,
			std::function<void(std::shared_future<std::vector<Parameter>>)> callback = nullptr);
		std::shared_future<std::vector<rcl_interfaces::msg::ParameterDescriptor>> describe_parameters(
			const std::vector<std::string>& names,
			std::function<void(std::shared_future<std::vector<rcl_interfaces::msg::ParameterDescriptor>>)> callback =
				nullptr);
		std::shared_future<std::vector<ParameterType>> get_parameter_types(const std::vector<std::string>& names,
			std::function<void(std::shared_future<std::vector<ParameterType>>)> callback = nullptr);
		std::shared_future<std::vector<rcl_interfaces::msg::SetParametersResult>> set_parameters(
			const std::vector<Parameter>& parameters,
			std::function<void(std::shared_future<std::vector<rcl_interfaces::msg::SetParametersResult>>)> callback =
				nullptr);
		std::shared_future<rcl_interfaces::msg::SetParametersResult> set_parameters_atomically(
			const std::vector<Parameter>& parameters,
			std::function<void(std::shared_future<rcl_interfaces::msg::SetParametersResult>)> callback = nullptr);
		std::shared_future<rcl_interfaces::msg::ListParametersResult> list_parameters(
			const std::vector<std::string>& prefixes, uint64_t depth,
			std::function<void(std::shared_future<rcl_interfaces::msg::ListParametersResult>)> callback = nullptr);

		/// True when all six services are available.
		bool service_is_ready() const;

		/// Waits for all six services, the time limit shared among them (negative: without limit).
		template <typename RepT = int64_t, typename RatioT = std::milli>
		bool wait_for_service(std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			// Everything is cast to nanoseconds first: the default of -1 ms becomes -1000000 ns,
			// which is still negative, so it still means waiting without limit.
			return wait_for_service_nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
		}

		const std::string& get_remote_node_name() const { return remote_node_name_; }

	protected:
		bool wait_for_service_nanoseconds(std::chrono::nanoseconds timeout);

	private:
		void create_clients(Node& node, const rmw_qos_profile_t& qos_profile, CallbackGroup::SharedPtr group);

		std::string remote_node_name_;
		// One client per service; service_is_ready and wait_for_service cover all six together.
		Client<rcl_interfaces::srv::GetParameters>::SharedPtr get_parameters_client_;
		Client<rcl_interfaces::srv::GetParameterTypes>::SharedPtr get_parameter_types_client_;
		Client<rcl_interfaces::srv::SetParameters>::SharedPtr set_parameters_client_;
		Client<rcl_interfaces::srv::SetParametersAtomically>::SharedPtr set_parameters_atomically_client_;
		Client<rcl_interfaces::srv::ListParameters>::SharedPtr list_parameters_client_;
		Client<rcl_interfaces::srv::DescribeParameters>::SharedPtr describe_parameters_client_;
	};

	// Every call forwards to the async client and then blocks in spin on the returned future.
	class SyncParametersClient
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(SyncParametersClient)

		/// With an executor of its own.
		explicit SyncParametersClient(Node::SharedPtr node, const std::string& remote_node_name = "",
			const rmw_qos_profile_t& qos_profile = rmw_qos_profile_parameters);
		/// Spins `executor` with the node while waiting; the node must not be in another executor.
		SyncParametersClient(Executor::SharedPtr executor, Node::SharedPtr node,
			const std::string& remote_node_name = "", const rmw_qos_profile_t& qos_profile = rmw_qos_profile_parameters);

		template <typename RepT = int64_t, typename RatioT = std::milli>
		std::vector<Parameter> get_parameters(const std::vector<std::string>& parameter_names,
			std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			// The third argument is what comes back when the wait fails, here an empty vector, so
			// a timeout looks the same as an empty answer.
			return wait(async_parameters_client_->get_parameters(parameter_names), timeout, std::vector<Parameter>());
		}

		/// Through list_parameters with depth 1, so it throws where that throws.
		bool has_parameter(const std::string& parameter_name);

		/// The remote value, or `default_value` when it has none or did not answer in time.
		template <typename T>
		T get_parameter(const std::string& parameter_name, const T& default_value)
		{
			// The lambda captures default_value by reference; it runs inside get_parameter_impl
			// before this call returns, so the reference is still live.
			return get_parameter_impl<T>(parameter_name, [&default_value]() -> T { return default_value; });
		}

		/// Throws std::runtime_error("Parameter not set") when it has no value.
		template <typename T>
		T get_parameter(const std::string& parameter_name)
		{
			// The lambda's return type is T, yet it always throws, so no value of T has to be made
			// up for the missing case.
			return get_parameter_impl<T>(parameter_name, []() -> T { throw std::runtime_error("Parameter not set"); });
		}

		template <typename RepT = int64_t, typename RatioT = std::milli>
		std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
			const std::vector<std::string>& parameter_names,
			std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			return wait(async_parameters_client_->describe_parameters(parameter_names), timeout,
				std::vector<rcl_interfaces::msg::ParameterDescriptor>());
		}

		template <typename RepT = int64_t, typename RatioT = std::milli>
		std::vector<ParameterType> get_parameter_types(const std::vector<std::string>& parameter_names,
			std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			return wait(async_parameters_client_->get_parameter_types(parameter_names), timeout,
				std::vector<ParameterType>());
		}

		template <typename RepT = int64_t, typename RatioT = std::milli>
		std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(const std::vector<Parameter>& parameters,
			std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			return wait(async_parameters_client_->set_parameters(parameters), timeout,
				std::vector<rcl_interfaces::msg::SetParametersResult>());
		}

		template <typename RepT = int64_t, typename RatioT = std::milli>
		rcl_interfaces::msg::SetParametersResult set_parameters_atomically(const std::vector<Parameter>& parameters,
			std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			// A single SetParametersResult has no empty form, so a failed wait throws instead of
			// returning a placeholder.
			auto future = async_parameters_client_->set_parameters_atomically(parameters);
			if (spin(future, timeout))
				return future.get();
			throw std::runtime_error("Unable to get result of set parameters service call.");
		}

		template <typename RepT = int64_t, typename RatioT = std::milli>
		rcl_interfaces::msg::ListParametersResult list_parameters(const std::vector<std::string>& parameter_prefixes,
			uint64_t depth, std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			// Follows the same pattern as set_parameters_atomically: success returns the result
			// and anything else throws.
			auto future = async_parameters_client_->list_parameters(parameter_prefixes, depth);
			if (spin(future, timeout))
				return future.get();
			throw std::runtime_error("Unable to get result of list parameters service call.");
		}

		// Asks the async client, so it is true only when all six services are available.
		bool service_is_ready() const { return async_parameters_client_->service_is_ready(); }

		template <typename RepT = int64_t, typename RatioT = std::milli>
		bool wait_for_service(std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			// Forwards the duration unchanged; the async client does the nanosecond cast.
			return async_parameters_client_->wait_for_service(timeout);
		}

	private:
		// True only for FutureReturnCode::SUCCESS; any other code from the executor, such as a
		// timeout, counts as failure.
		template <typename FutureT, typename RepT, typename RatioT>
		bool spin(const FutureT& future, std::chrono::duration<RepT, RatioT> timeout)
		{
			// The timeout is cast to nanoseconds here, so the helper is always instantiated with
			// nanoseconds whatever unit the caller used.
			return executors::spin_node_until_future_complete(*executor_, node_->get_node_base_interface(), future,
					   std::chrono::duration_cast<std::chrono::nanoseconds>(timeout)) == FutureReturnCode::SUCCESS;
		}

		// Takes the future by value; a shared_future copy refers to the same shared state.
		template <typename ResultT, typename RepT, typename RatioT>
		ResultT wait(std::shared_future<ResultT> future, std::chrono::duration<RepT, RatioT> timeout, ResultT empty)
		{
			// future.get() rethrows any exception stored in the future instead of returning.
			if (spin(future, timeout))
				return future.get();
			return empty;
		}

		// Sends a one-name get_parameters with the default timeout. Suppose the remote answers
		// with one entry of type PARAMETER_NOT_SET, or the wait fails and the vector is empty.
		// Either way not_found decides, returning the default or throwing.
		template <typename T>
		T get_parameter_impl(const std::string& parameter_name, const std::function<T()>& not_found)
		{
			auto values = get_parameters({parameter_name});
			if (values.size() != 1 || values[0].get_type() == PARAMETER_NOT_SET)
				return not_found();
			// A value of another type makes get_value<T> throw InvalidParameterTypeException
			// naming the parameter, rather than falling back to not_found.
			return static_cast<T>(values[0].get_value<T>());
		}

		// These are held by shared pointer, so the executor and node stay alive for as long as
		// this client can spin them.
		Executor::SharedPtr executor_;
		Node::SharedPtr node_;
		AsyncParametersClient::SharedPtr async_parameters_client_;
	};
}
