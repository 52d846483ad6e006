#pragma once

// Reads ROS 2 parameter files (YAML) into rcl_params_t. Failures return false or null and
// leave a message in the rcutils error state (rcutils_get_error_string, rcutils_reset_error).

#include <stdbool.h>
#include <stddef.h>

#include <rcl_yaml_param_parser/types.h>
#include <rcutils/allocator.h>

#ifdef __cplusplus
extern "C" {
#endif

/// An empty parameter structure that keeps `allocator`; null when the allocator is invalid or
/// memory is short.
rcl_params_t* rcl_yaml_node_struct_init(const rcutils_allocator_t allocator);

/// The same with room for `capacity` nodes before it grows.
rcl_params_t* rcl_yaml_node_struct_init_with_capacity(const rcutils_allocator_t allocator, size_t capacity);

/// A deep copy with the same allocator; null on failure.
rcl_params_t* rcl_yaml_node_struct_copy(const rcl_params_t* params_st);

/// Frees everything the structure holds and the structure itself; null is ignored.
void rcl_yaml_node_struct_fini(rcl_params_t* params_st);

/// Adds the parameters of the file to `params_st`. A parameter that is already there (from
/// earlier in the file or an earlier call) takes the new value. On failure `params_st` is left
/// as it was before the call and still has to be freed by the caller.
bool rcl_parse_yaml_file(const char* file_path, rcl_params_t* params_st);

/// The value of one parameter of one node, or null when there is none. The result points into
/// `params_st`.
rcl_variant_t* rcl_yaml_node_struct_get(const char* node_name, const char* param_name, rcl_params_t* params_st);

/// Writes the structure to stdout, one line per parameter, for debugging.
void rcl_yaml_node_struct_print(const rcl_params_t* const params_st);

#ifdef __cplusplus
}
#endif
