#pragma once

// Wall timers run by executors. A tick that is late by more than a period is not repeated:
// the next call is scheduled on the period grid after now.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "rclcpp/context.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/waitable.hpp"

namespace rclcpp
{
	class TimerBase : public Waitable
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(TimerBase)

		/// Throws std::invalid_argument for a negative period.
		explicit TimerBase(std::chrono::nanoseconds period, Context::SharedPtr context = nullptr);
		~TimerBase() override = default;

		void cancel();
		bool is_canceled() const { return canceled_.load(); }
		/// Restarts the period from now and un-cancels the timer.
		void reset();
		std::chrono::nanoseconds time_until_trigger();
		std::chrono::nanoseconds get_period() const { return period_; }
		bool is_steady() const { return true; }

		bool is_ready() override;
		bool execute() override;
		std::optional<std::chrono::nanoseconds> time_until_ready() override;
		void set_node_wake(std::shared_ptr<detail::NodeWake> wake) override;

		virtual void execute_callback() = 0;

	private:
		std::chrono::nanoseconds period_;
		Context::WeakPtr context_;
		std::mutex mutex_;
		std::chrono::steady_clock::time_point next_call_;
		std::atomic_bool canceled_{false};
		/// Guarded by mutex_; a reset wakes the executor through it.
		std::shared_ptr<detail::NodeWake> wake_;
	};

	template <typename FunctorT>
	class GenericTimer : public TimerBase
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(GenericTimer)

		GenericTimer(std::chrono::nanoseconds period, FunctorT&& callback, Context::SharedPtr context = nullptr)
		: TimerBase(period, std::move(context)), callback_(std::forward<FunctorT>(callback))
		{
		}

		void execute_callback() override
		{
			if constexpr (std::is_invocable_v<FunctorT&, TimerBase&>)
				callback_(*this);
			else
				callback_();
		}

	private:
		FunctorT callback_;
	};

	template <typename FunctorT>
	class WallTimer : public GenericTimer<FunctorT>
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(WallTimer)
		using GenericTimer<FunctorT>::GenericTimer;
	};
}
