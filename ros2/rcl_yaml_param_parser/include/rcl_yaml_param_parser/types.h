#pragma once

// The parameters read from ROS 2 parameter files, as plain C structures. Every block is
// allocated with the allocator kept in rcl_params_t and freed by rcl_yaml_node_struct_fini.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <rcutils/allocator.h>
#include <rcutils/types/string_array.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rcl_bool_array_s
{
	bool* values;
	size_t size;
} rcl_bool_array_t;

typedef struct rcl_int64_array_s
{
	int64_t* values;
	size_t size;
} rcl_int64_array_t;

typedef struct rcl_double_array_s
{
	double* values;
	size_t size;
} rcl_double_array_t;

typedef struct rcl_byte_array_s
{
	uint8_t* values;
	size_t size;
} rcl_byte_array_t;

/// One parameter value: at most one member is set, the others are null. All null means the
/// parameter has no value (an empty sequence in the file).
typedef struct rcl_variant_s
{
	bool* bool_value;
	int64_t* integer_value;
	double* double_value;
	char* string_value;
	rcl_byte_array_t* byte_array_value;
	rcl_bool_array_t* bool_array_value;
	rcl_int64_array_t* integer_array_value;
	rcl_double_array_t* double_array_value;
	rcutils_string_array_t* string_array_value;
} rcl_variant_t;

/// The parameters of one node, in the order of their first appearance.
typedef struct rcl_node_params_s
{
	char** parameter_names;
	rcl_variant_t* parameter_values;
	size_t num_params;
	size_t capacity_params;
} rcl_node_params_t;

/// Parameters by node name ("/ns/node", "node", or the wildcards "/**", "/*" ... as written).
typedef struct rcl_params_s
{
	char** node_names;
	rcl_node_params_t* params;
	size_t num_nodes;
	size_t capacity_nodes;
	rcutils_allocator_t allocator;
} rcl_params_t;

#ifdef __cplusplus
}
#endif
