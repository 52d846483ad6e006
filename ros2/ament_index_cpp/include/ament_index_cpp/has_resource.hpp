#pragma once

#include <string>

namespace ament_index_cpp
{
	/// Whether some prefix has the resource; see get_resource.
	/// \throws std::runtime_error when the type or name is empty, or AMENT_PREFIX_PATH is unset or empty.
	bool has_resource(const std::string& resource_type, const std::string& resource_name, std::string* prefix_path = nullptr);
}
