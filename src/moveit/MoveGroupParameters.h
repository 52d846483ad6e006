#pragma once

// Parameters of a namespace's move_group node. The node of "/arm1" is "/arm1/move_group", a
// name of several parts, so these reach it by its full name rather than through a parameter
// path whose first part names the node.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::ROS::MoveGroupParameters
{
	/// "<ns>/move_group" without a trailing "/" ("/move_group" for the root).
	std::string nodeName(const std::string& ns);
	/// The parameter's value as text; empty when the node does not answer within about 6 s
	/// or has no such parameter. Blocks the caller meanwhile.
	std::optional<std::string> read(const std::string& ns, const std::string& name);
	/// Names of the node's parameters that start with `prefix`; empty when it does not answer.
	std::optional<std::vector<std::string>> list(const std::string& ns, const std::string& prefix);
	/// The values of several parameters as text, each empty when the node has no such parameter;
	/// empty as a whole when the node does not answer within `wait`, or as soon as `stopped`
	/// says so (it is asked every few tens of milliseconds), so that its caller can give up.
	std::optional<std::vector<std::optional<std::string>>> readAll(const std::string& ns, const std::vector<std::string>& names,
		std::chrono::milliseconds wait, const std::function<bool()>& stopped);
}
