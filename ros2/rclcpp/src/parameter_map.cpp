/*
 * Turns parameters parsed by rcl's YAML parser into a ParameterMap keyed by fully qualified node
 * name. It can keep only the nodes whose name pattern matches a given node. Each node entry's C
 * arrays are null-checked, and each value is converted from the variant by checking its pointer
 * fields in a fixed order. Name patterns are split at "/" into levels and matched recursively,
 * with "*" and "**" as wildcards.
 */
#include "rclcpp/parameter_map.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <rcl_yaml_param_parser/parser.h>

#include "rcutils/error_handling.h"
#include "rmw/types.h"

namespace rclcpp
{
	namespace
	{
		// Empty levels are kept: "/a/b" gives {"", "a", "b"} and "" gives {""}, so a leading slash
		// is matched like any other level.
		std::vector<std::string> split_levels(const std::string& name)
		{
			std::vector<std::string> levels;
			size_t start = 0;
			while (start <= name.size())
			{
				size_t end = name.find('/', start);
				if (end == std::string::npos)
					end = name.size();
				levels.push_back(name.substr(start, end - start));
				start = end + 1;
			}
			return levels;
		}

		bool is_word(const std::string& level)
		{
			return !level.empty() && std::all_of(level.begin(), level.end(), [](char c) {
				return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
			});
		}

		bool levels_match(const std::vector<std::string>& pattern, size_t p, const std::vector<std::string>& name,
			size_t n)
		{
			if (p == pattern.size())
				return n == name.size();
			if (pattern[p] == "**")
			{
				// Any number of levels, none included.
				for (size_t k = n; k <= name.size(); ++k)
				{
					if (levels_match(pattern, p + 1, name, k))
						return true;
					if (k < name.size() && !is_word(name[k]))
						return false;
				}
				return false;
			}
			if (n == name.size())
				return false;
			// A "*" consumes exactly one level made of letters, digits or underscores, so it never
			// matches an empty level.
			if (pattern[p] == "*")
				return is_word(name[n]) && levels_match(pattern, p + 1, name, n + 1);
			return pattern[p] == name[n] && levels_match(pattern, p + 1, name, n + 1);
		}

		/// rcl's wildcards: "/*" is one name level, "/**" any number of them.
		bool node_matches(const std::string& pattern, const char* node_fqn)
		{
			return levels_match(split_levels(pattern), 0, split_levels(node_fqn), 0);
		}

		template <typename T, typename ArrayT>
		std::vector<T> to_vector(const ArrayT& array)
		{
			// A null pointer is accepted only for an empty array, which gives an empty vector.
			if (!array.values && array.size != 0)
				throw exceptions::InvalidParametersException("array values are NULL");
			return std::vector<T>(array.values, array.values + array.size);
		}
	}

	ParameterValue parameter_value_from(const rcl_variant_t* const c_value)
	{
		if (!c_value)
			throw exceptions::InvalidParametersException("Passed argument is NULL");
		// The first set pointer wins, in the order below, so a variant with several fields set
		// yields the earliest one. A variant with none set throws.
		if (c_value->bool_value)
			return ParameterValue(*c_value->bool_value);
		if (c_value->integer_value)
			return ParameterValue(*c_value->integer_value);
		if (c_value->double_value)
			return ParameterValue(*c_value->double_value);
		if (c_value->string_value)
			return ParameterValue(std::string(c_value->string_value));
		if (c_value->byte_array_value)
			return ParameterValue(to_vector<uint8_t>(*c_value->byte_array_value));
		if (c_value->bool_array_value)
			return ParameterValue(to_vector<bool>(*c_value->bool_array_value));
		if (c_value->integer_array_value)
			return ParameterValue(to_vector<int64_t>(*c_value->integer_array_value));
		if (c_value->double_array_value)
			return ParameterValue(to_vector<double>(*c_value->double_array_value));
		if (c_value->string_array_value)
		{
			const auto& array = *c_value->string_array_value;
			std::vector<std::string> strings;
			strings.reserve(array.size);
			for (size_t i = 0; i < array.size; ++i)
			{
				if (!array.data || !array.data[i])
					throw exceptions::InvalidParametersException("String array at index " + std::to_string(i) + " is NULL");
				strings.emplace_back(array.data[i]);
			}
			return ParameterValue(strings);
		}
		throw exceptions::InvalidParametersException("No parameter value set");
	}

	ParameterMap parameter_map_from(const rcl_params_t* const c_params, const char* node_fqn)
	{
		if (!c_params)
			throw exceptions::InvalidParametersException("parameters struct is NULL");
		if (c_params->num_nodes > 0 && !c_params->node_names)
			throw exceptions::InvalidParametersException("node names array is NULL");
		if (c_params->num_nodes > 0 && !c_params->params)
			throw exceptions::InvalidParametersException("node params array is NULL");

		ParameterMap parameters;
		for (size_t n = 0; n < c_params->num_nodes; ++n)
		{
			const char* c_node_name = c_params->node_names[n];
			if (!c_node_name)
				throw exceptions::InvalidParametersException("Node name at index " + std::to_string(n) + " is NULL");
			// Fully qualified: a leading "/" for names given without one.
			std::string node_name = c_node_name[0] == '/' ? std::string(c_node_name) : "/" + std::string(c_node_name);
			// A null node_fqn keeps every node. Otherwise the YAML node name serves as the pattern
			// and node_fqn is the name tested against it.
			if (node_fqn && !node_matches(node_name, node_fqn))
				continue;

			const rcl_node_params_t& c_node = c_params->params[n];
			if (c_node.num_params > 0 && (!c_node.parameter_names || !c_node.parameter_values))
				throw exceptions::InvalidParametersException(
					"At node " + std::to_string(n) + " parameter arrays are NULL");
			// Names that normalize to the same key, such as "a" and "/a", share one vector and are
			// appended in file order.
			std::vector<Parameter>& node_parameters = parameters[node_name];
			node_parameters.reserve(node_parameters.size() + c_node.num_params);
			for (size_t p = 0; p < c_node.num_params; ++p)
			{
				const char* c_name = c_node.parameter_names[p];
				if (!c_name)
					throw exceptions::InvalidParametersException(
						"At node " + std::to_string(n) + " parameter " + std::to_string(p) + " name is NULL");
				node_parameters.emplace_back(c_name, parameter_value_from(&c_node.parameter_values[p]));
			}
		}
		return parameters;
	}

	ParameterMap parameter_map_from_yaml_file(const std::string& yaml_filename, const char* node_fqn)
	{
		rcl_params_t* params = rcl_yaml_node_struct_init(rcutils_get_default_allocator());
		if (!params)
			throw std::bad_alloc();
		// The guard finalizes the parsed struct on every exit, including a throw from parsing or
		// conversion.
		std::unique_ptr<rcl_params_t, void (*)(rcl_params_t*)> guard(params, rcl_yaml_node_struct_fini);
		if (!rcl_parse_yaml_file(yaml_filename.c_str(), params))
		{
			// The error text is copied before the rcutils error state is reset, because the reset
			// clears it.
			std::string message = rcutils_get_error_string().str;
			rcutils_reset_error();
			throw exceptions::RCLError(RMW_RET_ERROR, message);
		}
		return parameter_map_from(params, node_fqn);
	}

	// Collects parameters from every map key that matches node_name as a pattern, in the map's
	// iteration order. A null node_name takes all keys, and duplicates from several matching keys
	// are all kept.
	std::vector<Parameter> parameters_from_map(const ParameterMap& parameter_map, const char* node_name)
	{
		std::vector<Parameter> parameters;
		for (const auto& [name, node_parameters] : parameter_map)
		{
			if (node_name && !node_matches(name, node_name))
				continue;
			parameters.insert(parameters.end(), node_parameters.begin(), node_parameters.end());
		}
		return parameters;
	}
}
