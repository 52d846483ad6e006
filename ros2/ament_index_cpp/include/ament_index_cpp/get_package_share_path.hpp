#pragma once

#include <filesystem>
#include <string>

#include <ament_index_cpp/get_package_prefix.hpp>

namespace ament_index_cpp
{
	/// get_package_share_directory as a path.
	/// \throws PackageNotFoundError when the package is not found.
	std::filesystem::path get_package_share_path(const std::string& package_name);
}
