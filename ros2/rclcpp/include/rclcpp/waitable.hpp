#pragma once

// Anything an executor runs: subscriptions, timers, services and clients. Middleware threads
// never run user code; they only mark an entity ready and wake the executor its node is in,
// which then calls execute() on its spinning thread.

#include <chrono>
#include <memory>
#include <optional>

#include "rclcpp/detail/executor_wake.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{
	class Waitable
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(Waitable)
		virtual ~Waitable() = default;

		/// Cheap check whether execute() may find work.
		virtual bool is_ready() = 0;
		/// Does one unit of work (one message, one timer tick) on the calling thread; false
		/// when there was nothing to do after all.
		virtual bool execute() = 0;
		/// For entities that become ready at a time rather than on an event: how long until then.
		virtual std::optional<std::chrono::nanoseconds> time_until_ready() { return std::nullopt; }
		/// Called when a node takes the entity in: for entities that get work from calls
		/// rather than from the middleware (a timer reset), `wake` reaches the node's executor.
		virtual void set_node_wake(std::shared_ptr<detail::NodeWake> wake) { (void)wake; }
	};

	namespace detail
	{
		/// Wakes every executor of the process (shutdown); an entity's work wakes only its
		/// node's executor, through the node's NodeWake.
		void notify_executors();
	}
}
