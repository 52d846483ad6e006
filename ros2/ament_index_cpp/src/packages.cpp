// Packages are the resources of type "packages"; a package's files live in <prefix>/share/<name>.

#include <ament_index_cpp/get_package_prefix.hpp>
#include <ament_index_cpp/get_package_share_directory.hpp>
#include <ament_index_cpp/get_package_share_path.hpp>
#include <ament_index_cpp/get_packages_with_prefixes.hpp>
#include <ament_index_cpp/get_resource.hpp>
#include <ament_index_cpp/get_resources.hpp>
#include <ament_index_cpp/get_search_paths.hpp>

namespace ament_index_cpp
{
	namespace
	{
		// Builds the what() text from the current prefixes, for example "package 'foo' not found,
		// searching: [/opt/a, /opt/b]".
		std::string notFoundMessage(const std::string& packageName)
		{
			std::string message = "package '" + packageName + "' not found, searching: [";
			// get_search_paths throws when AMENT_PREFIX_PATH is unset or empty. Catching that here
			// keeps the constructor from throwing something else; the list then stays "[]".
			try
			{
				std::string separator;
				for (const std::string& path : get_search_paths())
				{
					message += separator + path;
					separator = ", ";
				}
			}
			catch (const std::exception&)
			{
				// Without AMENT_PREFIX_PATH there is nothing to list; the error stays the same.
			}
			return message + "]";
		}
	}

	PackageNotFoundError::PackageNotFoundError(const std::string& package_name)
		: std::out_of_range(notFoundMessage(package_name)), package_name(package_name)
	{
	}

	PackageNotFoundError::~PackageNotFoundError() = default;

	std::string get_package_prefix(const std::string& package_name)
	{
		std::string content;
		std::string prefix;
		// A package exists when its marker of type "packages" exists. The marker's content is read
		// but not used; only the prefix is needed. An empty name makes get_resource throw
		// runtime_error before this point.
		if (!get_resource("packages", package_name, content, &prefix))
			throw PackageNotFoundError(package_name);
		return prefix;
	}

	std::string get_package_share_directory(const std::string& package_name)
	{
		// The directory is built from text only and is not checked to exist.
		return get_package_prefix(package_name) + "/share/" + package_name;
	}

	std::filesystem::path get_package_share_path(const std::string& package_name)
	{
		return std::filesystem::path(get_package_share_directory(package_name));
	}

	std::map<std::string, std::string> get_packages_with_prefixes()
	{
		// Each name maps to the first prefix that lists it.
		return get_resources("packages");
	}
}
