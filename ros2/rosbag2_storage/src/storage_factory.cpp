#include "rosbag2_storage/storage_factory.hpp"

#include <cstring>
#include <fstream>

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

		bool ends_with(const std::string& s, const std::string& suffix)
		{
			return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
		}
	}

	std::string StorageFactory::detect_storage_id(const std::string& path)
	{
		// The file's first bytes decide; the extension only when the file cannot be read yet.
		char head[16] = {};
		std::ifstream file(path, std::ios::binary);
		if (file && file.read(head, sizeof head).gcount() >= 8)
		{
			if (memcmp(head, "\x89MCAP0\r\n", 8) == 0)
				return "mcap";
			if (file.gcount() == sizeof head && memcmp(head, "SQLite format 3\0", 16) == 0)
				return "sqlite3";
			return "";
		}
		if (ends_with(path, ".mcap"))
			return "mcap";
		if (ends_with(path, ".db3"))
			return "sqlite3";
		return "";
	}

	std::shared_ptr<storage_interfaces::ReadOnlyInterface> StorageFactory::open_read_only(const StorageOptions& storage_options)
	{
		auto storage = make_storage(storage_options.storage_id.empty() ? detect_storage_id(storage_options.uri) : storage_options.storage_id);
		if (storage)
			storage->open(storage_options, storage_interfaces::IOFlag::READ_ONLY);
		return storage;
	}

	std::shared_ptr<storage_interfaces::ReadWriteInterface> StorageFactory::open_read_write(const StorageOptions& storage_options)
	{
		auto storage = make_storage(storage_options.storage_id.empty() ? default_storage_id : storage_options.storage_id);
		if (storage)
			storage->open(storage_options, storage_interfaces::IOFlag::READ_WRITE);
		return storage;
	}
}
