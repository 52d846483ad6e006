/*
 * Modes in which a storage file is opened: read only, read-write or append.
 */
#pragma once

#include <cstdint>

namespace rosbag2_storage
{
	namespace storage_interfaces
	{
		enum class IOFlag : uint8_t
		{
			READ_ONLY = 0,
			READ_WRITE = 1,
			APPEND = 2
		};
	}
}
