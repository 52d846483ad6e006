/*
 * Keeps logger levels in one process-wide table guarded by a mutex, and writes enabled messages
 * either to an installed handler or to stderr. The getters and setters all go through that table.
 * The effective level is found by stripping trailing dot-separated parts of the name until a set
 * level turns up. rcutils_vlog checks that level, formats the message, stamps it with wall-clock
 * nanoseconds, and then either calls the handler or prints one line.
 */
#include "rcutils/logging.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
	struct LoggingState
	{
		std::mutex mutex;
		// Levels set per logger name. An entry may hold RCUTILS_LOG_SEVERITY_UNSET, which the
		// effective-level lookup treats as absent.
		std::map<std::string, int> levels;
		int default_level = RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL;
		rcutils_logging_output_handler_t handler = nullptr;
	};

	// Never destroyed: loggers may be used from static destructors of other libraries.
	LoggingState& state()
	{
		static auto* s = new LoggingState;
		return *s;
	}

	bool valid_level(int level)
	{
		return level == RCUTILS_LOG_SEVERITY_UNSET || level == RCUTILS_LOG_SEVERITY_DEBUG ||
			level == RCUTILS_LOG_SEVERITY_INFO || level == RCUTILS_LOG_SEVERITY_WARN ||
			level == RCUTILS_LOG_SEVERITY_ERROR || level == RCUTILS_LOG_SEVERITY_FATAL;
	}

	// Takes the name by value because it shortens it in place. For "a.b.c" it tries "a.b.c", then
	// "a.b", then "a", and falls back to the default level when none of them holds a level other
	// than UNSET. The caller must hold the mutex.
	int effective_level_locked(LoggingState& s, std::string name)
	{
		while (!name.empty())
		{
			auto it = s.levels.find(name);
			if (it != s.levels.end() && it->second != RCUTILS_LOG_SEVERITY_UNSET)
				return it->second;
			auto dot = name.rfind('.');
			if (dot == std::string::npos)
				break;
			name.resize(dot);
		}
		return s.default_level;
	}
}

extern "C" {

rcutils_ret_t rcutils_logging_set_logger_level(const char* name, int level)
{
	if (!name || !valid_level(level))
		return RCUTILS_RET_INVALID_ARGUMENT;
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	// Setting UNSET on the empty name restores RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL rather than
	// storing zero, so the default level is never UNSET.
	if (name[0] == '\0')
		s.default_level = level == RCUTILS_LOG_SEVERITY_UNSET ? RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL : level;
	else
		s.levels[name] = level;
	return RCUTILS_RET_OK;
}

int rcutils_logging_get_logger_level(const char* name)
{
	if (!name)
		return -1;
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	if (name[0] == '\0')
		return s.default_level;
	auto it = s.levels.find(name);
	return it == s.levels.end() ? RCUTILS_LOG_SEVERITY_UNSET : it->second;
}

int rcutils_logging_get_logger_effective_level(const char* name)
{
	if (!name)
		return -1;
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	return effective_level_locked(s, name);
}

int rcutils_logging_get_default_logger_level(void)
{
	return rcutils_logging_get_logger_level("");
}

void rcutils_logging_set_default_logger_level(int level)
{
	rcutils_logging_set_logger_level("", level);
}

// A null name is read as the empty name, so its effective level is the default level.
bool rcutils_logging_logger_is_enabled_for(const char* name, int severity)
{
	return severity >= rcutils_logging_get_logger_effective_level(name ? name : "");
}

const char* rcutils_logging_severity_name(int severity)
{
	switch (severity)
	{
	case RCUTILS_LOG_SEVERITY_DEBUG: return "DEBUG";
	case RCUTILS_LOG_SEVERITY_INFO: return "INFO";
	case RCUTILS_LOG_SEVERITY_WARN: return "WARN";
	case RCUTILS_LOG_SEVERITY_ERROR: return "ERROR";
	case RCUTILS_LOG_SEVERITY_FATAL: return "FATAL";
	default: return nullptr;
	}
}

void rcutils_logging_set_output_handler(rcutils_logging_output_handler_t handler)
{
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.handler = handler;
}

void rcutils_vlog(const char* name, int severity, const char* format, va_list args)
{
	const char* severity_name = rcutils_logging_severity_name(severity);
	if (!severity_name || !format)
		return;
	if (!name)
		name = "";
	if (!rcutils_logging_logger_is_enabled_for(name, severity))
		return;

	// vsnprintf consumes a va_list, so the sizing pass runs on a copy and leaves args intact for
	// the second, real formatting pass.
	va_list copy;
	va_copy(copy, args);
	int length = std::vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	if (length < 0)
		return;
	std::vector<char> message(static_cast<size_t>(length) + 1);
	std::vsnprintf(message.data(), message.size(), format, args);

	// For now = 1500000000123 the line shows [1500.000000123]: whole seconds, then the nanoseconds
	// padded to nine digits.
	long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
		std::chrono::system_clock::now().time_since_epoch()).count();
	// The handler is copied under the lock and called only after the lock is released, so a
	// handler that logs again does not block on the mutex.
	rcutils_logging_output_handler_t handler;
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		handler = s.handler;
	}
	if (handler)
	{
		handler(name, severity, now, message.data());
		return;
	}
	// One fprintf per line so that lines from different threads do not interleave.
	std::fprintf(stderr, "[%s] [%lld.%09lld] [%s]: %s\n", severity_name, now / 1000000000LL,
		now % 1000000000LL, name, message.data());
}

void rcutils_log(const char* name, int severity, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	rcutils_vlog(name, severity, format, args);
	va_end(args);
}

}
