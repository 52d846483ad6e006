/*
 * Pairs a parameter name with its ParameterValue and reads that value back by type. The enum-keyed
 * get_value and the as_* shortcuts built on it let ParameterTypeException through untouched, while
 * the type-keyed get_value rethrows it as InvalidParameterTypeException carrying the parameter's
 * name. Conversion to and from rcl_interfaces messages and to string forms is also offered.
 */
#pragma once

// rclcpp::Parameter: a name and a ParameterValue, with upstream's typed accessors.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <rcl_interfaces/msg/parameter.hpp>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{
	class Parameter
	{
	public:
		Parameter() = default;
		explicit Parameter(const std::string& name) : name_(name) {}
		Parameter(const std::string& name, const ParameterValue& value) : name_(name), value_(value) {}
		// Takes any value a ParameterValue can be built from, so Parameter("rate", 2.5) goes
		// through ParameterValue(2.5).
		template <typename ValueTypeT>
		Parameter(const std::string& name, ValueTypeT value) : Parameter(name, ParameterValue(value))
		{
		}

		// Equal only when both the name and the held value match.
		bool operator==(const Parameter& rhs) const { return name_ == rhs.name_ && value_ == rhs.value_; }
		bool operator!=(const Parameter& rhs) const { return !(*this == rhs); }

		ParameterType get_type() const { return value_.get_type(); }
		std::string get_type_name() const { return to_string(get_type()); }
		const std::string& get_name() const { return name_; }
		rcl_interfaces::msg::ParameterValue get_value_message() const { return value_.to_value_msg(); }
		const ParameterValue& get_parameter_value() const { return value_; }

		/// Throws ParameterTypeException when the parameter holds another type.
		template <ParameterType ParamT>
		decltype(auto) get_value() const
		{
			return value_.get<ParamT>();
		}
		/// Throws exceptions::InvalidParameterTypeException (naming the parameter) when it
		/// holds another type.
		template <typename T>
		decltype(auto) get_value() const
		{
			try
			{
				// Asking for Parameter itself yields a reference to this object instead of a
				// value, which lets generic code such as Node::get_parameters<Parameter> fill a
				// map with whole parameters.
				if constexpr (std::is_same_v<std::decay_t<T>, Parameter>)
					return static_cast<const Parameter&>(*this);
				else
					return value_.get<T>();
			}
			catch (const ParameterTypeException& ex)
			{
				throw exceptions::InvalidParameterTypeException(name_, ex.what());
			}
		}

		// These call the enum-keyed get_value, so a wrong type raises the plain
		// ParameterTypeException without the parameter name.
		bool as_bool() const { return get_value<PARAMETER_BOOL>(); }
		int64_t as_int() const { return get_value<PARAMETER_INTEGER>(); }
		double as_double() const { return get_value<PARAMETER_DOUBLE>(); }
		// The reference points into value_ and lives only as long as this Parameter.
		const std::string& as_string() const { return get_value<PARAMETER_STRING>(); }
		const std::vector<uint8_t>& as_byte_array() const { return get_value<PARAMETER_BYTE_ARRAY>(); }
		const std::vector<bool>& as_bool_array() const { return get_value<PARAMETER_BOOL_ARRAY>(); }
		const std::vector<int64_t>& as_integer_array() const { return get_value<PARAMETER_INTEGER_ARRAY>(); }
		const std::vector<double>& as_double_array() const { return get_value<PARAMETER_DOUBLE_ARRAY>(); }
		const std::vector<std::string>& as_string_array() const { return get_value<PARAMETER_STRING_ARRAY>(); }

		static Parameter from_parameter_msg(const rcl_interfaces::msg::Parameter& parameter);
		rcl_interfaces::msg::Parameter to_parameter_msg() const;
		std::string value_to_string() const { return rclcpp::to_string(value_); }

	private:
		std::string name_;
		ParameterValue value_;
	};

	/// {"name": "<name>", "type": "<type>", "value": "<value>"}
	std::string _to_json_dict_entry(const Parameter& param);
	std::string to_string(const Parameter& param);
	std::string to_string(const std::vector<Parameter>& parameters);
	std::ostream& operator<<(std::ostream& os, const Parameter& pv);
	std::ostream& operator<<(std::ostream& os, const std::vector<Parameter>& parameters);
}
