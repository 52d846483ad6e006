// The rcutils error state (<rcutils/error_handling.h>): one per thread, in this shared library
// so that the library that sets an error and the one that reads it share it.

#include <rcutils/error_handling.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace
{
	thread_local rcutils_error_state_t t_state;
	thread_local bool t_isSet = false;

	// Copies at most size - 1 bytes and always terminates.
	void copyTruncated(char* destination, size_t size, const char* source)
	{
		if (!source)
			source = "";
		size_t length = strnlen(source, size - 1);
		memcpy(destination, source, length);
		destination[length] = '\0';
	}
}

extern "C" {

rcutils_ret_t rcutils_initialize_error_handling_thread_local_storage(rcutils_allocator_t allocator)
{
	return rcutils_allocator_is_valid(&allocator) ? RCUTILS_RET_OK : RCUTILS_RET_INVALID_ARGUMENT;
}

void rcutils_set_error_state(const char* error_string, const char* file, size_t line_number)
{
	if (!error_string)
		error_string = "";
	if (t_isSet && strncmp(t_state.message, error_string, sizeof(t_state.message) - 1) != 0)
	{
		// A caller forgot to reset a handled error; upstream warns about the lost message too.
		fprintf(stderr,
			"rcutils_set_error_state(): overwriting the unhandled error '%s' with '%s'; rcutils_reset_error() should be "
			"called after an error is handled\n",
			t_state.message, error_string);
	}
	copyTruncated(t_state.message, sizeof(t_state.message), error_string);
	copyTruncated(t_state.file, sizeof(t_state.file), file);
	t_state.line_number = line_number;
	t_isSet = true;
}

bool rcutils_error_is_set(void)
{
	return t_isSet;
}

const rcutils_error_state_t* rcutils_get_error_state(void)
{
	return t_isSet ? &t_state : nullptr;
}

rcutils_error_string_t rcutils_get_error_string(void)
{
	rcutils_error_string_t result;
	if (!t_isSet)
		copyTruncated(result.str, sizeof(result.str), "error not set");
	else
		snprintf(result.str, sizeof(result.str), "%s, at %s:%" PRIu64, t_state.message, t_state.file, t_state.line_number);
	return result;
}

void rcutils_reset_error(void)
{
	t_state.message[0] = '\0';
	t_state.file[0] = '\0';
	t_state.line_number = 0;
	t_isSet = false;
}

} // extern "C"
