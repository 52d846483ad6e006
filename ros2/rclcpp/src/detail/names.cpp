/*
 * Implements the ROS naming rules in two layers. Validators return a static reason string and set
 * the offending index. expand_topic_name validates the name as written, expands '~' and
 * substitutions against the node's name and namespace, makes the result absolute, and validates it
 * again as a full name. Each validator returns at the first rule broken, so the order of its
 * checks decides which error a name that breaks several rules reports.
 */
#include "detail/names.hpp"

#include <cctype>

#include "rclcpp/exceptions.hpp"

namespace rclcpp::detail
{
	namespace
	{
		// Limits from rmw: DDS topic names may be 256 characters; "rt" and "/" take 3 of them.
		constexpr size_t kNodeNameMaxLength = 255;
		// These evaluate to 245 and 248; the namespace figure matches its error message.
		constexpr size_t kNamespaceMaxLength = 256 - 3 - 8;
		constexpr size_t kTopicMaxLength = 256 - 3 - 5;

		bool is_word_char(char c)
		{
			return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
		}

		bool is_digit(char c)
		{
			return std::isdigit(static_cast<unsigned char>(c)) != 0;
		}

		void throw_name_error(bool is_service, const std::string& name, const char* reason, size_t index)
		{
			if (is_service)
				throw exceptions::InvalidServiceNameError(name.c_str(), reason, index);
			throw exceptions::InvalidTopicNameError(name.c_str(), reason, index);
		}
	}

	const char* validate_node_name(const std::string& name, size_t& invalid_index)
	{
		// This is reset first, so a reason returned without its own index, such as empty or a
		// leading digit, points at 0.
		invalid_index = 0;
		if (name.empty())
			return "node name must not be empty";
		for (size_t i = 0; i < name.size(); ++i)
			if (!is_word_char(name[i]))
			{
				invalid_index = i;
				return "node name must not contain characters other than alphanumerics or '_'";
			}
		if (is_digit(name[0]))
			return "node name must not start with a number";
		// Length is checked last, so an over-long name with a bad character reports the character.
		// The index here is the last allowed position, 254.
		if (name.size() > kNodeNameMaxLength)
		{
			invalid_index = kNodeNameMaxLength - 1;
			return "node name length should not exceed 255";
		}
		return nullptr;
	}

	const char* validate_full_topic_name(const std::string& name, size_t& invalid_index)
	{
		invalid_index = 0;
		if (name.empty())
			return "topic name must not be empty";
		if (name[0] != '/')
			return "topic name must be absolute, it must lead with a '/'";
		// The root name "/" alone passes this check and the loop below.
		if (name.size() > 1 && name.back() == '/')
		{
			invalid_index = name.size() - 1;
			return "topic name must not end with a forward slash";
		}
		for (size_t i = 0; i < name.size(); ++i)
		{
			char c = name[i];
			if (c == '/')
			{
				// For "/a//b" the index is 3, the second slash; for "/a/1b" it is also 3, the
				// digit.
				if (i + 1 < name.size() && name[i + 1] == '/')
				{
					invalid_index = i + 1;
					return "topic name must not contain repeated forward slashes";
				}
				if (i + 1 < name.size() && is_digit(name[i + 1]))
				{
					invalid_index = i + 1;
					return "topic name must not have a token that starts with a number";
				}
			}
			else if (!is_word_char(c))
			{
				invalid_index = i;
				return "topic name must not contain characters other than alphanumerics, '_', or '/'";
			}
		}
		if (name.size() > kTopicMaxLength)
		{
			invalid_index = kTopicMaxLength - 1;
			return "topic length should not exceed rmw_fastrtps's limit";
		}
		return nullptr;
	}

	const char* validate_namespace(const std::string& ns, size_t& invalid_index)
	{
		invalid_index = 0;
		if (ns.empty())
			return "namespace must not be empty";
		if (ns == "/")
			return nullptr;
		// Namespaces follow the full-topic rules. The index those rules set is kept, while the two
		// slash messages are reworded for namespaces.
		const char* reason = validate_full_topic_name(ns, invalid_index);
		if (reason)
		{
			// Same rules as absolute topic names, reported as namespace errors.
			if (ns[0] != '/')
				return "namespace must be absolute, it must lead with a '/'";
			if (ns.back() == '/')
				return "namespace must not end with a forward slash";
			return reason;
		}
		// This is checked only after the characters pass, with the index at the last allowed
		// position, 244.
		if (ns.size() > kNamespaceMaxLength)
		{
			invalid_index = kNamespaceMaxLength - 1;
			return "namespace should not exceed 245 characters";
		}
		return nullptr;
	}

	const char* validate_topic_name(const std::string& name, size_t& invalid_index)
	{
		invalid_index = 0;
		if (name.empty())
			return "topic name must not be empty";
		if (is_digit(name[0]))
			return "topic name must not start with a number";
		if (name.size() > 1 && name.back() == '/')
		{
			invalid_index = name.size() - 1;
			return "topic name must not end with a forward slash";
		}
		// Tracks one open '{'. Characters inside must be word characters and must not start with a
		// digit, and the slash rules below apply only outside braces.
		bool in_substitution = false;
		size_t substitution_start = 0;
		for (size_t i = 0; i < name.size(); ++i)
		{
			char c = name[i];
			if (c == '~')
			{
				if (i != 0)
				{
					invalid_index = i;
					return "topic name must not have tilde '~' unless it is the first character";
				}
				// So "~" alone and "~/x" pass, while "~x" fails with index 1.
				if (name.size() > 1 && name[1] != '/')
				{
					invalid_index = 1;
					return "topic name must not have tilde '~' unless it is followed by a forward slash '/'";
				}
				continue;
			}
			if (c == '{')
			{
				if (in_substitution)
				{
					invalid_index = i;
					return "topic name must not have nested substitutions";
				}
				in_substitution = true;
				substitution_start = i;
				continue;
			}
			if (c == '}')
			{
				if (!in_substitution)
				{
					invalid_index = i;
					return "topic name must not have unmatched (unbalanced) curly braces '{}'";
				}
				in_substitution = false;
				continue;
			}
			if (in_substitution)
			{
				if (!is_word_char(c))
				{
					invalid_index = i;
					return "substitution name must not contain characters other than alphanumerics or '_'";
				}
				if (i == substitution_start + 1 && is_digit(c))
				{
					invalid_index = i;
					return "substitution name must not start with a number";
				}
				continue;
			}
			if (c == '/')
			{
				if (i + 1 < name.size() && name[i + 1] == '/')
				{
					invalid_index = i + 1;
					return "topic name must not contain repeated forward slashes";
				}
				if (i + 1 < name.size() && is_digit(name[i + 1]))
				{
					invalid_index = i + 1;
					return "topic name must not have a token that starts with a number";
				}
				continue;
			}
			if (!is_word_char(c))
			{
				invalid_index = i;
				return "topic name must not contain characters other than alphanumerics, '_', '~', '{', or '}'";
			}
		}
		// A '{' still open at the end is reported at its own position, so "a/{b" gives index 2.
		if (in_substitution)
		{
			invalid_index = substitution_start;
			return "topic name must not have unmatched (unbalanced) curly braces '{}'";
		}
		return nullptr;
	}

	std::string expand_topic_name(const std::string& name, const std::string& node_name,
		const std::string& node_namespace, bool is_service)
	{
		size_t index = 0;
		// Validating first guarantees that each '{' written in the name has a matching '}' for the
		// find below.
		if (const char* reason = validate_topic_name(name, index))
			throw_name_error(is_service, name, reason, index);

		const std::string fqn = node_namespace == "/" ? "/" + node_name : node_namespace + "/" + node_name;
		std::string expanded;
		// For "~/scan" with node "lidar" in "/robot", this gives "/robot/lidar/scan".
		if (name[0] == '~')
			expanded = fqn + name.substr(1);
		else
			expanded = name;

		// Substitutions: {node}, {ns}, {namespace}.
		std::string substituted;
		for (size_t i = 0; i < expanded.size(); ++i)
		{
			if (expanded[i] != '{')
			{
				substituted += expanded[i];
				continue;
			}
			size_t end = expanded.find('}', i);
			std::string key = expanded.substr(i + 1, end - i - 1);
			// In the root namespace, {ns} and {namespace} become empty rather than "/", so
			// "{ns}/x" gives "/x".
			if (key == "node")
				substituted += node_name;
			else if (key == "ns" || key == "namespace")
				substituted += node_namespace == "/" ? "" : node_namespace;
			else
				throw_name_error(is_service, name, "unknown substitution", i);
			// Skips to the '}', which the loop's increment then passes.
			i = end;
		}
		// A relative name gets the namespace in front: "x" in "/robot" becomes "/robot/x", and in
		// "/" it becomes "/x". Example of the doubled slash: "/{ns}/x" in "/robot" expands to
		// "//robot/x", and one leading slash is then dropped.
		if (substituted.empty() || substituted[0] != '/')
			substituted = (node_namespace == "/" ? "/" : node_namespace + "/") + substituted;
		// A "{ns}" at the start of an otherwise relative name may leave a doubled slash.
		if (substituted.compare(0, 2, "//") == 0)
			substituted.erase(0, 1);

		// The result is checked against the absolute-name rules, and an error reports the expanded
		// name rather than the one written.
		if (const char* reason = validate_full_topic_name(substituted, index))
			throw_name_error(is_service, substituted, reason, index);
		return substituted;
	}
}
