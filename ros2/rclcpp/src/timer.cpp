/*
 * Keeps a periodic deadline on the steady clock. next_call_ starts one period after construction,
 * and is_ready and time_until_trigger compare it with now. execute moves the deadline forward by
 * whole periods and then calls execute_callback outside the lock. cancel only sets an atomic flag
 * that makes readiness and execute return false. reset restarts the deadline from now, clears the
 * flag and notifies the wake handle stored by set_node_wake. mutex_ guards next_call_ and wake_.
 */
#include "rclcpp/timer.hpp"

#include <stdexcept>

namespace rclcpp
{
	TimerBase::TimerBase(std::chrono::nanoseconds period, Context::SharedPtr context)
	: period_(period), context_(context), next_call_(std::chrono::steady_clock::now() + period)
	{
		// A zero period is allowed: such a timer is ready on every check.
		if (period.count() < 0)
			throw std::invalid_argument("timer period must not be negative");
	}

	void TimerBase::cancel()
	{
		canceled_.store(true);
	}

	void TimerBase::reset()
	{
		std::shared_ptr<detail::NodeWake> wake;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			next_call_ = std::chrono::steady_clock::now() + period_;
			wake = wake_;
		}
		canceled_.store(false);
		detail::notify(wake);
	}

	void TimerBase::set_node_wake(std::shared_ptr<detail::NodeWake> wake)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		wake_ = std::move(wake);
	}

	std::chrono::nanoseconds TimerBase::time_until_trigger()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return next_call_ - std::chrono::steady_clock::now();
	}

	bool TimerBase::is_ready()
	{
		if (canceled_.load())
			return false;
		std::lock_guard<std::mutex> lock(mutex_);
		return std::chrono::steady_clock::now() >= next_call_;
	}

	std::optional<std::chrono::nanoseconds> TimerBase::time_until_ready()
	{
		if (canceled_.load())
			return std::nullopt;
		return time_until_trigger();
	}

	bool TimerBase::execute()
	{
		if (canceled_.load())
			return false;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			auto now = std::chrono::steady_clock::now();
			if (now < next_call_)
				return false;
			next_call_ += period_;
			// Missed whole periods are skipped, keeping the grid.
			if (next_call_ <= now && period_.count() > 0)
			{
				// Example with period 10, old deadline 100 and now 135: after the add the deadline
				// is 110, missed = 25/10+1 = 3, so the new deadline is 140.
				auto missed = (now - next_call_) / period_ + 1;
				next_call_ += missed * period_;
			}
			else if (period_.count() == 0)
			{
				next_call_ = now;
			}
		}
		// Runs with mutex_ released, so the callback may call reset without deadlocking.
		execute_callback();
		return true;
	}
}
