/*
 * Converts parameter types, values and named parameters between the variant-backed ParameterValue,
 * the rcl_interfaces messages and readable strings. Message conversion switches on the type tag
 * and copies the matching field, in both directions. String conversion formats scalars directly
 * and arrays through a shared bracketed, comma-separated helper. Named parameters render as
 * JSON-like objects built from one entry helper.
 */
#include "rclcpp/parameter.hpp"

#include <sstream>

namespace rclcpp
{
	std::string to_string(ParameterType type)
	{
		switch (type)
		{
		case PARAMETER_NOT_SET: return "not set";
		case PARAMETER_BOOL: return "bool";
		case PARAMETER_INTEGER: return "integer";
		case PARAMETER_DOUBLE: return "double";
		case PARAMETER_STRING: return "string";
		case PARAMETER_BYTE_ARRAY: return "byte_array";
		case PARAMETER_BOOL_ARRAY: return "bool_array";
		case PARAMETER_INTEGER_ARRAY: return "integer_array";
		case PARAMETER_DOUBLE_ARRAY: return "double_array";
		case PARAMETER_STRING_ARRAY: return "string_array";
		}
		return "unknown type";
	}

	std::ostream& operator<<(std::ostream& os, ParameterType type)
	{
		return os << to_string(type);
	}

	// Only the field named by value.type is read and the other fields are ignored. A tag outside
	// the listed ones throws std::runtime_error, and PARAMETER_NOT_SET leaves value_ untouched.
	ParameterValue::ParameterValue(const rcl_interfaces::msg::ParameterValue& value)
	{
		switch (value.type)
		{
		case PARAMETER_NOT_SET: break;
		case PARAMETER_BOOL: value_ = value.bool_value; break;
		case PARAMETER_INTEGER: value_ = value.integer_value; break;
		case PARAMETER_DOUBLE: value_ = value.double_value; break;
		case PARAMETER_STRING: value_ = value.string_value; break;
		case PARAMETER_BYTE_ARRAY: value_ = value.byte_array_value; break;
		case PARAMETER_BOOL_ARRAY: value_ = value.bool_array_value; break;
		case PARAMETER_INTEGER_ARRAY: value_ = value.integer_array_value; break;
		case PARAMETER_DOUBLE_ARRAY: value_ = value.double_array_value; break;
		case PARAMETER_STRING_ARRAY: value_ = value.string_array_value; break;
		default:
			throw std::runtime_error("Unknown type: " + std::to_string(value.type));
		}
	}

	rcl_interfaces::msg::ParameterValue ParameterValue::to_value_msg() const
	{
		rcl_interfaces::msg::ParameterValue out;
		out.type = get_type();
		// There is no default case, so a type outside the list leaves only out.type set.
		switch (get_type())
		{
		case PARAMETER_NOT_SET: break;
		// std::get takes the enum value as a variant index, so the variant's alternatives must be
		// ordered to match the enum's numbering.
		case PARAMETER_BOOL: out.bool_value = std::get<PARAMETER_BOOL>(value_); break;
		case PARAMETER_INTEGER: out.integer_value = std::get<PARAMETER_INTEGER>(value_); break;
		case PARAMETER_DOUBLE: out.double_value = std::get<PARAMETER_DOUBLE>(value_); break;
		case PARAMETER_STRING: out.string_value = std::get<PARAMETER_STRING>(value_); break;
		case PARAMETER_BYTE_ARRAY: out.byte_array_value = std::get<PARAMETER_BYTE_ARRAY>(value_); break;
		case PARAMETER_BOOL_ARRAY: out.bool_array_value = std::get<PARAMETER_BOOL_ARRAY>(value_); break;
		case PARAMETER_INTEGER_ARRAY: out.integer_array_value = std::get<PARAMETER_INTEGER_ARRAY>(value_); break;
		case PARAMETER_DOUBLE_ARRAY: out.double_array_value = std::get<PARAMETER_DOUBLE_ARRAY>(value_); break;
		case PARAMETER_STRING_ARRAY: out.string_array_value = std::get<PARAMETER_STRING_ARRAY>(value_); break;
		}
		return out;
	}

	namespace
	{
		// PrintT casts each element before printing; byte arrays use int so each byte prints as a
		// number, not a character. Example: {1, 2} gives "[1, 2]", and an empty array gives "[]".
		template <typename ValueT, typename PrintT = ValueT>
		std::string array_to_string(const std::vector<ValueT>& array, std::ios::fmtflags flags = std::ios::dec)
		{
			std::stringstream out;
			out << "[";
			// setf with the basefield|boolalpha mask clears those flags and then sets the ones in
			// flags. The default dec prints integers in decimal, and boolalpha prints bools as
			// true/false.
			out.setf(flags, std::ios_base::basefield | std::ios::boolalpha);
			bool first = true;
			for (const ValueT& value : array)
			{
				if (!first)
					out << ", ";
				first = false;
				out << static_cast<PrintT>(value);
			}
			out << "]";
			return out.str();
		}
	}

	std::string to_string(const ParameterValue& value)
	{
		switch (value.get_type())
		{
		case PARAMETER_NOT_SET: return "not set";
		case PARAMETER_BOOL: return value.get<bool>() ? "true" : "false";
		case PARAMETER_INTEGER: return std::to_string(value.get<int64_t>());
		// std::to_string on a double uses fixed six-decimal formatting, so 0.5 prints as
		// "0.500000".
		case PARAMETER_DOUBLE: return std::to_string(value.get<double>());
		case PARAMETER_STRING: return value.get<std::string>();
		case PARAMETER_BYTE_ARRAY: return array_to_string<uint8_t, int>(value.get<std::vector<uint8_t>>());
		case PARAMETER_BOOL_ARRAY: return array_to_string(value.get<std::vector<bool>>(), std::ios::boolalpha);
		case PARAMETER_INTEGER_ARRAY: return array_to_string(value.get<std::vector<int64_t>>());
		case PARAMETER_DOUBLE_ARRAY: return array_to_string(value.get<std::vector<double>>());
		case PARAMETER_STRING_ARRAY: return array_to_string(value.get<std::vector<std::string>>());
		}
		return "unknown type";
	}

	Parameter Parameter::from_parameter_msg(const rcl_interfaces::msg::Parameter& parameter)
	{
		return Parameter(parameter.name, ParameterValue(parameter.value));
	}

	rcl_interfaces::msg::Parameter Parameter::to_parameter_msg() const
	{
		rcl_interfaces::msg::Parameter out;
		out.name = name_;
		out.value = value_.to_value_msg();
		return out;
	}

	// The value is quoted as a string whatever its type. Example: an integer parameter "rate" set
	// to 10 gives "rate": {"type": "integer", "value": "10"}, with the type text taken from
	// get_type_name.
	std::string _to_json_dict_entry(const Parameter& param)
	{
		std::stringstream out;
		out << "\"" << param.get_name() << "\": ";
		out << "{\"type\": \"" << param.get_type_name() << "\", ";
		out << "\"value\": \"" << param.value_to_string() << "\"}";
		return out.str();
	}

	std::string to_string(const Parameter& param)
	{
		return "{" + _to_json_dict_entry(param) + "}";
	}

	// Entries are joined into one object in vector order, and an empty vector gives "{}". Repeated
	// names are emitted as they appear.
	std::string to_string(const std::vector<Parameter>& parameters)
	{
		std::string out = "{";
		bool first = true;
		for (const auto& parameter : parameters)
		{
			if (!first)
				out += ", ";
			first = false;
			out += _to_json_dict_entry(parameter);
		}
		return out + "}";
	}

	std::ostream& operator<<(std::ostream& os, const Parameter& pv)
	{
		return os << to_string(pv);
	}

	std::ostream& operator<<(std::ostream& os, const std::vector<Parameter>& parameters)
	{
		return os << to_string(parameters);
	}
}
