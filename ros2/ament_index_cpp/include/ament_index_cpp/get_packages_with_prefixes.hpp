#pragma once

#include <map>
#include <string>

namespace ament_index_cpp
{
	/// Every package the index knows: name -> prefix (the first prefix listing it).
	std::map<std::string, std::string> get_packages_with_prefixes();
}
