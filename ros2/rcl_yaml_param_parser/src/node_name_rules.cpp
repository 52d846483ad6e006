// The node names a parameter file may address, checked as rcl checks them: the text after the
// last '/' is a node name or the wildcard "*", the text before it a namespace (made absolute)
// or the wildcard "/**"; "/**" alone matches every node.

#include "parameter_file_model.hpp"

#include <cctype>

namespace rcl_yaml_param_parser_impl
{
	namespace
	{
		// The limits ROS 2 puts on node names and namespaces.
		constexpr size_t kMaxNodeNameLength = 255;
		constexpr size_t kMaxNamespaceLength = 253;

		bool isNameCharacter(char c)
		{
			return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
		}

		bool isDigit(char c)
		{
			return std::isdigit(static_cast<unsigned char>(c)) != 0;
		}

		std::string nodeBaseNameProblem(const std::string& name)
		{
			if (name.empty())
				return "node name must not be empty";
			for (char c : name)
				if (!isNameCharacter(c))
					return "node name must not contain characters other than alphanumerics or '_'";
			if (isDigit(name.front()))
				return "node name must not start with a number";
			if (name.size() > kMaxNodeNameLength)
				return "node name should not exceed 255 characters";
			return {};
		}

		std::string namespaceProblem(const std::string& ns)
		{
			if (ns.empty())
				return "namespace must not be empty";
			if (ns.front() != '/')
				return "namespace must be absolute, it must lead with a '/'";
			if (ns == "/")
				return {};
			if (ns.back() == '/')
				return "namespace must not end with a '/', unless only a '/'";
			for (char c : ns)
				if (!isNameCharacter(c) && c != '/')
					return "namespace must not contain characters other than alphanumerics, '_', or '/'";
			for (size_t i = 0; i + 1 < ns.size(); ++i)
			{
				if (ns[i] != '/')
					continue;
				if (ns[i + 1] == '/')
					return "namespace must not contain repeated '/'";
				if (isDigit(ns[i + 1]))
					return "namespace must not have a token that starts with a number";
			}
			if (ns.size() > kMaxNamespaceLength)
				return "namespace should not exceed 253 characters";
			return {};
		}
	}

	std::string nodeNameProblem(const std::string& name)
	{
		if (name == "/**")
			return {};
		size_t separator = name.rfind('/');
		std::string baseName = separator == std::string::npos ? name : name.substr(separator + 1);
		if (separator != std::string::npos)
		{
			std::string ns = name.substr(0, separator);
			if (ns.empty() || ns.front() != '/')
				ns.insert(ns.begin(), '/');
			if (ns != "/**")
			{
				std::string problem = namespaceProblem(ns);
				if (!problem.empty())
					return problem;
			}
		}
		if (baseName == "*")
			return {};
		return nodeBaseNameProblem(baseName);
	}
}
