/*
 * Gives rcl the rcutils allocator type and default allocator under rcl names.
 */
#pragma once

#include "rcutils/allocator.h"

/* rcl code takes the same allocator struct, so one can be passed anywhere rcutils expects one. */
typedef rcutils_allocator_t rcl_allocator_t;

static inline rcl_allocator_t rcl_get_default_allocator(void)
{
	return rcutils_get_default_allocator();
}
