/*
 * Holds the settings a node is built from: a context, command-line style arguments, parameter
 * overrides and eight boolean flags. Every setter returns *this so calls chain, as in
 * NodeOptions().context(c).use_intra_process_comms(true), and the getters only read the stored
 * members.
 */
#pragma once

#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/parameter.hpp"

namespace rclcpp
{
	/// Options of a node, with upstream's builder-style getters and setters.
	class NodeOptions
	{
	public:
		NodeOptions() = default;

		Context::SharedPtr context() const;
		NodeOptions& context(Context::SharedPtr context)
		{
			context_ = std::move(context);
			return *this;
		}

		const std::vector<std::string>& arguments() const { return arguments_; }
		NodeOptions& arguments(const std::vector<std::string>& arguments)
		{
			arguments_ = arguments;
			return *this;
		}

		// The non-const overload hands out the stored vector itself, so callers can push or edit
		// overrides without copying them back.
		std::vector<Parameter>& parameter_overrides() { return parameter_overrides_; }
		const std::vector<Parameter>& parameter_overrides() const { return parameter_overrides_; }
		NodeOptions& parameter_overrides(const std::vector<Parameter>& parameter_overrides)
		{
			parameter_overrides_ = parameter_overrides;
			return *this;
		}
		// Appends rather than replaces, so calling it twice with the same name leaves two entries
		// with that name in the list.
		template <typename ValueT>
		NodeOptions& append_parameter_override(const std::string& name, const ValueT& value)
		{
			parameter_overrides_.emplace_back(name, ParameterValue(value));
			return *this;
		}

// Each use expands to a getter and a chaining setter over the member named by the flag plus an
// underscore; the value it starts with comes from that member's initialiser in the private
// section.
#define RCLCPP_NODE_OPTION_FLAG_(name, initial) \
	bool name() const { return name##_; } \
	NodeOptions& name(bool value) \
	{ \
		name##_ = value; \
		return *this; \
	}
		RCLCPP_NODE_OPTION_FLAG_(use_global_arguments, true)
		RCLCPP_NODE_OPTION_FLAG_(enable_rosout, true)
		RCLCPP_NODE_OPTION_FLAG_(use_intra_process_comms, false)
		RCLCPP_NODE_OPTION_FLAG_(enable_topic_statistics, false)
		RCLCPP_NODE_OPTION_FLAG_(start_parameter_services, true)
		RCLCPP_NODE_OPTION_FLAG_(start_parameter_event_publisher, true)
		RCLCPP_NODE_OPTION_FLAG_(allow_undeclared_parameters, false)
		RCLCPP_NODE_OPTION_FLAG_(automatically_declare_parameters_from_overrides, false)
#undef RCLCPP_NODE_OPTION_FLAG_

	private:
		Context::SharedPtr context_;
		std::vector<std::string> arguments_;
		std::vector<Parameter> parameter_overrides_;
		bool use_global_arguments_ = true;
		bool enable_rosout_ = true;
		bool use_intra_process_comms_ = false;
		bool enable_topic_statistics_ = false;
		bool start_parameter_services_ = true;
		bool start_parameter_event_publisher_ = true;
		bool allow_undeclared_parameters_ = false;
		bool automatically_declare_parameters_from_overrides_ = false;
	};
}
