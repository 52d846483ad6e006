#include "bag/ROSBagStorage.h"

#include <rmw/rmw.h>
#include <rosbag2_storage/metadata_io.hpp>
#include <rosbag2_storage/storage_factory.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Tessaryn::ROS
{
	namespace fs = std::filesystem;

	std::string storageIdForPath(const Filesystem::Path& path)
	{
		auto idForExtension = [](const std::string& extension) -> std::string {
			if (extension == "mcap")
				return "mcap";
			if (extension == "db3")
				return "sqlite3";
			return {};
		};
		const fs::path p(path.string());
		std::error_code ec;
		// An existing storage file is read with the storage its first bytes name, whatever its
		// extension says; one they do not name goes by the extension.
		if (fs::is_regular_file(p, ec))
			if (auto id = rosbag2_storage::StorageFactory::detect_storage_id(p.string()); !id.empty())
				return id;
		const std::string extension = path.extension();
		if (!extension.empty())
			return idForExtension(extension);

		if (!fs::exists(p, ec))
			return "sqlite3";
		if (!fs::is_directory(p, ec))
			return {};
		std::vector<fs::path> entries;
		for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
			entries.push_back(it->path());
		std::sort(entries.begin(), entries.end());
		for (const auto& entry : entries)
		{
			const std::string ext = entry.extension().string();
			if (auto id = idForExtension(ext.empty() ? ext : ext.substr(1)); !id.empty())
				return id;
		}
		return {};
	}

	bool isBagPath(const Filesystem::Path& path)
	{
		const fs::path p(path.string());
		std::error_code ec;
		if (fs::is_directory(p, ec))
			return fs::is_regular_file(p / "metadata.yaml", ec) || !storageIdForPath(path).empty();
		if (!fs::is_regular_file(p, ec))
			return false;
		fs::path name = p.filename();
		if (name.extension() == ".zstd")
			name = name.stem();
		return name.extension() == ".db3" || name.extension() == ".mcap";
	}

	std::string bagPathToOpen(const std::string& path)
	{
		const fs::path p(path);
		std::error_code ec;
		if (!fs::is_regular_file(p, ec))
			return path;
		const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
		rosbag2_storage::MetadataIo metadataIo;
		if (!metadataIo.metadata_file_exists(folder.string()))
			return path;
		try
		{
			const auto metadata = metadataIo.read_metadata(folder.string());
			// Where the bag reader looks for the files: beside the metadata, or for bags before
			// version 4 (whose paths began with the folder's name) beside the folder. Older
			// bags did not always follow that; when the files are not where the folder would
			// find them, the storage file is read on its own.
			const fs::path base = metadata.version < 4 ? folder.lexically_normal().parent_path() : folder;
			bool listed = false;
			bool allFound = true;
			for (const auto& relative : metadata.relative_file_paths)
			{
				listed = listed || fs::path(relative).filename() == p.filename();
				const fs::path resolved = fs::path(relative).is_absolute() ? fs::path(relative) : base / relative;
				allFound = allFound && fs::exists(resolved, ec);
			}
			if (listed && allFound)
				return folder.string();
		}
		catch (const std::exception&)
		{
			// A metadata file that does not describe this file: read the file on its own.
		}
		return path;
	}

	rosbag2_storage::StorageOptions bagStorageOptions(const std::string& uri, const std::string& storageId)
	{
		rosbag2_storage::StorageOptions options;
		options.uri = uri;
		options.storage_id = storageId;
		return options;
	}

	rosbag2_cpp::ConverterOptions bagConverterOptions()
	{
		const std::string format = rmw_get_serialization_format();
		return rosbag2_cpp::ConverterOptions{format, format};
	}

	std::unordered_map<std::string, std::vector<std::chrono::nanoseconds>> collectMessageTimes(
		rosbag2_cpp::readers::SequentialReader& reader, const std::vector<std::string>& topics)
	{
		// From the storage files' indexes: no payload is read.
		std::unordered_map<std::string, std::vector<std::chrono::nanoseconds>> times;
		for (const std::string& topic : topics)
			times[topic];
		for (const auto& message : reader.get_message_times())
		{
			if (topics.empty())
				times[message.topic_name].emplace_back(message.time_stamp);
			else if (auto it = times.find(message.topic_name); it != times.end())
				it->second.emplace_back(message.time_stamp);
		}
		return times;
	}
}
