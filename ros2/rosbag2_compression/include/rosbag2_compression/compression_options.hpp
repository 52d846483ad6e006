#pragma once

#include <cstdint>
#include <string>

namespace rosbag2_compression
{
	/// How a bag's metadata.yaml says its data is compressed (`compression_mode`).
	enum class CompressionMode : uint32_t
	{
		NONE = 0,
		FILE,
		MESSAGE,
		LAST_MODE = MESSAGE
	};

	/// "none", "file" or "message" in any letter case (the recorder writes upper case);
	/// the empty text is NONE. Anything else throws std::invalid_argument.
	CompressionMode compression_mode_from_string(const std::string& mode);
	std::string compression_mode_to_string(CompressionMode mode);
}
