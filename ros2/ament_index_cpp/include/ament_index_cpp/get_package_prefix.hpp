#pragma once

#include <stdexcept>
#include <string>

namespace ament_index_cpp
{
	/// Thrown when the package index does not know a package.
	class PackageNotFoundError : public std::out_of_range
	{
	public:
		/// The message names the package and the prefixes searched.
		explicit PackageNotFoundError(const std::string& package_name);
		virtual ~PackageNotFoundError();

		const std::string package_name;
	};

	/// The prefix of the first AMENT_PREFIX_PATH entry whose package index lists the package.
	/// \throws PackageNotFoundError when none does.
	/// \throws std::runtime_error when the name is empty, or AMENT_PREFIX_PATH is unset or empty.
	std::string get_package_prefix(const std::string& package_name);
}
