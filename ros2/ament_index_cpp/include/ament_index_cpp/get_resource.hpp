#pragma once

#include <string>

namespace ament_index_cpp
{
	/// Reads the marker file <prefix>/share/ament_index/resource_index/<type>/<name> of the
	/// first prefix that has it. Returns false when none has it; a type or name that is not a
	/// single path component ("a/b", "..") is never found.
	/// \param content the file's content, when found
	/// \param prefix_path if given, the prefix it was found in
	/// \throws std::runtime_error when the type or name is empty, or AMENT_PREFIX_PATH is unset or empty.
	bool get_resource(const std::string& resource_type, const std::string& resource_name, std::string& content,
		std::string* prefix_path = nullptr);
}
