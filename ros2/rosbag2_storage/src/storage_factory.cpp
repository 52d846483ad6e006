#include "rosbag2_storage/storage_factory.hpp"

#include "mcap/mcap_storage.hpp"
#include "sqlite/sqlite_storage.hpp"

namespace rosbag2_storage
{
	namespace
	{
		std::shared_ptr<storage_interfaces::ReadWriteInterface> make_storage(const std::string& id)
		{
			if (id == "sqlite3")
				return std::make_shared<SqliteStorage>();
			if (id == "mcap")
				return std::make_shared<McapStorage>();
			return nullptr;
		}
	}

	std::shared_ptr<storage_interfaces::ReadOnlyInterface> StorageFactory::open_read_only(const StorageOptions& storage_options)
	{
		auto storage = make_storage(storage_options.storage_id);
		if (storage)
			storage->open(storage_options, storage_interfaces::IOFlag::READ_ONLY);
		return storage;
	}

	std::shared_ptr<storage_interfaces::ReadWriteInterface> StorageFactory::open_read_write(const StorageOptions& storage_options)
	{
		auto storage = make_storage(storage_options.storage_id);
		if (storage)
			storage->open(storage_options, storage_interfaces::IOFlag::READ_WRITE);
		return storage;
	}
}
