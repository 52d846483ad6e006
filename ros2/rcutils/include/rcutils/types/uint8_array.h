#pragma once

// A byte buffer as rcutils defines it; serialised messages and bag payloads travel in it.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rcutils_uint8_array_s
{
	uint8_t* buffer;
	size_t buffer_length;
	size_t buffer_capacity;
} rcutils_uint8_array_t;

/// An empty array (null buffer, zero length and capacity).
static inline rcutils_uint8_array_t rcutils_get_zero_initialized_uint8_array(void)
{
	rcutils_uint8_array_t array = {NULL, 0, 0};
	return array;
}

/// Allocates `capacity` bytes; returns 0 on success, 1 when memory is short.
static inline int rcutils_uint8_array_init(rcutils_uint8_array_t* array, size_t capacity)
{
	array->buffer_length = 0;
	array->buffer_capacity = 0;
	array->buffer = capacity ? (uint8_t*)malloc(capacity) : NULL;
	if (capacity && !array->buffer)
		return 1;
	array->buffer_capacity = capacity;
	return 0;
}

/// Grows or shrinks the buffer, keeping its contents; returns 0 on success.
static inline int rcutils_uint8_array_resize(rcutils_uint8_array_t* array, size_t new_capacity)
{
	uint8_t* grown = (uint8_t*)realloc(array->buffer, new_capacity ? new_capacity : 1);
	if (!grown)
		return 1;
	array->buffer = grown;
	array->buffer_capacity = new_capacity;
	if (array->buffer_length > new_capacity)
		array->buffer_length = new_capacity;
	return 0;
}

/// Frees the buffer and leaves the array empty; returns 0.
static inline int rcutils_uint8_array_fini(rcutils_uint8_array_t* array)
{
	free(array->buffer);
	array->buffer = NULL;
	array->buffer_length = 0;
	array->buffer_capacity = 0;
	return 0;
}

#ifdef __cplusplus
}
#endif
