#pragma once

#include <string>

#include "rosbag2_storage/storage_factory_interface.hpp"

namespace rosbag2_storage
{
	/// Makes the storage named by storage_options.storage_id ("sqlite3" or "mcap") and opens
	/// storage_options.uri with it. A file read whose first bytes are those of a storage is
	/// read with that storage, whatever the id says (the id is mostly a guess from a name);
	/// an empty id reads with the storage whose format the file has (detect_storage_id) and
	/// writes with default_storage_id, as upstream. An unknown id, or a file of no known
	/// format, gives a null pointer (as upstream, whose callers then report it); errors of the
	/// file itself are thrown.
	class StorageFactory : public StorageFactoryInterface
	{
	public:
		static constexpr const char* default_storage_id = "sqlite3";

		std::shared_ptr<storage_interfaces::ReadOnlyInterface> open_read_only(const StorageOptions& storage_options) override;
		std::shared_ptr<storage_interfaces::ReadWriteInterface> open_read_write(const StorageOptions& storage_options) override;

		/// "mcap" or "sqlite3" from the file's first bytes (from its extension when it cannot
		/// be read), "" for anything else.
		static std::string detect_storage_id(const std::string& path);
		/// Whether `id` names a storage this factory makes.
		static bool is_known_storage_id(const std::string& id);
	};
}
