#pragma once

// What a parameter file says, before it is copied into the C structures: nodes in order of
// first appearance, each with its parameters in order of first appearance.

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace rcl_yaml_param_parser_impl
{
	/// std::monostate: a parameter without a value (an empty sequence).
	using ParameterValue = std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<bool>, std::vector<int64_t>,
		std::vector<double>, std::vector<std::string>>;

	struct NodeParameters
	{
		std::string nodeName;
		std::vector<std::pair<std::string, ParameterValue>> parameters;
		std::unordered_map<std::string, size_t> indexByName;

		/// A parameter given again keeps its place and takes the later value.
		void set(const std::string& name, ParameterValue value);
	};

	class ParameterFile
	{
	public:
		/// The node's entry, created empty on first use.
		NodeParameters& node(const std::string& nodeName);
		const std::deque<NodeParameters>& nodes() const { return m_nodes; }

	private:
		// A deque, so that references to nodes stay valid while others are added.
		std::deque<NodeParameters> m_nodes;
		std::unordered_map<std::string, size_t> m_indexByName;
	};

	/// A file that is not valid YAML or not a valid parameter file; the message says where.
	class ParameterFileError : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	/// Reads the YAML text of a parameter file; throws ParameterFileError.
	ParameterFile readParameterFile(const std::string& text);

	/// The type rcl gives a YAML scalar; `plain` is false for quoted and block scalars, which
	/// always stay strings.
	ParameterValue typeScalar(const std::string& text, bool plain);

	/// Empty when `name` (the text before ros__parameters, "/ns/node", "node", "/**", "/*",
	/// "/**/node", "/ns/*") is a valid node name; otherwise why not.
	std::string nodeNameProblem(const std::string& name);
}
