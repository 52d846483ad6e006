#pragma once

// An array of C strings owned through an rcutils allocator.

#include <stddef.h>

#include <rcutils/allocator.h>
#include <rcutils/types/rcutils_ret.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rcutils_string_array_s
{
	size_t size;
	char** data;
	rcutils_allocator_t allocator;
} rcutils_string_array_t;

/// An empty array: no data, size 0, no allocator.
static inline rcutils_string_array_t rcutils_get_zero_initialized_string_array(void)
{
	rcutils_string_array_t array = {0, NULL, {NULL, NULL, NULL, NULL, NULL}};
	return array;
}

/// Allocates `size` null string slots with `allocator`, which the array keeps for fini.
static inline rcutils_ret_t rcutils_string_array_init(rcutils_string_array_t* string_array, size_t size,
	const rcutils_allocator_t* allocator)
{
	if (!string_array || !rcutils_allocator_is_valid(allocator))
		return RCUTILS_RET_INVALID_ARGUMENT;
	string_array->size = size;
	string_array->data = NULL;
	string_array->allocator = *allocator;
	if (size == 0)
		return RCUTILS_RET_OK;
	string_array->data = (char**)allocator->zero_allocate(size, sizeof(char*), allocator->state);
	if (!string_array->data)
	{
		string_array->size = 0;
		return RCUTILS_RET_BAD_ALLOC;
	}
	return RCUTILS_RET_OK;
}

/// Frees every string and the slots; leaves the array empty.
static inline rcutils_ret_t rcutils_string_array_fini(rcutils_string_array_t* string_array)
{
	if (!string_array)
		return RCUTILS_RET_INVALID_ARGUMENT;
	if (!string_array->data)
	{
		string_array->size = 0;
		return RCUTILS_RET_OK;
	}
	if (!rcutils_allocator_is_valid(&string_array->allocator))
		return RCUTILS_RET_INVALID_ARGUMENT;
	for (size_t i = 0; i < string_array->size; ++i)
		string_array->allocator.deallocate(string_array->data[i], string_array->allocator.state);
	string_array->allocator.deallocate(string_array->data, string_array->allocator.state);
	string_array->data = NULL;
	string_array->size = 0;
	return RCUTILS_RET_OK;
}

#ifdef __cplusplus
}
#endif
