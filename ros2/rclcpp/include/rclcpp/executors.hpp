/*
 * Free helpers that spin a node or an executor until a future is ready, returning SUCCESS, TIMEOUT
 * or INTERRUPTED as the executor's own loop decides.
 */
#pragma once

#include <chrono>
#include <memory>

#include "rclcpp/executor.hpp"
#include "rclcpp/node.hpp"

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
			// Adding first means that a node already held by another executor makes this throw
			// before any spinning.
			executor.add_node(node_ptr);
			try
			{
				auto code = executor.spin_until_future_complete(future, timeout);
				executor.remove_node(node_ptr);
				return code;
			}
			catch (...)
			{
				// The node is taken out on the exception path too, so a throwing spin does not
				// leave it attached to the caller's executor; the exception is then rethrown
				// unchanged.
				executor.remove_node(node_ptr);
				throw;
			}
		}
	}

	void spin_some(node_interfaces::NodeBaseInterface::SharedPtr node_ptr);
	void spin_some(Node::SharedPtr node_ptr);
	void spin(node_interfaces::NodeBaseInterface::SharedPtr node_ptr);
	void spin(Node::SharedPtr node_ptr);

	template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
	FutureReturnCode spin_until_future_complete(Node::SharedPtr node_ptr, const FutureT& future,
		std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
	{
		// A fresh executor on the global default context, built for this call only; the node's own
		// context is not consulted.
		executors::SingleThreadedExecutor executor;
		executor.add_node(node_ptr);
		auto code = executor.spin_until_future_complete(future, timeout);
		executor.remove_node(node_ptr);
		return code;
	}

	template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
	FutureReturnCode spin_until_future_complete(Executor& executor, const FutureT& future,
		std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
	{
		return executor.spin_until_future_complete(future, timeout);
	}
}
