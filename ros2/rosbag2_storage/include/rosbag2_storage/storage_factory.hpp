#pragma once

#include "rosbag2_storage/storage_factory_interface.hpp"

namespace rosbag2_storage
{
	/// Makes the storage named by storage_options.storage_id ("sqlite3" or "mcap") and opens
	/// storage_options.uri with it. An unknown id gives a null pointer (as upstream, whose
	/// callers then report it); errors of the file itself are thrown.
	class StorageFactory : public StorageFactoryInterface
	{
	public:
		std::shared_ptr<storage_interfaces::ReadOnlyInterface> open_read_only(const StorageOptions& storage_options) override;
		std::shared_ptr<storage_interfaces::ReadWriteInterface> open_read_write(const StorageOptions& storage_options) override;
	};
}
