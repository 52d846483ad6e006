#pragma once

#include <string>

#include <ament_index_cpp/get_package_prefix.hpp>

namespace ament_index_cpp
{
	/// <prefix>/share/<package_name> for the package's prefix (see get_package_prefix). The
	/// directory itself is not checked.
	/// \throws PackageNotFoundError when the package is not found.
	std::string get_package_share_directory(const std::string& package_name);
}
