#pragma once

// Logger levels and console output as rcutils has them. Levels are hierarchical: a logger
// "a.b" without a level of its own uses the level of "a", then the default level.
// Levels may be set before the client library is initialised and are kept across it.

#include <stdarg.h>
#include <stdbool.h>

#include "rcutils/types/rcutils_ret.h"

#ifdef __cplusplus
extern "C" {
#endif

enum RCUTILS_LOG_SEVERITY
{
	RCUTILS_LOG_SEVERITY_UNSET = 0,
	RCUTILS_LOG_SEVERITY_DEBUG = 10,
	RCUTILS_LOG_SEVERITY_INFO = 20,
	RCUTILS_LOG_SEVERITY_WARN = 30,
	RCUTILS_LOG_SEVERITY_ERROR = 40,
	RCUTILS_LOG_SEVERITY_FATAL = 50,
};

#define RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL RCUTILS_LOG_SEVERITY_INFO

/// Sets the level of one logger; the empty name sets the default level. Fails with
/// RCUTILS_RET_INVALID_ARGUMENT for a null name or a level that is not one of the severities.
rcutils_ret_t rcutils_logging_set_logger_level(const char* name, int level);

/// The level set for exactly this logger: RCUTILS_LOG_SEVERITY_UNSET when none was set,
/// -1 for a null name. The empty name gives the default level.
int rcutils_logging_get_logger_level(const char* name);

/// The level that applies to this logger after walking up its ancestors.
int rcutils_logging_get_logger_effective_level(const char* name);

int rcutils_logging_get_default_logger_level(void);
void rcutils_logging_set_default_logger_level(int level);

/// True when a message of `severity` from logger `name` would be output.
bool rcutils_logging_logger_is_enabled_for(const char* name, int severity);

/// Writes one line "[SEVERITY] [sec.nsec] [name]: message" to stderr when enabled.
void rcutils_log(const char* name, int severity, const char* format, ...)
	__attribute__((format(printf, 3, 4)));
void rcutils_vlog(const char* name, int severity, const char* format, va_list args);

/// Receives every line that is output; null restores the console. For tests and hosts
/// that route ROS log lines elsewhere.
typedef void (*rcutils_logging_output_handler_t)(const char* name, int severity, long long timestamp_ns,
	const char* message);
void rcutils_logging_set_output_handler(rcutils_logging_output_handler_t handler);

/// "DEBUG", "INFO", ... for a severity; null for anything else.
const char* rcutils_logging_severity_name(int severity);

#ifdef __cplusplus
}
#endif
