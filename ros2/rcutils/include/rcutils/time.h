#pragma once

#include <stdint.h>

/// Nanoseconds since the epoch (or since a clock's own start), as rcutils counts time.
typedef int64_t rcutils_time_point_value_t;
/// A span of time in nanoseconds.
typedef int64_t rcutils_duration_value_t;
