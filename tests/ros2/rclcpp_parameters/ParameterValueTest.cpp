// Parameter values: types, text forms, typed access and the message form.

#include <gtest/gtest.h>

#include "rclcpp/parameter.hpp"

using rclcpp::Parameter;
using rclcpp::ParameterType;
using rclcpp::ParameterValue;

TEST(ParameterValue, TypesAndTextForms)
{
	// Each case holds a value with its expected type enum, type name and text form.
	struct Case
	{
		ParameterValue value;
		ParameterType type;
		const char* type_name;
		const char* text;
	};
	const Case cases[] = {
		{ParameterValue(), rclcpp::PARAMETER_NOT_SET, "not set", "not set"},
		{ParameterValue(true), rclcpp::PARAMETER_BOOL, "bool", "true"},
		{ParameterValue(-3), rclcpp::PARAMETER_INTEGER, "integer", "-3"},
		{ParameterValue(int64_t(1) << 40), rclcpp::PARAMETER_INTEGER, "integer", "1099511627776"},
		{ParameterValue(1.5), rclcpp::PARAMETER_DOUBLE, "double", "1.500000"},
		{ParameterValue(0.25f), rclcpp::PARAMETER_DOUBLE, "double", "0.250000"},
		{ParameterValue("text"), rclcpp::PARAMETER_STRING, "string", "text"},
		{ParameterValue(std::vector<uint8_t>{1, 255}), rclcpp::PARAMETER_BYTE_ARRAY, "byte_array", "[1, 255]"},
		{ParameterValue(std::vector<bool>{true, false}), rclcpp::PARAMETER_BOOL_ARRAY, "bool_array", "[true, false]"},
		{ParameterValue(std::vector<int>{1, -2}), rclcpp::PARAMETER_INTEGER_ARRAY, "integer_array", "[1, -2]"},
		{ParameterValue(std::vector<double>{0.5, 2}), rclcpp::PARAMETER_DOUBLE_ARRAY, "double_array", "[0.5, 2]"},
		{ParameterValue(std::vector<std::string>{"a", "b c"}), rclcpp::PARAMETER_STRING_ARRAY, "string_array",
			"[a, b c]"},
		{ParameterValue(std::vector<std::string>{}), rclcpp::PARAMETER_STRING_ARRAY, "string_array", "[]"},
	};
	for (const auto& c : cases)
	{
		// Any failure is labelled with the case's text form.
		SCOPED_TRACE(c.text);
		EXPECT_EQ(c.value.get_type(), c.type);
		EXPECT_EQ(rclcpp::to_string(c.value.get_type()), c.type_name);
		EXPECT_EQ(rclcpp::to_string(c.value), c.text);
		Parameter parameter("p", c.value);
		EXPECT_EQ(parameter.get_type_name(), c.type_name);
		EXPECT_EQ(parameter.value_to_string(), c.text);
		// Through the message form and back.
		EXPECT_EQ(Parameter::from_parameter_msg(parameter.to_parameter_msg()), parameter);
	}
}

TEST(ParameterValue, WrongTypeThrowsAsUpstream)
{
	Parameter parameter("gain", 2.5);
	EXPECT_DOUBLE_EQ(parameter.as_double(), 2.5);
	// get_value<float> converts the stored double instead of throwing.
	EXPECT_DOUBLE_EQ(parameter.get_value<float>(), 2.5);
	try
	{
		parameter.as_int();
		FAIL() << "no exception";
	}
	catch (const rclcpp::ParameterTypeException& ex)
	{
		// The message from as_int names the expected type first, then the actual one.
		EXPECT_STREQ(ex.what(), "expected [integer] got [double]");
	}
	try
	{
		parameter.get_value<std::string>();
		FAIL() << "no exception";
	}
	catch (const rclcpp::exceptions::InvalidParameterTypeException& ex)
	{
		// get_value throws a different exception type, and its message also names the parameter.
		EXPECT_STREQ(ex.what(), "parameter 'gain' has invalid type: expected [string] got [double]");
	}
	// A parameter given only a name is not set, so any typed access throws.
	EXPECT_THROW(Parameter("unset").as_bool(), rclcpp::ParameterTypeException);
	EXPECT_THROW(ParameterValue(true).get<int64_t>(), rclcpp::ParameterTypeException);
	EXPECT_EQ(Parameter("n", 7).get_value<int>(), 7);
	EXPECT_EQ(Parameter("s", "x").as_string(), "x");
	EXPECT_EQ(Parameter("i", std::vector<int64_t>{4}).as_integer_array(), std::vector<int64_t>{4});
}

TEST(ParameterValue, UnknownTypeInAMessageIsRefused)
{
	rcl_interfaces::msg::ParameterValue message;
	// 42 is not among the known type codes, so building a value from this message throws.
	message.type = 42;
	EXPECT_THROW(ParameterValue{message}, std::runtime_error);
}

TEST(ParameterValue, JsonTextOfParameters)
{
	std::vector<Parameter> parameters{Parameter("a", 1), Parameter("b", "x")};
	// The result is a JSON object keyed by parameter name, and both type and value are quoted
	// strings, so even the integer 1 appears as "1".
	EXPECT_EQ(rclcpp::to_string(parameters),
		"{\"a\": {\"type\": \"integer\", \"value\": \"1\"}, \"b\": {\"type\": \"string\", \"value\": \"x\"}}");
}
