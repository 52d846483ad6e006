#pragma once

// Parameters read from ROS 2 parameter files (rcl_yaml_param_parser) as rclcpp::Parameters.

#include <string>
#include <unordered_map>
#include <vector>

#include <rcl_yaml_param_parser/types.h>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{
	/// Parameters by fully qualified node name (always with a leading "/").
	using ParameterMap = std::unordered_map<std::string, std::vector<Parameter>>;

	/// Throws exceptions::InvalidParametersException for null pointers and for a parameter
	/// without a value (an empty sequence in the file). With `node_fqn`, only the entries
	/// whose node name (or wildcard: "/*" one level, "/**" any levels) matches it.
	ParameterMap parameter_map_from(const rcl_params_t* const c_params, const char* node_fqn = nullptr);

	/// Throws exceptions::InvalidParametersException when no member is set.
	ParameterValue parameter_value_from(const rcl_variant_t* const c_value);

	/// Parses the file; throws exceptions::RCLError with the parser's message when it cannot.
	ParameterMap parameter_map_from_yaml_file(const std::string& yaml_filename, const char* node_fqn = nullptr);

	/// The parameters of the entries matching `node_name` (all entries when null), in order.
	std::vector<Parameter> parameters_from_map(const ParameterMap& parameter_map, const char* node_name = nullptr);
}
