#pragma once

// Named ROS 2 parameter values in plain C++ types, and setting, reading and loading them from
// parameter files without touching rclcpp's types.

#include <Tessaryn/Util/Filesystem.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace rclcpp
{
	class Parameter;
}

namespace Tessaryn::ROS
{
	struct ROSParameterImpl;
	class ROSParameterManager;

	/// A named parameter value. Integers are 32 bits here and 64 bits in ROS; reading back
	/// keeps the low 32 bits. ROS types without an alternative read back as int 0, a
	/// parameter that is not set as bool false.
	class ROSParameter
	{
	public:
		using Value = std::variant<bool, double, int, std::string, std::vector<double>, std::vector<int>, std::vector<std::string>>;

		ROSParameter(const std::string& name, const Value& value);
		/// `value` must not be null.
		ROSParameter(const std::string& name, const char* value);
		explicit ROSParameter(const rclcpp::Parameter& parameter);
		explicit ROSParameter(std::unique_ptr<ROSParameterImpl> impl);
		ROSParameter(const ROSParameter& other);
		ROSParameter& operator=(const ROSParameter& other);
		~ROSParameter();

		const std::string& getName() const;
		Value value() const;

		/// Keyed by name; of parameters sharing a name the first one stays.
		static std::unordered_map<std::string, ROSParameter> vectorToMap(const std::vector<ROSParameter>& parameters);
		static std::unordered_map<std::string, ROSParameter> vectorToMap(std::vector<ROSParameter>&& parameters);
		static std::vector<std::string> vectorToVectorOfNames(const std::vector<ROSParameter>& parameters);

	private:
		friend class ROSParameterManager;

		std::unique_ptr<ROSParameterImpl> m_impl;
	};

	/// Sets and reads parameters of the main node (empty node name) or of any node of the
	/// graph, and reads parameter files. Remote operations run on the calling thread through the
	/// process's one parameter node and wait a few seconds for the remote node to show up.
	class ROSParameterManager
	{
	public:
		/// Created on first use; makes sure ROS and the main node exist. Takes no lock.
		static ROSParameterManager* instance();
		~ROSParameterManager();

		/// True only when every parameter reached the node and the node accepted each of them.
		static bool setParameters(const std::string& nodeName, const std::vector<ROSParameter>& parameters);
		static bool setParameters(const std::vector<ROSParameter>& parameters);
		/// Empty when the node does not answer, the reply is empty, or the main node lacks it.
		static std::optional<ROSParameter> parameter(const std::string& nodeName, const std::string& parameterName);
		/// The parameters of every node in a ROS parameter file, or of a plain key-value file;
		/// named prefix + "." + name with a non-empty prefix. Empty (and a log line) for a
		/// missing file; throws std::runtime_error for a file that cannot be parsed and
		/// std::bad_alloc when the parser's structure cannot be made.
		static std::vector<ROSParameter> parametersFromYaml(const Filesystem::Path& file, const std::string& prefix);

	private:
		ROSParameterManager();
	};
}
