#pragma once

// A named parameter value, enough for NodeOptions::parameter_overrides.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace rclcpp
{
	class ParameterValue
	{
	public:
		using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
			std::vector<bool>, std::vector<int64_t>, std::vector<double>, std::vector<std::string>>;

		ParameterValue() = default;
		explicit ParameterValue(bool v) : value_(v) {}
		explicit ParameterValue(int v) : value_(static_cast<int64_t>(v)) {}
		explicit ParameterValue(int64_t v) : value_(v) {}
		explicit ParameterValue(double v) : value_(v) {}
		explicit ParameterValue(const char* v) : value_(std::string(v)) {}
		explicit ParameterValue(const std::string& v) : value_(v) {}
		explicit ParameterValue(const std::vector<uint8_t>& v) : value_(v) {}
		explicit ParameterValue(const std::vector<bool>& v) : value_(v) {}
		explicit ParameterValue(const std::vector<int64_t>& v) : value_(v) {}
		explicit ParameterValue(const std::vector<double>& v) : value_(v) {}
		explicit ParameterValue(const std::vector<std::string>& v) : value_(v) {}

		const Storage& storage() const { return value_; }
		bool operator==(const ParameterValue& other) const { return value_ == other.value_; }

	private:
		Storage value_;
	};

	class Parameter
	{
	public:
		Parameter() = default;
		explicit Parameter(const std::string& name) : name_(name) {}
		Parameter(const std::string& name, const ParameterValue& value) : name_(name), value_(value) {}
		template <typename ValueT>
		Parameter(const std::string& name, ValueT&& value)
		: name_(name), value_(ParameterValue(std::forward<ValueT>(value)))
		{
		}

		const std::string& get_name() const { return name_; }
		const ParameterValue& get_parameter_value() const { return value_; }

	private:
		std::string name_;
		ParameterValue value_;
	};
}
