#pragma once

// The thread-local error state of rcutils: a C function that fails records a message with the
// source location, and its caller reads it back with rcutils_get_error_string() and clears it
// with rcutils_reset_error(). Implemented in the shared library rcutils_error_handling so that
// every library of the process sees one state per thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <rcutils/allocator.h>
#include <rcutils/types/rcutils_ret.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RCUTILS_ERROR_MESSAGE_MAX_LENGTH 1024
#define RCUTILS_ERROR_STATE_MESSAGE_MAX_LENGTH 768
#define RCUTILS_ERROR_STATE_LINE_NUMBER_STR_MAX_LENGTH 20
/// ", at " and ":" between message, file and line.
#define RCUTILS_ERROR_FORMATTING_CHARACTERS 6
#define RCUTILS_ERROR_STATE_FILE_MAX_LENGTH                                                                           \
	(RCUTILS_ERROR_MESSAGE_MAX_LENGTH - RCUTILS_ERROR_STATE_MESSAGE_MAX_LENGTH -                                      \
		RCUTILS_ERROR_STATE_LINE_NUMBER_STR_MAX_LENGTH - RCUTILS_ERROR_FORMATTING_CHARACTERS - 1)

/// "message, at file:line", or "error not set".
typedef struct rcutils_error_string_s
{
	char str[RCUTILS_ERROR_MESSAGE_MAX_LENGTH];
} rcutils_error_string_t;

typedef struct rcutils_error_state_s
{
	char message[RCUTILS_ERROR_STATE_MESSAGE_MAX_LENGTH];
	char file[RCUTILS_ERROR_STATE_FILE_MAX_LENGTH];
	uint64_t line_number;
} rcutils_error_state_t;

/// Nothing to prepare here (thread-local storage needs no allocator); always RCUTILS_RET_OK
/// for a valid allocator, RCUTILS_RET_INVALID_ARGUMENT otherwise.
rcutils_ret_t rcutils_initialize_error_handling_thread_local_storage(rcutils_allocator_t allocator);

/// Records an error for the calling thread; texts longer than the buffers are cut. Replacing an
/// error that was never reset prints a warning to stderr, as upstream does.
void rcutils_set_error_state(const char* error_string, const char* file, size_t line_number);

bool rcutils_error_is_set(void);

/// The calling thread's error state, or null when none is set.
const rcutils_error_state_t* rcutils_get_error_state(void);

rcutils_error_string_t rcutils_get_error_string(void);

void rcutils_reset_error(void);

#define RCUTILS_SAFE_FWRITE_TO_STDERR(msg)                                                                            \
	do                                                                                                                \
	{                                                                                                                 \
		fwrite(msg, sizeof(char), strlen(msg), stderr);                                                              \
	} while (0)

#define RCUTILS_SET_ERROR_MSG(msg)                                                                                    \
	do                                                                                                                \
	{                                                                                                                 \
		rcutils_set_error_state(msg, __FILE__, __LINE__);                                                             \
	} while (0)

#define RCUTILS_SET_ERROR_MSG_WITH_FORMAT_STRING(format_string, ...)                                                  \
	do                                                                                                                \
	{                                                                                                                 \
		char rcutils_error_output_msg_[RCUTILS_ERROR_MESSAGE_MAX_LENGTH];                                             \
		int rcutils_error_ret_ = snprintf(rcutils_error_output_msg_, sizeof(rcutils_error_output_msg_), format_string, \
			__VA_ARGS__);                                                                                             \
		if (rcutils_error_ret_ < 0)                                                                                   \
			RCUTILS_SET_ERROR_MSG("Failed to call snprintf for error message formatting");                            \
		else                                                                                                          \
			RCUTILS_SET_ERROR_MSG(rcutils_error_output_msg_);                                                         \
	} while (0)

#define RCUTILS_CHECK_FOR_NULL_WITH_MSG(value, msg, error_statement)                                                  \
	do                                                                                                                \
	{                                                                                                                 \
		if (NULL == (value))                                                                                          \
		{                                                                                                             \
			RCUTILS_SET_ERROR_MSG(msg);                                                                               \
			error_statement;                                                                                          \
		}                                                                                                             \
	} while (0)

#define RCUTILS_CHECK_ARGUMENT_FOR_NULL(argument, error_return_type)                                                  \
	RCUTILS_CHECK_FOR_NULL_WITH_MSG(argument, #argument " argument is null", return error_return_type)

#define RCUTILS_CHECK_ALLOCATOR_WITH_MSG(allocator, msg, fail_statement)                                              \
	do                                                                                                                \
	{                                                                                                                 \
		if (!rcutils_allocator_is_valid(allocator))                                                                   \
		{                                                                                                             \
			RCUTILS_SET_ERROR_MSG(msg);                                                                               \
			fail_statement;                                                                                           \
		}                                                                                                             \
	} while (0)

#ifdef __cplusplus
}
#endif
