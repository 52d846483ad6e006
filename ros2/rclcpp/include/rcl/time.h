/*
 * Defines rcl's clock kinds, time value types and second/nanosecond conversion macros.
 */
#pragma once

#include "rcutils/time.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum rcl_clock_type_e
{
	/* Explicitly 0, so a zero-filled clock reads as uninitialized; the following kinds are 1, 2
	   and 3. */
	RCL_CLOCK_UNINITIALIZED = 0,
	RCL_ROS_TIME,
	RCL_SYSTEM_TIME,
	RCL_STEADY_TIME
} rcl_clock_type_t;

typedef rcutils_time_point_value_t rcl_time_point_value_t;
typedef rcutils_duration_value_t rcl_duration_value_t;

#define RCL_S_TO_NS(seconds) ((seconds) * (1000LL * 1000LL * 1000LL))
/* Integer division truncates: RCL_NS_TO_S(1500000000) gives 1. */
#define RCL_NS_TO_S(nanoseconds) ((nanoseconds) / (1000LL * 1000LL * 1000LL))

#ifdef __cplusplus
}
#endif
