#pragma once

// The allocator that rcutils-style C structures carry, so that whoever frees them uses the
// same functions that allocated them.

#include <stdbool.h>
#include <stddef.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rcutils_allocator_s
{
	void* (*allocate)(size_t size, void* state);
	void (*deallocate)(void* pointer, void* state);
	void* (*reallocate)(void* pointer, size_t size, void* state);
	void* (*zero_allocate)(size_t number_of_elements, size_t size_of_element, void* state);
	void* state;
} rcutils_allocator_t;

static inline void* rcutils_default_allocate_(size_t size, void* state)
{
	(void)state;
	return malloc(size);
}

static inline void rcutils_default_deallocate_(void* pointer, void* state)
{
	(void)state;
	free(pointer);
}

static inline void* rcutils_default_reallocate_(void* pointer, size_t size, void* state)
{
	(void)state;
	return realloc(pointer, size);
}

static inline void* rcutils_default_zero_allocate_(size_t number_of_elements, size_t size_of_element, void* state)
{
	(void)state;
	return calloc(number_of_elements, size_of_element);
}

/// An allocator with every function null; not valid for use.
static inline rcutils_allocator_t rcutils_get_zero_initialized_allocator(void)
{
	rcutils_allocator_t allocator = {NULL, NULL, NULL, NULL, NULL};
	return allocator;
}

/// malloc, free, realloc and calloc.
static inline rcutils_allocator_t rcutils_get_default_allocator(void)
{
	rcutils_allocator_t allocator = {rcutils_default_allocate_, rcutils_default_deallocate_, rcutils_default_reallocate_,
		rcutils_default_zero_allocate_, NULL};
	return allocator;
}

/// True when every function of the allocator is set (the state may be null).
static inline bool rcutils_allocator_is_valid(const rcutils_allocator_t* allocator)
{
	return allocator && allocator->allocate && allocator->deallocate && allocator->reallocate && allocator->zero_allocate;
}

/// Like reallocate, but frees the original block when growing fails.
static inline void* rcutils_reallocf(void* pointer, size_t size, rcutils_allocator_t* allocator)
{
	if (!rcutils_allocator_is_valid(allocator))
		return NULL;
	void* grown = allocator->reallocate(pointer, size, allocator->state);
	if (!grown)
		allocator->deallocate(pointer, allocator->state);
	return grown;
}

#ifdef __cplusplus
}
#endif
