#pragma once

#include <cstdint>
#include <string>

namespace rosbag2_storage
{
	struct StorageOptions
	{
		/// A bag directory (with metadata.yaml) or a single storage file when reading; the
		/// directory to create when writing.
		std::string uri;
		/// "sqlite3" or "mcap".
		std::string storage_id;
		/// Split limits; 0 means no limit.
		uint64_t max_bagfile_size = 0;
		uint64_t max_bagfile_duration = 0;
		/// Bytes buffered before writing; 0 writes every message at once.
		uint64_t max_cache_size = 0;
		std::string storage_preset_profile = "";
		std::string storage_config_uri = "";
		bool snapshot_mode = false;
	};
}
