#pragma once

// Building and growing rcl_params_t with its own allocator.

#include <rcl_yaml_param_parser/types.h>

#include "parameter_file_model.hpp"

namespace rcl_yaml_param_parser_impl
{
	/// Adds the file's nodes and parameters; a parameter already present takes the new value.
	/// Returns false when memory runs short; the structure then still holds valid data (some of
	/// the file's parameters may be missing) and can be freed as usual.
	bool mergeIntoParams(const ParameterFile& file, rcl_params_t& params);
}
