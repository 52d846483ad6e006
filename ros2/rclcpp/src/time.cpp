/*
 * Duration and Time each hold a signed 64-bit nanosecond count; Time also carries a clock type.
 * Additions and subtractions go through checked helpers that throw std::overflow_error or
 * std::underflow_error instead of wrapping. Comparing two Times, or subtracting one from another,
 * requires the same clock type and throws otherwise. Conversions to the sec/nanosec message types
 * split the count with floor division, so nanosec always lands in 0..999999999. Clock reads the
 * steady clock for RCL_STEADY_TIME and the system clock for the other accepted types. Its sleeps
 * run in slices of at most 10 ms so they can end early when the default context stops being valid.
 */
#include "rclcpp/time.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{
	namespace
	{
		constexpr int64_t kNsPerS = 1000000000LL;

		// __builtin_add_overflow is a GCC/Clang builtin. Adding a positive value can only overflow
		// upward, so the sign of b picks the exception: INT64_MAX + 1 throws overflow_error, while
		// INT64_MIN + (-1) throws underflow_error.
		int64_t checked_add(int64_t a, int64_t b)
		{
			int64_t out = 0;
			if (__builtin_add_overflow(a, b, &out))
			{
				if (b > 0)
					throw std::overflow_error("addition leads to int64_t overflow");
				throw std::underflow_error("addition leads to int64_t underflow");
			}
			return out;
		}

		// Subtracting a negative value can only overflow upward, so b < 0 means overflow and
		// anything else means underflow.
		int64_t checked_sub(int64_t a, int64_t b)
		{
			int64_t out = 0;
			if (__builtin_sub_overflow(a, b, &out))
			{
				if (b < 0)
					throw std::overflow_error("time subtraction leads to int64_t overflow");
				throw std::underflow_error("time subtraction leads to int64_t underflow");
			}
			return out;
		}

		// For example, a clock-type mismatch while comparing gives the message "can't compare
		// times with different time sources [1 != 2]".
		void require_same_clock(const Time& a, const Time& b, const char* what)
		{
			if (a.get_clock_type() != b.get_clock_type())
				throw std::runtime_error(std::string("can't ") + what + " times with different time sources [" +
					std::to_string(a.get_clock_type()) + " != " + std::to_string(b.get_clock_type()) + "]");
		}
	}

	// Duration

	Duration::Duration(int32_t seconds, uint32_t nanoseconds)
	: nanoseconds_(static_cast<int64_t>(seconds) * kNsPerS + static_cast<int64_t>(nanoseconds))
	{
	}

	// There is no range check here; any int64 value, including negatives, is stored as given.
	Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds)
	{
		Duration d;
		d.nanoseconds_ = nanoseconds;
		return d;
	}

	Duration Duration::from_seconds(double seconds)
	{
		// The value is rounded to the nearest nanosecond, so 1.5 gives 1500000000 ns. Each bound
		// is written as a negated comparison, so NaN fails both tests and throws, as do infinities
		// and values at or beyond about ±2^63.
		double ns = std::round(seconds * 1e9);
		if (!(ns < 9.2233720368547758e18) || !(ns > -9.2233720368547758e18))
			throw std::overflow_error("Duration::from_seconds: value out of the int64 nanosecond range");
		return from_nanoseconds(static_cast<int64_t>(ns));
	}

	Duration Duration::from_rmw_time(rmw_time_t duration)
	{
		// Any sec above INT64_MAX / 1e9, which is 9223372036, saturates to max() rather than
		// overflowing the multiplication.
		if (duration.sec > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / kNsPerS))
			return max();
		return from_nanoseconds(static_cast<int64_t>(duration.sec) * kNsPerS + static_cast<int64_t>(duration.nsec));
	}

	Duration Duration::max()
	{
		// INT32_MAX seconds plus 999999999 ns comes to 2147483647999999999 ns.
		return Duration(std::numeric_limits<int32_t>::max(), 999999999);
	}

	Duration Duration::operator+(const Duration& rhs) const
	{
		return from_nanoseconds(checked_add(nanoseconds_, rhs.nanoseconds_));
	}

	Duration& Duration::operator+=(const Duration& rhs)
	{
		return *this = *this + rhs;
	}

	Duration Duration::operator-(const Duration& rhs) const
	{
		return from_nanoseconds(checked_sub(nanoseconds_, rhs.nanoseconds_));
	}

	Duration& Duration::operator-=(const Duration& rhs)
	{
		return *this = *this - rhs;
	}

	Duration Duration::operator-() const
	{
		// INT64_MIN has no positive counterpart in int64, so it cannot be negated.
		if (nanoseconds_ == std::numeric_limits<int64_t>::min())
			throw std::overflow_error("negation leads to int64_t overflow");
		return from_nanoseconds(-nanoseconds_);
	}

	Duration Duration::operator*(double scale) const
	{
		// NaN and infinite scales are rejected before multiplying.
		if (!std::isfinite(scale))
			throw std::runtime_error("abnormal scale in rclcpp::Duration");
		// The product is formed in double and truncated toward zero by the cast. Counts above 2^53
		// ns lose low-order precision.
		double ns = static_cast<double>(nanoseconds_) * scale;
		if (!(ns < 9.2233720368547758e18) || !(ns > -9.2233720368547758e18))
			throw std::overflow_error("duration scaling leads to int64_t overflow");
		return from_nanoseconds(static_cast<int64_t>(ns));
	}

	Duration& Duration::operator*=(double scale)
	{
		return *this = *this * scale;
	}

	rmw_time_t Duration::to_rmw_time() const
	{
		// Both rmw_time_t fields are unsigned, so a negative duration cannot be represented and is
		// rejected.
		if (nanoseconds_ < 0)
			throw std::runtime_error("rmw_time_t cannot be negative");
		return rmw_time_t{static_cast<uint64_t>(nanoseconds_ / kNsPerS), static_cast<uint64_t>(nanoseconds_ % kNsPerS)};
	}

#ifdef RCLCPP_HAS_BUILTIN_INTERFACES
	Duration::Duration(const builtin_interfaces::msg::Duration& duration_msg)
	: Duration(duration_msg.sec, duration_msg.nanosec)
	{
	}

	Duration::operator builtin_interfaces::msg::Duration() const
	{
		builtin_interfaces::msg::Duration msg;
		int64_t sec = nanoseconds_ / kNsPerS;
		int64_t nsec = nanoseconds_ % kNsPerS;
		// Floor division keeps nanosec non-negative: -1.5 s is -1500000000 ns, which gives sec -1
		// and nsec -500000000, and this step turns it into sec -2 and nsec 500000000.
		if (nsec < 0)
		{
			sec -= 1;
			nsec += kNsPerS;
		}
		// Outside the message's range: saturate as upstream does.
		if (sec > std::numeric_limits<int32_t>::max())
		{
			msg.sec = std::numeric_limits<int32_t>::max();
			msg.nanosec = 999999999;
		}
		else if (sec < std::numeric_limits<int32_t>::min())
		{
			msg.sec = std::numeric_limits<int32_t>::min();
			msg.nanosec = 0;
		}
		else
		{
			msg.sec = static_cast<int32_t>(sec);
			msg.nanosec = static_cast<uint32_t>(nsec);
		}
		return msg;
	}

	Duration& Duration::operator=(const builtin_interfaces::msg::Duration& duration_msg)
	{
		return *this = Duration(duration_msg);
	}
#endif

	// Time

	Time::Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type) : clock_type_(clock_type)
	{
		// Only negative seconds are rejected. Nanoseconds are not range-checked, so (1,
		// 2000000000) stores 3 s.
		if (seconds < 0)
			throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
		nanoseconds_ = static_cast<int64_t>(seconds) * kNsPerS + static_cast<int64_t>(nanoseconds);
	}

	// This constructor stores any count as given, including negative ones.
	Time::Time(int64_t nanoseconds, rcl_clock_type_t clock_type) : nanoseconds_(nanoseconds), clock_type_(clock_type) {}

#ifdef RCLCPP_HAS_BUILTIN_INTERFACES
	Time::Time(const builtin_interfaces::msg::Time& time_msg, rcl_clock_type_t clock_type) : clock_type_(clock_type)
	{
		if (time_msg.sec < 0)
			throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
		nanoseconds_ = static_cast<int64_t>(time_msg.sec) * kNsPerS + static_cast<int64_t>(time_msg.nanosec);
	}

	Time::operator builtin_interfaces::msg::Time() const
	{
		builtin_interfaces::msg::Time msg;
		int64_t sec = nanoseconds_ / kNsPerS;
		int64_t nsec = nanoseconds_ % kNsPerS;
		// This uses the same floor split as Duration's conversion: -1 ns becomes sec -1 and
		// nanosec 999999999.
		if (nsec < 0)
		{
			sec -= 1;
			nsec += kNsPerS;
		}
		msg.sec = static_cast<int32_t>(sec);
		msg.nanosec = static_cast<uint32_t>(nsec);
		return msg;
	}

	Time& Time::operator=(const builtin_interfaces::msg::Time& time_msg)
	{
		return *this = Time(time_msg);
	}
#endif

	bool Time::operator==(const Time& rhs) const
	{
		// A clock mismatch throws rather than comparing unequal, and != throws as well, because it
		// is built on ==.
		require_same_clock(*this, rhs, "compare");
		return nanoseconds_ == rhs.nanoseconds_;
	}

	bool Time::operator!=(const Time& rhs) const
	{
		return !(*this == rhs);
	}

	bool Time::operator<(const Time& rhs) const
	{
		require_same_clock(*this, rhs, "compare");
		return nanoseconds_ < rhs.nanoseconds_;
	}

	bool Time::operator<=(const Time& rhs) const
	{
		require_same_clock(*this, rhs, "compare");
		return nanoseconds_ <= rhs.nanoseconds_;
	}

	bool Time::operator>=(const Time& rhs) const
	{
		require_same_clock(*this, rhs, "compare");
		return nanoseconds_ >= rhs.nanoseconds_;
	}

	bool Time::operator>(const Time& rhs) const
	{
		require_same_clock(*this, rhs, "compare");
		return nanoseconds_ > rhs.nanoseconds_;
	}

	Time Time::operator+(const Duration& rhs) const
	{
		// The result keeps this Time's clock type. A Duration carries no clock, so nothing is
		// checked.
		return Time(checked_add(nanoseconds_, rhs.nanoseconds()), clock_type_);
	}

	Duration Time::operator-(const Time& rhs) const
	{
		require_same_clock(*this, rhs, "subtract");
		// The result is signed, so an earlier time minus a later one gives a negative Duration.
		return Duration::from_nanoseconds(checked_sub(nanoseconds_, rhs.nanoseconds_));
	}

	Time Time::operator-(const Duration& rhs) const
	{
		return Time(checked_sub(nanoseconds_, rhs.nanoseconds()), clock_type_);
	}

	Time& Time::operator+=(const Duration& rhs)
	{
		return *this = *this + rhs;
	}

	Time& Time::operator-=(const Duration& rhs)
	{
		return *this = *this - rhs;
	}

	Time Time::max(rcl_clock_type_t clock_type)
	{
		return Time(std::numeric_limits<int32_t>::max(), 999999999, clock_type);
	}

	// This adds the Duration-first form, so lhs + rhs and rhs + lhs give the same result.
	Time operator+(const Duration& lhs, const Time& rhs)
	{
		return rhs + lhs;
	}

	// Clock

	Clock::Clock(rcl_clock_type_t clock_type) : clock_type_(clock_type)
	{
		// Only these three clock types are accepted; any other value throws at construction.
		if (clock_type != RCL_ROS_TIME && clock_type != RCL_SYSTEM_TIME && clock_type != RCL_STEADY_TIME)
			throw std::invalid_argument("clock type must be RCL_ROS_TIME, RCL_SYSTEM_TIME or RCL_STEADY_TIME");
	}

	Time Clock::now() const
	{
		int64_t ns = 0;
		// RCL_ROS_TIME and RCL_SYSTEM_TIME both read the system clock here.
		if (clock_type_ == RCL_STEADY_TIME)
			ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
				std::chrono::steady_clock::now().time_since_epoch()).count();
		else
			ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
				std::chrono::system_clock::now().time_since_epoch()).count();
		return Time(ns, clock_type_);
	}

	bool Clock::sleep_until(Time until)
	{
		// The target must use this clock's type, because the loop compares it with now().
		if (until.get_clock_type() != clock_type_)
			throw std::runtime_error("until's clock type does not match this clock's type");
		auto context = contexts::get_global_default_context();
		// If `until` has already passed, the loop never runs and the call returns true without
		// checking the context.
		while (now() < until)
		{
			if (!context->is_valid())
				return false;
			auto remaining = std::chrono::nanoseconds((until - now()).nanoseconds());
			// Sleeping at most 10 ms at a time means an invalidated context is noticed within
			// about one slice. If time ran past `until` since the loop test, remaining is zero or
			// negative, and sleep_for returns at once.
			std::this_thread::sleep_for(std::min(remaining, std::chrono::nanoseconds(std::chrono::milliseconds(10))));
		}
		return true;
	}

	bool Clock::sleep_for(Duration rel_time)
	{
		// now() carries this clock's type, so the clock check in sleep_until always passes for
		// this call.
		return sleep_until(now() + rel_time);
	}

	namespace detail
	{
		long long throttle_now_ms(Clock& clock)
		{
			// Whole milliseconds, truncated toward zero by integer division. The const overload
			// below computes the same value.
			return clock.now().nanoseconds() / 1000000LL;
		}

		long long throttle_now_ms(const Clock& clock)
		{
			return clock.now().nanoseconds() / 1000000LL;
		}
	}
}
