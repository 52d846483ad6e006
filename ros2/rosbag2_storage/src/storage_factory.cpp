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

		/// The storage the file's first bytes name ("" for other bytes); `readable` tells
		/// whether the file had enough bytes to tell.
		std::string content_storage_id(const std::string& path, bool& readable)
		{
			char head[16] = {};
			std::ifstream file(path, std::ios::binary);
			readable = file && file.read(head, sizeof head).gcount() >= 8;
			if (!readable)
				return "";
			if (memcmp(head, "\x89MCAP0\r\n", 8) == 0)
				return "mcap";
			if (file.gcount() == sizeof head && memcmp(head, "SQLite format 3\0", 16) == 0)
				return "sqlite3";
			return "";
		}
	}

	std::string StorageFactory::detect_storage_id(const std::string& path)
	{
		// The file's first bytes decide; the extension only when the file cannot be read yet.
		bool readable = false;
		if (auto id = content_storage_id(path, readable); readable)
			return id;
		if (ends_with(path, ".mcap"))
			return "mcap";
		if (ends_with(path, ".db3"))
			return "sqlite3";
		return "";
	}

	bool StorageFactory::is_known_storage_id(const std::string& id)
	{
		return make_storage(id) != nullptr;
	}

	std::shared_ptr<storage_interfaces::ReadOnlyInterface> StorageFactory::open_read_only(const StorageOptions& storage_options)
	{
		// What the file holds wins over the id asked for, which callers take from a name (a
		// renamed bag folder, a metadata.yaml copied with other files). The id counts for a
		// file that names no storage in its first bytes: that storage then says what is wrong.
		// An id that names no storage is refused, as upstream does.
		if (!storage_options.storage_id.empty() && !is_known_storage_id(storage_options.storage_id))
			return nullptr;
		bool readable = false;
		std::string id = content_storage_id(storage_options.uri, readable);
		if (id.empty())
			id = storage_options.storage_id.empty() ? detect_storage_id(storage_options.uri) : storage_options.storage_id;
		auto storage = make_storage(id);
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
