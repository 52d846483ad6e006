#pragma once

// Loop pacing: sleep() waits for the rest of the period. When the loop overran by more
// than a whole period, the next period starts now instead of trying to catch up.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "rclcpp/duration.hpp"

namespace rclcpp
{
	class RateBase
	{
	public:
		using SharedPtr = std::shared_ptr<RateBase>;
		virtual ~RateBase() = default;
		virtual bool sleep() = 0;
		virtual bool is_steady() const = 0;
		virtual void reset() = 0;
	};

	template <class ClockT = std::chrono::high_resolution_clock>
	class GenericRate : public RateBase
	{
	public:
		using SharedPtr = std::shared_ptr<GenericRate>;

		/// Throws std::invalid_argument for a rate that is not positive.
		explicit GenericRate(double rate)
		: GenericRate(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(check(rate))))
		{
		}
		explicit GenericRate(std::chrono::nanoseconds period) : period_(period), last_interval_(ClockT::now())
		{
			if (period_.count() <= 0)
				throw std::invalid_argument("period must be greater than 0");
		}

		bool sleep() override
		{
			auto now = ClockT::now();
			auto next_interval = last_interval_ + period_;
			// The clock jumped backwards: start over from now.
			if (now < last_interval_)
				next_interval = now + period_;
			auto time_to_sleep = next_interval - now;
			last_interval_ += period_;
			if (time_to_sleep <= decltype(time_to_sleep)::zero())
			{
				// Overran by more than a period: do not try to catch up.
				if (now > next_interval + period_)
					last_interval_ = now + period_;
				return false;
			}
			std::this_thread::sleep_for(time_to_sleep);
			return true;
		}

		bool is_steady() const override { return ClockT::is_steady; }
		void reset() override { last_interval_ = ClockT::now(); }
		std::chrono::nanoseconds period() const { return period_; }

	private:
		static double check(double rate)
		{
			if (!(rate > 0.0))
				throw std::invalid_argument("rate must be greater than 0");
			return 1.0 / rate;
		}

		std::chrono::nanoseconds period_;
		typename ClockT::time_point last_interval_;
	};

	using Rate = GenericRate<std::chrono::system_clock>;
	using WallRate = GenericRate<std::chrono::steady_clock>;
}
