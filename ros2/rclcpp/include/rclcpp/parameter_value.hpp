/*
 * Holds one parameter value in a std::variant whose alternative index equals the ParameterType
 * code, so get_type() is just index() cast to the enum, and get<type>() fetches the alternative by
 * that same number. Constructors widen int to int64_t and float to double, element by element for
 * vectors, so only the ten stored alternatives ever appear. get<T>() maps a C++ type onto a
 * ParameterType at compile time and defers to get<ParameterType>(), which throws
 * ParameterTypeException naming both types on a mismatch.
 */
#pragma once

// rclcpp::ParameterValue and ParameterType: one value of the ten ROS parameter types, with
// upstream's typed access (get<ParameterType>() / get<T>()) that throws ParameterTypeException
// on the wrong type.

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <rcl_interfaces/msg/parameter_type.hpp>
#include <rcl_interfaces/msg/parameter_value.hpp>

namespace rclcpp
{
	// The values come from the message constants, and the variant alternatives below must follow
	// them one for one, since get_type() casts index() straight to this enum.
	enum ParameterType : uint8_t
	{
		PARAMETER_NOT_SET = rcl_interfaces::msg::ParameterType::PARAMETER_NOT_SET,
		PARAMETER_BOOL = rcl_interfaces::msg::ParameterType::PARAMETER_BOOL,
		PARAMETER_INTEGER = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER,
		PARAMETER_DOUBLE = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE,
		PARAMETER_STRING = rcl_interfaces::msg::ParameterType::PARAMETER_STRING,
		PARAMETER_BYTE_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_BYTE_ARRAY,
		PARAMETER_BOOL_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_BOOL_ARRAY,
		PARAMETER_INTEGER_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER_ARRAY,
		PARAMETER_DOUBLE_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE_ARRAY,
		PARAMETER_STRING_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_STRING_ARRAY,
	};

	/// "not set", "bool", "integer", "double", "string", "byte_array", "bool_array",
	/// "integer_array", "double_array", "string_array"; "unknown type" otherwise.
	std::string to_string(ParameterType type);
	std::ostream& operator<<(std::ostream& os, ParameterType type);

	/// Thrown when a value is read as another type than it holds.
	class ParameterTypeException : public std::runtime_error
	{
	public:
		// For example, ParameterTypeException(PARAMETER_INTEGER, PARAMETER_STRING) carries the
		// message "expected [integer] got [string]".
		ParameterTypeException(ParameterType expected, ParameterType actual)
		: std::runtime_error("expected [" + to_string(expected) + "] got [" + to_string(actual) + "]")
		{
		}
	};

	class ParameterValue
	{
	public:
		// Leaves the std::monostate alternative, index 0, so get_type() reports PARAMETER_NOT_SET.
		ParameterValue() = default;
		explicit ParameterValue(const rcl_interfaces::msg::ParameterValue& value);
		explicit ParameterValue(bool bool_value) : value_(bool_value) {}
		// Stored widened to int64_t, so ParameterValue(5) and ParameterValue(int64_t{5}) compare
		// equal and both read as PARAMETER_INTEGER.
		explicit ParameterValue(int int_value) : value_(static_cast<int64_t>(int_value)) {}
		explicit ParameterValue(int64_t int_value) : value_(int_value) {}
		explicit ParameterValue(float double_value) : value_(static_cast<double>(double_value)) {}
		explicit ParameterValue(double double_value) : value_(double_value) {}
		explicit ParameterValue(const std::string& string_value) : value_(string_value) {}
		// Copies into a std::string. Without this overload a string literal would pick the bool
		// constructor, because pointer-to-bool is a standard conversion and is preferred over the
		// user-defined conversion to std::string.
		explicit ParameterValue(const char* string_value) : value_(std::string(string_value)) {}
		explicit ParameterValue(const std::vector<uint8_t>& byte_array_value) : value_(byte_array_value) {}
		explicit ParameterValue(const std::vector<bool>& bool_array_value) : value_(bool_array_value) {}
		// Converts element by element, so the stored alternative is std::vector<int64_t>, and
		// get<std::vector<int>>() does not compile.
		explicit ParameterValue(const std::vector<int>& int_array_value)
		: value_(std::vector<int64_t>(int_array_value.begin(), int_array_value.end()))
		{
		}
		explicit ParameterValue(const std::vector<int64_t>& int_array_value) : value_(int_array_value) {}
		explicit ParameterValue(const std::vector<float>& double_array_value)
		: value_(std::vector<double>(double_array_value.begin(), double_array_value.end()))
		{
		}
		explicit ParameterValue(const std::vector<double>& double_array_value) : value_(double_array_value) {}
		explicit ParameterValue(const std::vector<std::string>& string_array_value) : value_(string_array_value) {}

		ParameterType get_type() const { return static_cast<ParameterType>(value_.index()); }
		rcl_interfaces::msg::ParameterValue to_value_msg() const;

		// Variant equality compares the type as well as the content, so ParameterValue(1)
		// (integer) and ParameterValue(1.0) (double) are not equal.
		bool operator==(const ParameterValue& rhs) const { return value_ == rhs.value_; }
		bool operator!=(const ParameterValue& rhs) const { return !(*this == rhs); }

		template <ParameterType type>
		const auto& get() const
		{
			if (get_type() != type)
				throw ParameterTypeException(type, get_type());
			// Reached only after the index check, so std::get cannot throw std::bad_variant_access
			// here.
			return std::get<static_cast<size_t>(type)>(value_);
		}

		// The returned reference is to the stored, wider type, so get<int>() yields const int64_t&
		// and get<float>() yields const double&. get<const char*>() returns the std::string, since
		// it is convertible to std::string. Any type not listed fails to compile through the
		// static_assert.
		template <typename T>
		decltype(auto) get() const
		{
			using U = std::decay_t<T>;
			// bool must be tested before std::is_integral_v, which is also true for bool.
			if constexpr (std::is_same_v<U, bool>)
				return get<PARAMETER_BOOL>();
			else if constexpr (std::is_integral_v<U>)
				return get<PARAMETER_INTEGER>();
			else if constexpr (std::is_floating_point_v<U>)
				return get<PARAMETER_DOUBLE>();
			else if constexpr (std::is_convertible_v<U, std::string>)
				return get<PARAMETER_STRING>();
			else if constexpr (std::is_same_v<U, std::vector<uint8_t>>)
				return get<PARAMETER_BYTE_ARRAY>();
			else if constexpr (std::is_same_v<U, std::vector<bool>>)
				return get<PARAMETER_BOOL_ARRAY>();
			else if constexpr (std::is_same_v<U, std::vector<int64_t>>)
				return get<PARAMETER_INTEGER_ARRAY>();
			else if constexpr (std::is_same_v<U, std::vector<double>>)
				return get<PARAMETER_DOUBLE_ARRAY>();
			else if constexpr (std::is_same_v<U, std::vector<std::string>>)
				return get<PARAMETER_STRING_ARRAY>();
			else if constexpr (std::is_same_v<U, ParameterValue>)
				return static_cast<const ParameterValue&>(*this);
			else
				static_assert(std::is_same_v<U, bool>, "type not supported by ParameterValue::get");
		}

	private:
		// Alternatives in ParameterType order, so that index() is the type.
		std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>, std::vector<bool>,
			std::vector<int64_t>, std::vector<double>, std::vector<std::string>>
			value_;
	};

	/// The value as text: "not set", "true", std::to_string for numbers, arrays as "[a, b]".
	std::string to_string(const ParameterValue& value);
}
