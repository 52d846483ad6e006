#pragma once

#include <map>
#include <string>

namespace ament_index_cpp
{
	/// Every resource of a type: name -> the first prefix that has it. Directories and names
	/// starting with '.' are skipped.
	/// \throws std::runtime_error when the type is empty, or AMENT_PREFIX_PATH is unset or empty.
	std::map<std::string, std::string> get_resources(const std::string& resource_type);
}
