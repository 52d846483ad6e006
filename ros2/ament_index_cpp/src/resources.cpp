// The resource index: <prefix>/share/ament_index/resource_index/<type>/<name> marker files,
// looked up through the prefixes of AMENT_PREFIX_PATH in order, the first one winning.

#include <ament_index_cpp/get_resource.hpp>
#include <ament_index_cpp/get_resources.hpp>
#include <ament_index_cpp/has_resource.hpp>
#include <ament_index_cpp/get_search_paths.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ament_index_cpp
{
	namespace
	{
		std::string resourceTypeDirectory(const std::string& prefix, const std::string& resourceType)
		{
			return prefix + "/share/ament_index/resource_index/" + resourceType;
		}

		// Types and names are single path components; anything else would reach outside the
		// index ("../../etc/passwd") and is simply not a resource.
		bool isPlainComponent(const std::string& component)
		{
			// Rejects ".", "..", anything containing '/', and embedded NULs. An empty string
			// passes this check, but every public caller rejects empty strings first.
			return component != "." && component != ".." && component.find('/') == std::string::npos &&
				   component.find('\0') == std::string::npos;
		}

		void requireNotEmpty(const std::string& value, const char* function, const char* what)
		{
			if (value.empty())
				throw std::runtime_error(std::string("ament_index_cpp::") + function + "() resource " + what + " must not be empty");
		}

		// Opens the first prefix's marker file; directories are not markers.
		bool openResource(const std::string& resourceType, const std::string& resourceName, std::ifstream& stream, std::string* prefixPath)
		{
			// A bad type or name returns false before the environment is read, so in that case an
			// unset AMENT_PREFIX_PATH does not throw.
			if (!isPlainComponent(resourceType) || !isPlainComponent(resourceName))
				return false;
			for (const std::string& prefix : get_search_paths())
			{
				std::string path = resourceTypeDirectory(prefix, resourceType) + "/" + resourceName;
				std::error_code error;
				// The error_code overload makes a missing or unreadable entry count as absent
				// instead of throwing, so a later prefix can still supply the resource.
				if (!std::filesystem::is_regular_file(path, error))
					continue;
				// Binary mode keeps the content byte for byte.
				stream.open(path, std::ios::binary);
				if (!stream.is_open())
					continue;
				// The prefix is written only on success; on failure the caller's string is left
				// unchanged.
				if (prefixPath)
					*prefixPath = prefix;
				return true;
			}
			return false;
		}
	}

	bool get_resource(const std::string& resource_type, const std::string& resource_name, std::string& content, std::string* prefix_path)
	{
		requireNotEmpty(resource_type, "get_resource", "type");
		requireNotEmpty(resource_name, "get_resource", "name");
		std::ifstream stream;
		if (!openResource(resource_type, resource_name, stream, prefix_path))
			return false;
		// Reads the whole file up to end of file.
		content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
		return true;
	}

	bool has_resource(const std::string& resource_type, const std::string& resource_name, std::string* prefix_path)
	{
		requireNotEmpty(resource_type, "has_resource", "type");
		requireNotEmpty(resource_name, "has_resource", "name");
		std::ifstream stream;
		// Only whether the marker could be opened matters; the stream closes when the function
		// returns.
		return openResource(resource_type, resource_name, stream, prefix_path);
	}

	std::map<std::string, std::string> get_resources(const std::string& resource_type)
	{
		requireNotEmpty(resource_type, "get_resources", "type");
		std::map<std::string, std::string> resources;
		// The prefixes are read before the component check, so here an unset AMENT_PREFIX_PATH
		// throws even for a bad type. This differs from openResource.
		std::list<std::string> prefixes = get_search_paths();
		if (!isPlainComponent(resource_type))
			return resources;
		for (const std::string& prefix : prefixes)
		{
			std::error_code error;
			// A missing type directory sets the error, and that prefix is skipped. An error while
			// advancing ends that prefix's listing without failing the whole call.
			std::filesystem::directory_iterator entries(resourceTypeDirectory(prefix, resource_type), error);
			for (auto entry = entries; !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
			{
				std::string name = entry->path().filename().string();
				std::error_code typeError;
				// If is_directory fails, it returns false and the error is ignored, so the entry
				// still counts as a resource.
				if (name.empty() || name.front() == '.' || std::filesystem::is_directory(entry->path(), typeError))
					continue;
				// emplace does not overwrite an existing key, so the first prefix listing a name
				// wins.
				resources.emplace(name, prefix);
			}
		}
		return resources;
	}
}
