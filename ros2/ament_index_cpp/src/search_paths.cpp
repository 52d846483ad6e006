/*
 * Splits AMENT_PREFIX_PATH on ':' and keeps, in order, the entries that are existing directories;
 * the environment is read again on every call.
 */
#include <ament_index_cpp/get_search_paths.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ament_index_cpp
{
	std::list<std::string> get_search_paths()
	{
		const char* value = std::getenv("AMENT_PREFIX_PATH");
		if (!value || !*value)
			throw std::runtime_error("Environment variable 'AMENT_PREFIX_PATH' is not set or empty");

		std::list<std::string> paths;
		std::string text(value);
		size_t start = 0;
		// Using <= makes a trailing ':' produce a final empty entry, which is skipped. For
		// example, "/a::/b:" yields "/a", "", "/b", "" and keeps only /a and /b.
		while (start <= text.size())
		{
			size_t end = text.find(':', start);
			if (end == std::string::npos)
				end = text.size();
			std::string entry = text.substr(start, end - start);
			std::error_code error;
			if (!entry.empty() && std::filesystem::is_directory(entry, error))
				paths.push_back(entry);
			start = end + 1;
		}
		return paths;
	}
}
