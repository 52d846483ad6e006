#pragma once

// Anything an executor runs: subscriptions, timers, and later services and clients.
// Middleware threads never run user code; they only mark an entity ready and wake the
// executors, which then call execute() on their spinning thread.

#include <chrono>
#include <memory>
#include <optional>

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
	};

	namespace detail
	{
		/// Wakes every executor of the process; middleware listeners call it when data arrives.
		void notify_executors();
	}
}
