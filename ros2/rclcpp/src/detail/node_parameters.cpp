/*
 * Keeps a node's parameter table and enforces the rules for declaring, setting, reading and
 * listing its entries. Every public call takes the recursive mutex, and calls that change the
 * table or the callback list also hold a MutationGuard, so any change attempted from inside an
 * on-set callback throws. Declarations and sets both go through set_atomically_common, which
 * checks types and ranges, then asks the callbacks, and only then writes, so a refused change
 * leaves the table as it was. Successful changes are collected into one ParameterEvent and handed
 * to the sink given at construction.
 */
#include "detail/node_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <rcl_interfaces/srv/list_parameters.hpp>

#include "rclcpp/exceptions.hpp"

namespace rclcpp::detail
{
	using rcl_interfaces::msg::ParameterDescriptor;
	using rcl_interfaces::msg::ParameterEvent;
	using rcl_interfaces::msg::SetParametersResult;

	namespace
	{
		// The message starts with "Wrong parameter type", the prefix declare_helper looks for to
		// throw InvalidParameterTypeException rather than InvalidParameterValueException.
		std::string format_type_reason(const std::string& name, const std::string& old_type,
			const std::string& new_type)
		{
			return "Wrong parameter type, parameter {" + name + "} is of type {" + old_type + "}, setting it to {" +
				new_type + "} is not allowed.";
		}

		SetParametersResult success()
		{
			SetParametersResult result;
			result.successful = true;
			return result;
		}

		SetParametersResult out_of_range(const std::string& name, const char* range_type)
		{
			SetParametersResult result;
			result.successful = false;
			result.reason = "Parameter {" + name + "} doesn't comply with " + range_type + " range.";
			return result;
		}

		// The allowed gap grows with the size of the values: 100 machine epsilons of |x + y|. Two
		// exact zeros compare equal, but x = 1e-300 never equals 0, since the bound is then far
		// below the difference.
		bool doubles_equal(double x, double y)
		{
			return std::abs(x - y) <= std::numeric_limits<double>::epsilon() * std::abs(x + y) * 100;
		}

		/// The descriptor's integer or floating-point range, as upstream checks it: the ends
		/// always pass, values between must sit on a step from the start (step 0: any value).
		SetParametersResult check_range(const ParameterDescriptor& descriptor, const ParameterValue& value)
		{
			// Only the first range entry counts, and only when the value's kind matches; a double
			// meets no integer range. Example: from 0, to 10, step 3 accepts 0, 3, 6, 9 and 10 (an
			// end), and rejects 5 and 11.
			if (!descriptor.integer_range.empty() && value.get_type() == PARAMETER_INTEGER)
			{
				int64_t v = value.get<int64_t>();
				const auto& range = descriptor.integer_range.front();
				if (v == range.from_value || v == range.to_value)
					return success();
				if (v < range.from_value || v > range.to_value)
					return out_of_range(descriptor.name, "integer");
				if (range.step == 0 || static_cast<uint64_t>(v - range.from_value) % range.step == 0)
					return success();
				return out_of_range(descriptor.name, "integer");
			}
			if (!descriptor.floating_point_range.empty() && value.get_type() == PARAMETER_DOUBLE)
			{
				double v = value.get<double>();
				const auto& range = descriptor.floating_point_range.front();
				if (doubles_equal(v, range.from_value) || doubles_equal(v, range.to_value))
					return success();
				if (v < range.from_value || v > range.to_value)
					return out_of_range(descriptor.name, "floating point");
				if (range.step == 0.0)
					return success();
				// The value is snapped to the nearest step and compared with tolerance. With from
				// 0.0 and step 0.25, v = 0.5 gives steps = 2 and matches; v = 0.3 gives steps = 1,
				// and 0.25 differs from 0.3, so it fails.
				double steps = std::round((v - range.from_value) / range.step);
				if (doubles_equal(v, range.from_value + steps * range.step))
					return success();
				return out_of_range(descriptor.name, "floating point");
			}
			return success();
		}
	}

	// allowed_ is modification_allowed_. The recursive mutex lets the same thread re-enter from an
	// on-set callback, so this flag is what rejects the nested change. When the constructor throws
	// no destructor runs, and the flag stays false for the outer guard that still holds it.
	NodeParameters::MutationGuard::MutationGuard(bool& allowed) : allowed_(allowed)
	{
		if (!allowed_)
			throw exceptions::ParameterModifiedInCallbackException(
				"cannot set or declare a parameter, or change the callback from within set callback");
		allowed_ = false;
	}

	// Restores the flag on every exit from the guarded call, exceptions included.
	NodeParameters::MutationGuard::~MutationGuard()
	{
		allowed_ = true;
	}

	NodeParameters::NodeParameters(const std::vector<Parameter>& overrides, bool allow_undeclared,
		bool declare_from_overrides, EventSink publish_event)
	: allow_undeclared_(allow_undeclared), publish_event_(std::move(publish_event))
	{
		// A later override of the same name wins, as with repeated command-line parameters.
		for (const auto& parameter : overrides)
			overrides_[parameter.get_name()] = parameter.get_parameter_value();
		// Overrides are declared with dynamic typing, so a value of any type is accepted. No
		// on-set callbacks exist yet, but events already go to publish_event_. An override with an
		// empty name makes the constructor throw.
		if (declare_from_overrides)
		{
			for (const auto& [name, value] : overrides_)
			{
				if (has_parameter(name))
					continue;
				ParameterDescriptor descriptor;
				descriptor.dynamic_typing = true;
				// With ignore_override false the value is taken from overrides_, which is the same
				// value as here.
				declare_parameter(name, value, descriptor, false);
			}
		}
	}

	// Checks every parameter against its descriptor without writing values. Returns the first
	// failure, otherwise the last range result, which is success for an empty list. Under
	// allow_undeclared an unknown name is checked as dynamically typed; otherwise infos[name]
	// inserts a default entry for an absent name, which is why infos is not const.
	SetParametersResult NodeParameters::check_parameters(Infos& infos, const std::vector<Parameter>& parameters,
		bool allow_undeclared) const
	{
		SetParametersResult result = success();
		for (const Parameter& parameter : parameters)
		{
			const std::string& name = parameter.get_name();
			ParameterDescriptor descriptor;
			if (allow_undeclared)
			{
				auto it = infos.find(name);
				if (it != infos.end())
					descriptor = it->second.descriptor;
				else
					descriptor.dynamic_typing = true;
			}
			else
			{
				descriptor = infos[name].descriptor;
			}
			// Range failures quote the descriptor's name, so it is filled in when the stored
			// descriptor has none.
			if (descriptor.name.empty())
				descriptor.name = name;
			auto specified = static_cast<ParameterType>(descriptor.type);
			// Example: a parameter declared as integer without dynamic typing and set to a string
			// fails here with format_type_reason's message, and its range is never checked.
			result.successful = descriptor.dynamic_typing || specified == parameter.get_type();
			if (!result.successful)
			{
				result.reason = format_type_reason(name, to_string(specified), to_string(parameter.get_type()));
				return result;
			}
			result = check_range(descriptor, parameter.get_parameter_value());
			if (!result.successful)
				return result;
		}
		return result;
	}

	// Asks the callbacks in list order, newest first. A callback whose handle was dropped, or
	// which is empty, is skipped. The first refusal is returned at once and later callbacks are
	// not asked; if none is asked the result is success.
	SetParametersResult NodeParameters::call_callbacks(const std::vector<Parameter>& parameters,
		const Callbacks& callbacks)
	{
		SetParametersResult result = success();
		for (const auto& weak : callbacks)
		{
			auto handle = weak.lock();
			if (!handle || !handle->callback)
				continue;
			result = handle->callback(parameters);
			if (!result.successful)
				return result;
		}
		return result;
	}

	SetParametersResult NodeParameters::set_atomically_common(const std::vector<Parameter>& parameters, Infos& infos,
		const Callbacks& callbacks, bool allow_undeclared)
	{
		SetParametersResult result = check_parameters(infos, parameters, allow_undeclared);
		if (!result.successful)
			return result;
		result = call_callbacks(parameters, callbacks);
		if (!result.successful)
			return result;
		// Reached only after the checks and callbacks pass. The stored type follows the new value,
		// which lets a dynamically typed parameter change type again on the next set; infos[] adds
		// names not yet present.
		for (const auto& parameter : parameters)
		{
			auto& info = infos[parameter.get_name()];
			info.descriptor.name = parameter.get_name();
			info.descriptor.type = parameter.get_type();
			info.value = parameter.get_parameter_value();
		}
		return result;
	}

	// Declares into a private one-entry map and copies into infos_out only on success, so a
	// refused declaration leaves infos_out untouched. An override, unless ignored, replaces the
	// default: declaring an integer with default 5 while overrides_ holds a string for that name
	// fails the type check.
	SetParametersResult NodeParameters::declare_common(const std::string& name, const ParameterValue& default_value,
		const ParameterDescriptor& descriptor, Infos& infos_out, const Callbacks& callbacks, ParameterEvent* event,
		bool ignore_override)
	{
		Infos infos{{name, ParameterInfo()}};
		infos.at(name).descriptor = descriptor;
		const ParameterValue* initial = &default_value;
		auto override_it = overrides_.find(name);
		if (!ignore_override && override_it != overrides_.end())
			initial = &override_it->second;

		// Declared without a value: stored, nothing to check or announce.
		if (initial->get_type() == PARAMETER_NOT_SET)
		{
			auto& info = infos.at(name);
			info.descriptor.name = name;
			// A dynamically typed declaration without a value records NOT_SET as its type. A
			// static one keeps its declared type, so a later get_parameter on it throws
			// ParameterUninitializedException.
			info.descriptor.type = descriptor.dynamic_typing ? static_cast<uint8_t>(PARAMETER_NOT_SET) : descriptor.type;
			infos_out[name] = info;
			return success();
		}

		std::vector<Parameter> wrapped{Parameter(name, *initial)};
		// allow_undeclared is false, but the name is already in the local map, so the check uses
		// the given descriptor.
		auto result = set_atomically_common(wrapped, infos, callbacks, false);
		if (!result.successful)
			return result;
		infos_out[name] = infos.at(name);
		// Only declarations that carry a value are announced, as new_parameters.
		if (event)
			event->new_parameters.push_back(wrapped[0].to_parameter_msg());
		return result;
	}

	// Reports every failure by throwing: an empty name, a repeated declaration, static typing with
	// no known type, or a refused value. For static typing the type comes from the argument or,
	// when that is NOT_SET, from the default value. The returned reference points into parameters_
	// and stays valid until that entry is erased.
	const ParameterValue& NodeParameters::declare_helper(const std::string& name, ParameterType type,
		const ParameterValue& default_value, ParameterDescriptor descriptor, bool ignore_override)
	{
		if (name.empty())
			throw exceptions::InvalidParametersException("parameter name must not be empty");
		if (parameters_.count(name))
			throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name + "' has already been declared");
		if (!descriptor.dynamic_typing)
		{
			if (type == PARAMETER_NOT_SET)
				type = default_value.get_type();
			if (type == PARAMETER_NOT_SET)
				throw exceptions::InvalidParameterTypeException(name,
					"cannot declare a statically typed parameter with an uninitialized value");
			descriptor.type = static_cast<uint8_t>(type);
		}
		ParameterEvent event;
		auto result = declare_common(name, default_value, descriptor, parameters_, callbacks_, &event, ignore_override);
		if (!result.successful)
		{
			static const std::string type_error = "Wrong parameter type";
			// The reason is matched by its prefix; messages from format_type_reason start this way
			// and select the type exception.
			if (result.reason.compare(0, type_error.size(), type_error) == 0)
				throw exceptions::InvalidParameterTypeException(name, result.reason);
			throw exceptions::InvalidParameterValueException(
				"parameter '" + name + "' could not be set: " + result.reason);
		}
		// The event goes out only after the table holds the new entry.
		publish(event);
		return parameters_.at(name).value;
	}

	const ParameterValue& NodeParameters::declare_parameter(const std::string& name,
		const ParameterValue& default_value, const ParameterDescriptor& descriptor, bool ignore_override)
	{
		// The lock is taken first, then the guard, so the guard's flag is only touched under the
		// mutex.
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		MutationGuard guard(modification_allowed_);
		return declare_helper(name, PARAMETER_NOT_SET, default_value, descriptor, ignore_override);
	}

	// Declares with no default, so unless an override exists the parameter is stored uninitialized
	// with the given type.
	const ParameterValue& NodeParameters::declare_parameter(const std::string& name, ParameterType type,
		const ParameterDescriptor& descriptor, bool ignore_override)
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		MutationGuard guard(modification_allowed_);
		if (type == PARAMETER_NOT_SET)
			throw std::invalid_argument(
				"declare_parameter(): the provided parameter type cannot be rclcpp::PARAMETER_NOT_SET");
		if (descriptor.dynamic_typing)
			throw std::invalid_argument(
				"declare_parameter(): cannot declare parameter of specific type and pass descriptor with "
				"`dynamic_typing=true`");
		return declare_helper(name, type, ParameterValue(), descriptor, ignore_override);
	}

	// Erases only parameters that are declared, writable and dynamically typed. The on-set
	// callbacks are not asked and no event is published.
	void NodeParameters::undeclare_parameter(const std::string& name)
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		MutationGuard guard(modification_allowed_);
		auto it = parameters_.find(name);
		if (it == parameters_.end())
			throw exceptions::ParameterNotDeclaredException(
				"cannot undeclare parameter '" + name + "' which has not yet been declared");
		if (it->second.descriptor.read_only)
			throw exceptions::ParameterImmutableException(
				"cannot undeclare parameter '" + name + "' because it is read-only");
		if (!it->second.descriptor.dynamic_typing)
			throw exceptions::InvalidParameterTypeException(name, "cannot undeclare an statically typed parameter");
		parameters_.erase(it);
	}

	bool NodeParameters::has_parameter(const std::string& name) const
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		return parameters_.count(name) != 0;
	}

	// Each parameter gets its own atomic set, so one refusal does not stop the others. An
	// exception, however, ends the loop with the earlier parameters already applied.
	std::vector<SetParametersResult> NodeParameters::set_parameters(const std::vector<Parameter>& parameters)
	{
		std::vector<SetParametersResult> results;
		results.reserve(parameters.size());
		for (const auto& parameter : parameters)
			results.push_back(set_parameters_atomically({parameter}));
		return results;
	}

	SetParametersResult NodeParameters::set_parameters_atomically(const std::vector<Parameter>& parameters)
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		MutationGuard guard(modification_allowed_);
		SetParametersResult result;

		// Unknown names are declared on the fly when allowed; read-only ones refuse the whole set.
		std::vector<const Parameter*> to_declare;
		// The first offending parameter decides the outcome. An empty name, or an undeclared one
		// when that is not allowed, throws; a read-only one returns a failed result. Whichever
		// comes earlier in the list wins.
		for (const auto& parameter : parameters)
		{
			const std::string& name = parameter.get_name();
			if (name.empty())
				throw exceptions::InvalidParametersException("parameter name must not be empty");
			auto it = parameters_.find(name);
			if (it == parameters_.end())
			{
				if (!allow_undeclared_)
					throw exceptions::ParameterNotDeclaredException(
						"parameter '" + name + "' cannot be set because it was not declared");
				to_declare.push_back(&parameter);
				continue;
			}
			if (it->second.descriptor.read_only)
			{
				result.successful = false;
				result.reason = "parameter '" + name + "' cannot be set because it is read-only";
				return result;
			}
		}

		// Declare into a staging area first: nothing changes if any of it fails. The callbacks
		// run once below, with every parameter of the set.
		Infos staged;
		ParameterEvent event;
		ParameterDescriptor dynamic;
		dynamic.dynamic_typing = true;
		// Staged declarations get no callbacks and ignore overrides; their values reach the
		// callbacks together with the rest of the set below.
		for (const Parameter* parameter : to_declare)
		{
			result = declare_common(parameter->get_name(), parameter->get_parameter_value(), dynamic, staged,
				Callbacks(), &event, true);
			if (!result.successful)
				return result;
		}

		// Parameters set to "not set" are undeclared, unless statically typed.
		std::vector<std::string> to_undeclare;
		for (const auto& parameter : parameters)
		{
			if (parameter.get_type() != PARAMETER_NOT_SET)
				continue;
			auto it = parameters_.find(parameter.get_name());
			// Only a declared parameter that holds a value is undeclared. An uninitialized one
			// falls through to the common set, where a statically typed one fails the type check.
			if (it != parameters_.end() && it->second.value.get_type() != PARAMETER_NOT_SET)
			{
				if (!it->second.descriptor.dynamic_typing)
				{
					result.successful = false;
					result.reason = "cannot undeclare an statically typed parameter";
					return result;
				}
				to_undeclare.push_back(parameter.get_name());
			}
		}

		// Runs the callbacks once with every parameter of the set, new names included. It also
		// inserts each new name into parameters_ with a default descriptor; the staged copy just
		// after replaces that entry with its dynamically typed one, so these two steps must stay
		// in this order.
		result = set_atomically_common(parameters, parameters_, callbacks_, allow_undeclared_);
		if (!result.successful)
			return result;
		for (const auto& [name, info] : staged)
			parameters_[name] = info;
		for (const auto& name : to_undeclare)
		{
			auto it = parameters_.find(name);
			if (it == parameters_.end())
				continue;
			// Each erased name is listed under deleted_parameters, in the same event as the new
			// and changed ones.
			event.deleted_parameters.push_back(Parameter(it->first, it->second.value).to_parameter_msg());
			parameters_.erase(it);
		}
		// Each parameter that was neither newly declared nor undeclared is reported as changed.
		for (const auto& parameter : parameters)
		{
			const auto& name = parameter.get_name();
			if (staged.count(name) ||
				std::find(to_undeclare.begin(), to_undeclare.end(), name) != to_undeclare.end())
				continue;
			event.changed_parameters.push_back(parameter.to_parameter_msg());
		}
		publish(event);
		return result;
	}

	// A declared but uninitialized parameter comes back with a NOT_SET value, where get_parameter
	// would throw.
	std::vector<Parameter> NodeParameters::get_parameters(const std::vector<std::string>& names) const
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		std::vector<Parameter> results;
		results.reserve(names.size());
		for (const auto& name : names)
		{
			auto it = parameters_.find(name);
			if (it != parameters_.end())
				results.emplace_back(name, it->second.value);
			else if (allow_undeclared_)
				results.emplace_back(name, ParameterValue());
			else
				throw exceptions::ParameterNotDeclaredException(name);
		}
		return results;
	}

	Parameter NodeParameters::get_parameter(const std::string& name) const
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		auto it = parameters_.find(name);
		if (it != parameters_.end())
		{
			// A dynamically typed parameter without a value is returned as it is; a statically
			// typed one throws. An undeclared name, when allowed, gives a NOT_SET parameter.
			if (it->second.value.get_type() != PARAMETER_NOT_SET || it->second.descriptor.dynamic_typing)
				return Parameter(name, it->second.value);
			throw exceptions::ParameterUninitializedException(name);
		}
		if (allow_undeclared_)
			return Parameter(name);
		throw exceptions::ParameterNotDeclaredException(name);
	}

	bool NodeParameters::get_parameter(const std::string& name, Parameter& parameter) const
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		auto it = parameters_.find(name);
		// Never throws: returns false for an absent or valueless name and leaves parameter
		// untouched.
		if (it == parameters_.end() || it->second.value.get_type() == PARAMETER_NOT_SET)
			return false;
		parameter = Parameter(name, it->second.value);
		return true;
	}

	bool NodeParameters::get_parameters_by_prefix(const std::string& prefix,
		std::map<std::string, Parameter>& parameters) const
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		// Example: prefix "a" matches "a.b" and "a.b.c", stored as "b" and "b.c", but not "a"
		// itself or "ab". An empty prefix takes every name whole. Entries are added to the
		// caller's map without clearing it.
		std::string prefix_with_dot = prefix.empty() ? prefix : prefix + ".";
		bool found = false;
		for (const auto& [name, info] : parameters_)
		{
			if (name.compare(0, prefix_with_dot.size(), prefix_with_dot) != 0)
				continue;
			std::string short_name = name.substr(prefix_with_dot.size());
			parameters[short_name] = Parameter(short_name, info.value);
			found = true;
		}
		return found;
	}

	std::vector<ParameterDescriptor> NodeParameters::describe_parameters(const std::vector<std::string>& names) const
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		std::vector<ParameterDescriptor> results;
		results.reserve(names.size());
		for (const auto& name : names)
		{
			auto it = parameters_.find(name);
			if (it != parameters_.end())
			{
				results.push_back(it->second.descriptor);
			}
			else if (allow_undeclared_)
			{
				ParameterDescriptor unknown;
				unknown.name = name;
				results.push_back(unknown);
			}
			else
			{
				throw exceptions::ParameterNotDeclaredException(name);
			}
		}
		return results;
	}

	std::vector<uint8_t> NodeParameters::get_parameter_types(const std::vector<std::string>& names) const
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		std::vector<uint8_t> results;
		results.reserve(names.size());
		for (const auto& name : names)
		{
			auto it = parameters_.find(name);
			// Reports the value's type, not the descriptor's, so a statically typed parameter
			// without a value gives NOT_SET.
			if (it != parameters_.end())
				results.push_back(it->second.value.get_type());
			else if (allow_undeclared_)
				results.push_back(PARAMETER_NOT_SET);
			else
				throw exceptions::ParameterNotDeclaredException(name);
		}
		return results;
	}

	rcl_interfaces::msg::ListParametersResult NodeParameters::list_parameters(const std::vector<std::string>& prefixes,
		uint64_t depth) const
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		rcl_interfaces::msg::ListParametersResult result;
		// Levels of a parameter name are separated by ".".
		const char separator = '.';
		const bool recursive = depth == rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE;
		// Depth counts the separators in the text. With no prefixes, "a.b.c" (two separators) is
		// listed when depth is at least 3. Under a prefix only the remainder counts: prefix "a"
		// with depth 2 lists "a.b" (".b", one separator) but not "a.b.c".
		auto within_depth = [&](const std::string& text) {
			return recursive || static_cast<uint64_t>(std::count(text.begin(), text.end(), separator)) < depth;
		};
		for (const auto& entry : parameters_)
		{
			const std::string& name = entry.first;
			bool get_all = prefixes.empty() && within_depth(name);
			bool prefix_matches = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
				// An exact match is listed whatever the depth.
				if (name == prefix)
					return true;
				if (name.compare(0, prefix.size() + 1, prefix + separator) == 0)
					return within_depth(name.substr(prefix.size()));
				return false;
			});
			if (!get_all && !prefix_matches)
				continue;
			result.names.push_back(name);
			// For each listed name, the part before its last separator is recorded once as a
			// prefix; a name without a separator adds none.
			size_t last_separator = name.find_last_of(separator);
			if (last_separator != std::string::npos)
			{
				std::string prefix = name.substr(0, last_separator);
				if (std::find(result.prefixes.begin(), result.prefixes.end(), prefix) == result.prefixes.end())
					result.prefixes.push_back(prefix);
			}
		}
		return result;
	}

	node_interfaces::OnSetParametersCallbackHandle::SharedPtr NodeParameters::add_on_set_parameters_callback(
		node_interfaces::OnSetParametersCallbackHandle::OnParametersSetCallbackType callback)
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		MutationGuard guard(modification_allowed_);
		auto handle = std::make_shared<node_interfaces::OnSetParametersCallbackHandle>();
		handle->callback = std::move(callback);
		// The newest callback is asked first, as upstream.
		callbacks_.emplace_front(handle);
		return handle;
	}

	void NodeParameters::remove_on_set_parameters_callback(const node_interfaces::OnSetParametersCallbackHandle* handle)
	{
		std::lock_guard<std::recursive_mutex> lock(mutex_);
		MutationGuard guard(modification_allowed_);
		// Matches by the handle's address, and an unknown handle throws runtime_error. Because
		// this is guarded, removing a callback from inside an on-set callback throws.
		auto it = std::find_if(callbacks_.begin(), callbacks_.end(),
			[handle](const auto& weak) { return weak.lock().get() == handle; });
		if (it == callbacks_.end())
			throw std::runtime_error("Callback doesn't exist");
		callbacks_.erase(it);
	}

	void NodeParameters::publish(ParameterEvent& event)
	{
		// Without a sink, events are dropped.
		if (publish_event_)
			publish_event_(event);
	}
}
