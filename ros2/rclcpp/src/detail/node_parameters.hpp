/*
 * Declares the parameter store. All its public calls share one recursive mutex, and the mutating
 * ones also hold a MutationGuard over modification_allowed_. Declarations and sets funnel through
 * declare_common and set_atomically_common, which check against the stored descriptors, ask the
 * on-set callbacks, and then write parameters_. publish hands the collected event to the optional
 * sink.
 */
#pragma once

// A node's parameters with upstream Humble's rules: declaration with static or dynamic
// typing, overrides, undeclared parameters when allowed, atomic sets checked by type, by
// read-only and by the on-set callbacks, and a ParameterEvent for every change.

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rcl_interfaces/msg/list_parameters_result.hpp>
#include <rcl_interfaces/msg/parameter_descriptor.hpp>
#include <rcl_interfaces/msg/parameter_event.hpp>
#include <rcl_interfaces/msg/set_parameters_result.hpp>

#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/parameter.hpp"

namespace rclcpp::detail
{
	class NodeParameters
	{
	public:
		using EventSink = std::function<void(rcl_interfaces::msg::ParameterEvent&)>;

		/// `publish_event` (optional) receives each event with node and stamp still to fill.
		NodeParameters(const std::vector<Parameter>& overrides, bool allow_undeclared,
			bool declare_from_overrides, EventSink publish_event);

		// Throws on an empty or repeated name or a refused value; the returned reference points
		// into the table.
		const ParameterValue& declare_parameter(const std::string& name, const ParameterValue& default_value,
			const rcl_interfaces::msg::ParameterDescriptor& descriptor, bool ignore_override);
		// Declares with a fixed type and no default, so without an override the parameter stays
		// uninitialized; NOT_SET or a dynamically typed descriptor throws.
		const ParameterValue& declare_parameter(const std::string& name, ParameterType type,
			const rcl_interfaces::msg::ParameterDescriptor& descriptor, bool ignore_override);
		void undeclare_parameter(const std::string& name);
		bool has_parameter(const std::string& name) const;

		// One atomic set per parameter, giving one result per input, in input order.
		std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(const std::vector<Parameter>& parameters);
		// All or nothing. Unknown names are declared on the fly only when undeclared parameters
		// are allowed, and setting a value to NOT_SET undeclares it.
		rcl_interfaces::msg::SetParametersResult set_parameters_atomically(const std::vector<Parameter>& parameters);

		std::vector<Parameter> get_parameters(const std::vector<std::string>& names) const;
		// Throws for a statically typed parameter without a value, and for an undeclared name
		// unless undeclared names are allowed.
		Parameter get_parameter(const std::string& name) const;
		// Returns false instead of throwing when the name is absent or has no value.
		bool get_parameter(const std::string& name, Parameter& parameter) const;
		bool get_parameters_by_prefix(const std::string& prefix, std::map<std::string, Parameter>& parameters) const;

		std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
			const std::vector<std::string>& names) const;
		std::vector<uint8_t> get_parameter_types(const std::vector<std::string>& names) const;
		rcl_interfaces::msg::ListParametersResult list_parameters(const std::vector<std::string>& prefixes,
			uint64_t depth) const;

		node_interfaces::OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(
			node_interfaces::OnSetParametersCallbackHandle::OnParametersSetCallbackType callback);
		void remove_on_set_parameters_callback(const node_interfaces::OnSetParametersCallbackHandle* handle);

		// Holds the last value per name from the constructor's overrides.
		const std::map<std::string, ParameterValue>& get_parameter_overrides() const { return overrides_; }

	private:
		// One table entry; after each set, descriptor.type follows the type of value.
		struct ParameterInfo
		{
			ParameterValue value;
			rcl_interfaces::msg::ParameterDescriptor descriptor;
		};
		using Infos = std::map<std::string, ParameterInfo>;
		using Callbacks = std::list<std::weak_ptr<node_interfaces::OnSetParametersCallbackHandle>>;

		/// Marks a parameter change in progress; changes from inside an on-set callback throw.
		class MutationGuard
		{
		public:
			explicit MutationGuard(bool& allowed);
			~MutationGuard();

		private:
			// Refers to modification_allowed_, which the guard clears for its lifetime.
			bool& allowed_;
		};

		rcl_interfaces::msg::SetParametersResult declare_common(const std::string& name,
			const ParameterValue& default_value, const rcl_interfaces::msg::ParameterDescriptor& descriptor,
			Infos& infos_out, const Callbacks& callbacks, rcl_interfaces::msg::ParameterEvent* event,
			bool ignore_override);
		const ParameterValue& declare_helper(const std::string& name, ParameterType type,
			const ParameterValue& default_value, rcl_interfaces::msg::ParameterDescriptor descriptor,
			bool ignore_override);
		rcl_interfaces::msg::SetParametersResult set_atomically_common(const std::vector<Parameter>& parameters,
			Infos& infos, const Callbacks& callbacks, bool allow_undeclared);
		rcl_interfaces::msg::SetParametersResult check_parameters(Infos& infos,
			const std::vector<Parameter>& parameters, bool allow_undeclared) const;
		rcl_interfaces::msg::SetParametersResult call_callbacks(const std::vector<Parameter>& parameters,
			const Callbacks& callbacks);
		void publish(rcl_interfaces::msg::ParameterEvent& event);

		// Recursive, so that reads made from an on-set callback on the same thread do not
		// deadlock; MutationGuard rejects the ones that mutate.
		mutable std::recursive_mutex mutex_;
		Infos parameters_;
		std::map<std::string, ParameterValue> overrides_;
		bool allow_undeclared_;
		// False while a guarded call is in progress.
		bool modification_allowed_ = true;
		// Newest first. The entries are weak references, so dropped handles are skipped.
		Callbacks callbacks_;
		EventSink publish_event_;
	};
}
