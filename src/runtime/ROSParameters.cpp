/*
 * Converts parameter values between the plug-in's variant and rclcpp, reads and sets parameters on
 * the manager's main node (empty node name) or on another node through RemoteParameters, and loads
 * parameter lists from YAML files. Each ROSParameter owns a ROSParameterImpl with the rclcpp
 * parameter and its name, copied deeply on copy. YAML text without a "ros__parameters" key is
 * first wrapped as one node's parameters, then written to a temporary file for rcl's file parser,
 * and the result is flattened into one list with an optional dotted prefix.
 */
#include "runtime/ROSParameters.h"

#include "runtime/ROSManager.h"
#include "runtime/ROSParameterImpl.h"
#include "runtime/RemoteParameterClient.h"

#include <Tessaryn/Core/Log.h>

#include <rcl_yaml_param_parser/parser.h>
#include <rclcpp/parameter_map.hpp>
#include <rcutils/allocator.h>
#include <rcutils/error_handling.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unistd.h>

namespace Tessaryn::ROS
{
	// ---- ROSParameter ------------------------------------------------------------------------

	namespace
	{
		// ROS stores integers as 64-bit, so int and vector<int> are widened; every other
		// alternative maps to a ParameterValue of the same type.
		rclcpp::ParameterValue toRos(const ROSParameter::Value& value)
		{
			return std::visit(
				[](const auto& held) -> rclcpp::ParameterValue {
					using T = std::decay_t<decltype(held)>;
					if constexpr (std::is_same_v<T, int>)
						return rclcpp::ParameterValue(static_cast<int64_t>(held));
					else if constexpr (std::is_same_v<T, std::vector<int>>)
						return rclcpp::ParameterValue(std::vector<int64_t>(held.begin(), held.end()));
					else
						return rclcpp::ParameterValue(held);
				},
				value);
		}

		std::unique_ptr<ROSParameterImpl> makeImpl(const rclcpp::Parameter& parameter)
		{
			// The name is stored beside the parameter so getName() can return a reference into the
			// impl.
			return std::make_unique<ROSParameterImpl>(ROSParameterImpl{parameter, parameter.get_name()});
		}
	}

	ROSParameter::ROSParameter(const std::string& name, const Value& value)
	: m_impl(makeImpl(rclcpp::Parameter(name, toRos(value))))
	{
	}

	// Builds the string alternative explicitly; a null pointer gives the empty text.
	ROSParameter::ROSParameter(const std::string& name, const char* value) : ROSParameter(name, Value(std::string(value ? value : ""))) {}

	ROSParameter::ROSParameter(const rclcpp::Parameter& parameter) : m_impl(makeImpl(parameter)) {}

	ROSParameter::ROSParameter(std::unique_ptr<ROSParameterImpl> impl) : m_impl(std::move(impl)) {}

	// Deep copy: each ROSParameter owns its own impl.
	ROSParameter::ROSParameter(const ROSParameter& other) : m_impl(std::make_unique<ROSParameterImpl>(*other.m_impl)) {}

	ROSParameter& ROSParameter::operator=(const ROSParameter& other)
	{
		if (this != &other)
			m_impl = std::make_unique<ROSParameterImpl>(*other.m_impl);
		return *this;
	}

	ROSParameter::~ROSParameter() = default;

	const std::string& ROSParameter::getName() const { return m_impl->name; }

	ROSParameter::Value ROSParameter::value() const
	{
		const auto& parameter = m_impl->parameter;
		switch (parameter.get_type())
		{
		case rclcpp::ParameterType::PARAMETER_NOT_SET:
			return false;
		case rclcpp::ParameterType::PARAMETER_BOOL:
			return parameter.as_bool();
		case rclcpp::ParameterType::PARAMETER_INTEGER:
			// Keeps the low 32 bits read as a signed int: 5 stays 5, 4294967295 becomes -1,
			// 4294967301 becomes 5. Array elements below are narrowed the same way.
			return static_cast<int>(static_cast<uint32_t>(parameter.as_int()));
		case rclcpp::ParameterType::PARAMETER_DOUBLE:
			return parameter.as_double();
		case rclcpp::ParameterType::PARAMETER_STRING:
			return parameter.as_string();
		case rclcpp::ParameterType::PARAMETER_INTEGER_ARRAY:
		{
			std::vector<int> values;
			values.reserve(parameter.as_integer_array().size());
			for (const auto element : parameter.as_integer_array())
				values.push_back(static_cast<int>(static_cast<uint32_t>(element)));
			return values;
		}
		case rclcpp::ParameterType::PARAMETER_DOUBLE_ARRAY:
			return parameter.as_double_array();
		case rclcpp::ParameterType::PARAMETER_STRING_ARRAY:
			return parameter.as_string_array();
		default:
			// Byte and bool arrays have no alternative.
			return 0;
		}
	}

	std::unordered_map<std::string, ROSParameter> ROSParameter::vectorToMap(const std::vector<ROSParameter>& parameters)
	{
		std::unordered_map<std::string, ROSParameter> map;
		map.reserve(parameters.size());
		for (const auto& parameter : parameters)
			map.emplace(parameter.getName(), parameter);
		return map;
	}

	std::unordered_map<std::string, ROSParameter> ROSParameter::vectorToMap(std::vector<ROSParameter>&& parameters)
	{
		// Forwards to the const overload, so the parameters are copied, not moved.
		return vectorToMap(static_cast<const std::vector<ROSParameter>&>(parameters));
	}

	std::vector<std::string> ROSParameter::vectorToVectorOfNames(const std::vector<ROSParameter>& parameters)
	{
		std::vector<std::string> names;
		names.reserve(parameters.size());
		for (const auto& parameter : parameters)
			names.push_back(parameter.getName());
		return names;
	}

	// ---- ROSParameterManager -------------------------------------------------------------------

	namespace
	{
		std::unique_ptr<ROSParameterManager> s_parameterManager;

		bool allAccepted(const std::vector<rcl_interfaces::msg::SetParametersResult>& results, std::size_t expected)
		{
			// A reply with fewer or more results than parameters sent, an empty one included,
			// counts as refused.
			if (results.size() != expected)
				return false;
			for (const auto& result : results)
				if (!result.successful)
					return false;
			return true;
		}
	}

	// Creates the ROS manager before any parameter call can need its main node.
	ROSParameterManager::ROSParameterManager() { TessarynROSManager::instance(); }

	ROSParameterManager::~ROSParameterManager() = default;

	ROSParameterManager* ROSParameterManager::instance()
	{
		if (!s_parameterManager)
			s_parameterManager.reset(new ROSParameterManager());
		return s_parameterManager.get();
	}

	bool ROSParameterManager::setParameters(const std::string& nodeName, const std::vector<ROSParameter>& parameters)
	{
		// Nothing to set counts as success and touches no node.
		if (parameters.empty())
			return true;
		std::vector<rclcpp::Parameter> list;
		list.reserve(parameters.size());
		for (const auto& parameter : parameters)
			list.push_back(parameter.m_impl->parameter);

		if (nodeName.empty())
		{
			auto node = TessarynROSManager::instance()->mainNode();
			return node && allAccepted(node->set_parameters(list), list.size());
		}

		// Stays false unless the callback runs and every result is successful.
		bool accepted = false;
		RemoteParameters::reach(nodeName, [&](rclcpp::SyncParametersClient& client) {
			// A reply that does not come in time is empty and so counts as refused.
			accepted = allAccepted(client.set_parameters(list, RemoteParameters::kResponseWait), list.size());
		});
		return accepted;
	}

	bool ROSParameterManager::setParameters(const std::vector<ROSParameter>& parameters) { return setParameters(std::string(), parameters); }

	std::optional<ROSParameter> ROSParameterManager::parameter(const std::string& nodeName, const std::string& parameterName)
	{
		if (nodeName.empty())
		{
			auto node = TessarynROSManager::instance()->mainNode();
			if (!node)
				return std::nullopt;
			const auto parameter = node->get_parameter(parameterName);
			// A parameter reported as not set is treated as absent.
			if (parameter.get_type() == rclcpp::ParameterType::PARAMETER_NOT_SET)
				return std::nullopt;
			return ROSParameter(parameter);
		}

		std::optional<ROSParameter> result;
		RemoteParameters::reach(nodeName, [&](rclcpp::SyncParametersClient& client) {
			const auto values = client.get_parameters({parameterName}, RemoteParameters::kResponseWait);
			// An empty reply leaves the result empty; only the first value is kept.
			if (!values.empty())
				result.emplace(values.front());
		});
		return result;
	}

	// ---- Parameter files -----------------------------------------------------------------------

	namespace
	{
		// The parser reads files only: the text goes to a file of its own in the temporary
		// directory, created exclusively under an unpredictable name (never an existing file or
		// link, never the input itself) and removed again whatever happens.
		class TemporaryCopy
		{
		public:
			TemporaryCopy(const std::string& inputName, const std::string& text)
			{
				// The stem is the input's name cut to 96 characters; mkstemp replaces the six X in
				// place, so it needs a writable, NUL-terminated buffer.
				const std::string pattern = (Filesystem::tempDirectory() / Filesystem::Path(inputName.substr(0, 96) + ".XXXXXX")).string();
				std::vector<char> path(pattern.begin(), pattern.end());
				path.push_back('\0');
				const int fd = ::mkstemp(path.data());
				if (fd < 0)
					throw Filesystem::FileError("Could not create a temporary copy of " + inputName + ": " + std::strerror(errno));
				// The path is kept before writing so that a failed write can unlink the file.
				m_path = path.data();
				const bool written = writeAll(fd, text);
				// errno is saved before close() can overwrite it; the message reports the write
				// error when writing failed, else the close error.
				const int writeError = errno;
				if (::close(fd) != 0 || !written)
				{
					::unlink(m_path.c_str());
					throw Filesystem::FileError("Could not write the temporary copy " + m_path + ": " + std::strerror(written ? errno : writeError));
				}
			}
			~TemporaryCopy() { ::unlink(m_path.c_str()); }
			TemporaryCopy(const TemporaryCopy&) = delete;
			TemporaryCopy& operator=(const TemporaryCopy&) = delete;

			const std::string& path() const { return m_path; }

		private:
			static bool writeAll(int fd, const std::string& text)
			{
				const char* data = text.data();
				std::size_t left = text.size();
				while (left > 0)
				{
					// write may store fewer bytes than asked; the loop advances by what was
					// written and retries after a signal interruption.
					const ssize_t n = ::write(fd, data, left);
					if (n < 0 && errno == EINTR)
						continue;
					// Zero bytes written with data left is taken as failure, ending the loop
					// instead of spinning.
					if (n <= 0)
						return false;
					data += n;
					left -= static_cast<std::size_t>(n);
				}
				return true;
			}

			std::string m_path;
		};

		// A plain key-value file becomes the parameters of one node: every line indented
		// under "ros__parameters", line ends CR LF, CR or LF alike.
		std::string wrapAsNodeParameters(const std::string& text)
		{
			// Example: "a: 1\r\nb: 2" becomes "dummy_name:\n  ros__parameters:\n    a: 1\n    b:
			// 2\n"; the extra eighth of the size is headroom for the indents.
			std::string wrapped = "dummy_name:\n  ros__parameters:\n    ";
			wrapped.reserve(wrapped.size() + text.size() + text.size() / 8 + 1);
			for (std::size_t i = 0; i < text.size(); ++i)
			{
				const char c = text[i];
				if (c != '\r' && c != '\n')
				{
					wrapped.push_back(c);
					continue;
				}
				// A CR LF pair is one break, so it yields one indented new line, not two.
				if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
					++i;
				wrapped += "\n    ";
			}
			wrapped.push_back('\n');
			return wrapped;
		}

		using ParamsPtr = std::unique_ptr<rcl_params_t, decltype(&rcl_yaml_node_struct_fini)>;
	}

	std::vector<ROSParameter> ROSParameterManager::parametersFromYaml(const Filesystem::Path& file, const std::string& prefix)
	{
		if (!file.isFile())
		{
			if (Log::accepts(Log::Error, ""))
				Log::log(Log::Error, "", "The YAML file " + file.string() + " does not exist");
			return {};
		}

		// Lines joined with "\n", without a break after the last one.
		std::string text = file.asFile().readText();
		// Drops a final break so the wrapper adds no empty indented line at the end.
		if (!text.empty() && text.back() == '\n')
			text.pop_back();
		// Text that already names "ros__parameters" is taken as full rcl YAML and parsed as it
		// stands.
		if (text.find("ros__parameters") == std::string::npos)
			text = wrapAsNodeParameters(text);

		const TemporaryCopy copy(file.filename(), text);
		// The parameter struct is freed by rcl_yaml_node_struct_fini however this function is
		// left.
		ParamsPtr params(rcl_yaml_node_struct_init(rcutils_get_default_allocator()), &rcl_yaml_node_struct_fini);
		if (!params)
			throw std::bad_alloc();
		if (!rcl_parse_yaml_file(copy.path().c_str(), params.get()))
		{
			// The rcutils error string is read, then reset so it does not carry over to a later
			// rcl call.
			const std::string message = "Failed to parse parameters from file '" + copy.path() + "': " + rcutils_get_error_string().str;
			rcutils_reset_error();
			throw std::runtime_error(message);
		}

		std::vector<ROSParameter> result;
		// Parameters of every node in the file go into one list and the node names are dropped.
		// With prefix "cam", "gain" becomes "cam.gain".
		for (const auto& [node, parameters] : rclcpp::parameter_map_from(params.get()))
			for (const auto& parameter : parameters)
				result.emplace_back(prefix.empty() ? parameter : rclcpp::Parameter(prefix + "." + parameter.get_name(), parameter.get_parameter_value()));
		return result;
	}
}
