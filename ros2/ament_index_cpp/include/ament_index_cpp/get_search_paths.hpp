#pragma once

#include <list>
#include <string>

namespace ament_index_cpp
{
	/// The prefixes of AMENT_PREFIX_PATH (read at every call), in order, without empty entries
	/// and without entries that are not existing directories.
	/// \throws std::runtime_error when AMENT_PREFIX_PATH is unset or empty.
	std::list<std::string> get_search_paths();
}
