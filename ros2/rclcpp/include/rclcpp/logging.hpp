/*
 * Each macro checks that its first argument is an rclcpp::Logger and drops output for a dummy
 * logger. It then asks rcutils whether the severity is enabled for the name, and only after that
 * formats and emits. The once and throttle variants keep a static atomic per expansion site, so
 * each call site has its own state, shared by all threads.
 */
#pragma once

// RCLCPP_<SEVERITY>(logger, format, ...) with printf formatting, plus the _STREAM, _ONCE,
// _EXPRESSION and _THROTTLE variants. Output goes through rcutils (stderr by default, in
// the ROS format "[INFO] [<sec>.<nsec>] [logger]: msg").

#include <atomic>
#include <sstream>
#include <string>
#include <type_traits>

#include "rclcpp/logger.hpp"
#include "rcutils/logging.h"

namespace rclcpp
{
	// Declared only, so the throttle helpers can take a clock by reference without this header
	// including clock.hpp.
	class Clock;
	namespace detail
	{
		inline const char* logger_name(const Logger& logger)
		{
			return logger.get_name();
		}

		/// Milliseconds on the clock, for the throttled macros.
		long long throttle_now_ms(Clock& clock);
		long long throttle_now_ms(const Clock& clock);

		// last holds -1 until the first log, so the first call is always due. With a period of
		// 1000, last 5000 and now 5400, the gap of 400 is under 1000 and the call is suppressed.
		// At 6000 the compare-exchange moves last to 6000, and if two threads race, only the one
		// whose exchange succeeds logs.
		inline bool throttle_due(std::atomic<long long>& last, long long now_ms, long long period_ms)
		{
			long long previous = last.load();
			if (previous != -1 && now_ms - previous < period_ms)
				return false;
			return last.compare_exchange_strong(previous, now_ms);
		}
	}
}

// The format arguments sit inside the rcutils_log call, so they are evaluated only when the logger
// has a name and the severity is enabled.
#define RCLCPP_LOG_IMPL_(severity, logger, ...) \
	do \
	{ \
		static_assert(std::is_same<std::remove_cv_t<std::remove_reference_t<decltype(logger)>>, ::rclcpp::Logger>::value, \
			"First argument to logging macros must be an rclcpp::Logger"); \
		const ::rclcpp::Logger& rclcpp_logger_ = (logger); /* keeps a temporary logger alive */ \
		const char* rclcpp_log_name_ = ::rclcpp::detail::logger_name(rclcpp_logger_); \
		if (rclcpp_log_name_ && rcutils_logging_logger_is_enabled_for(rclcpp_log_name_, severity)) \
			rcutils_log(rclcpp_log_name_, severity, __VA_ARGS__); \
	} while (0)

// The stream expression runs only when enabled, and the built text goes through "%s", so a percent
// sign in it prints as written.
#define RCLCPP_LOG_STREAM_IMPL_(severity, logger, stream_arg) \
	do \
	{ \
		const ::rclcpp::Logger& rclcpp_logger_ = (logger); \
		const char* rclcpp_log_name_ = ::rclcpp::detail::logger_name(rclcpp_logger_); \
		if (rclcpp_log_name_ && rcutils_logging_logger_is_enabled_for(rclcpp_log_name_, severity)) \
		{ \
			std::stringstream rclcpp_stream_ss_; \
			rclcpp_stream_ss_ << stream_arg; \
			rcutils_log(rclcpp_log_name_, severity, "%s", rclcpp_stream_ss_.str().c_str()); \
		} \
	} while (0)

// The flag flips on the first reach even when the severity is disabled at that moment, so a later
// enabled reach of the same site prints nothing.
#define RCLCPP_LOG_ONCE_IMPL_(severity, logger, ...) \
	do \
	{ \
		static std::atomic<bool> rclcpp_logged_once_{false}; \
		if (!rclcpp_logged_once_.exchange(true)) \
			RCLCPP_LOG_IMPL_(severity, logger, __VA_ARGS__); \
	} while (0)

// The clock is read and the timer advanced before the severity check, so a disabled level still
// uses up the period.
#define RCLCPP_LOG_THROTTLE_IMPL_(severity, logger, clock, duration_ms, ...) \
	do \
	{ \
		static std::atomic<long long> rclcpp_last_log_ms_{-1}; \
		if (::rclcpp::detail::throttle_due(rclcpp_last_log_ms_, ::rclcpp::detail::throttle_now_ms(clock), \
				static_cast<long long>(duration_ms))) \
			RCLCPP_LOG_IMPL_(severity, logger, __VA_ARGS__); \
	} while (0)

#define RCLCPP_DEBUG(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, __VA_ARGS__)

#define RCLCPP_DEBUG_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, s)
#define RCLCPP_INFO_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, s)
#define RCLCPP_WARN_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, s)
#define RCLCPP_ERROR_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, s)
#define RCLCPP_FATAL_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, s)

#define RCLCPP_DEBUG_ONCE(logger, ...) RCLCPP_LOG_ONCE_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, __VA_ARGS__)
#define RCLCPP_INFO_ONCE(logger, ...) RCLCPP_LOG_ONCE_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, __VA_ARGS__)
#define RCLCPP_WARN_ONCE(logger, ...) RCLCPP_LOG_ONCE_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, __VA_ARGS__)
#define RCLCPP_ERROR_ONCE(logger, ...) RCLCPP_LOG_ONCE_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, __VA_ARGS__)

// expr is evaluated on every reach, before the severity check.
#define RCLCPP_DEBUG_EXPRESSION(logger, expr, ...) \
	do { if (expr) RCLCPP_DEBUG(logger, __VA_ARGS__); } while (0)
#define RCLCPP_INFO_EXPRESSION(logger, expr, ...) \
	do { if (expr) RCLCPP_INFO(logger, __VA_ARGS__); } while (0)
#define RCLCPP_WARN_EXPRESSION(logger, expr, ...) \
	do { if (expr) RCLCPP_WARN(logger, __VA_ARGS__); } while (0)

#define RCLCPP_DEBUG_THROTTLE(logger, clock, ms, ...) \
	RCLCPP_LOG_THROTTLE_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, clock, ms, __VA_ARGS__)
#define RCLCPP_INFO_THROTTLE(logger, clock, ms, ...) \
	RCLCPP_LOG_THROTTLE_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, clock, ms, __VA_ARGS__)
#define RCLCPP_WARN_THROTTLE(logger, clock, ms, ...) \
	RCLCPP_LOG_THROTTLE_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, clock, ms, __VA_ARGS__)
#define RCLCPP_ERROR_THROTTLE(logger, clock, ms, ...) \
	RCLCPP_LOG_THROTTLE_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, clock, ms, __VA_ARGS__)
