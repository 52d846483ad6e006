#pragma once

// The few rmw entry points callers use directly.

#include "rmw/qos_profiles.h"
#include "rmw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/// "cdr": the serialisation format of every payload this middleware produces.
const char* rmw_get_serialization_format(void);

/// "rmw_fastrtps_cpp": the implementation the layer stands in for.
const char* rmw_get_implementation_identifier(void);

#ifdef __cplusplus
}
#endif
