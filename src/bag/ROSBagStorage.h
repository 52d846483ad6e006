#pragma once

// Where a bag is on disk and how to open it: the storage plug-in for a path, the path the
// reader opens, and the message times of a bag.

#include <Tessaryn/Util/Filesystem.h>

#include <rosbag2_cpp/converter_options.hpp>
#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_storage/storage_options.hpp>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tessaryn::ROS
{
	/// The storage id for reading or writing a bag at `path`: for an existing file whose first
	/// bytes are those of an MCAP or SQLite file, that storage; otherwise "mcap" or "sqlite3" by
	/// the extension (exact, case-sensitive); a path without extension that does not exist gives
	/// "sqlite3" (a new bag), an existing one is taken as a bag folder and the first of its
	/// entries (by name) with either extension decides. Anything else gives "".
	std::string storageIdForPath(const Filesystem::Path& path);

	/// Whether the reader opens `path` as a bag: a storage file (extension db3 or mcap, also
	/// compressed as a whole with zstd, "x.mcap.zstd"), or a folder holding metadata.yaml or
	/// storage files (a bag folder; the plug-in's own saves are folders named "x.db3").
	bool isBagPath(const Filesystem::Path& path);

	/// The path to open for `path`. Bags written here are folders (metadata.yaml and storage
	/// files) while the file dialogs pick a storage file: a storage file that the metadata.yaml
	/// beside it lists is opened as that whole bag folder, so both read the same way, as long as
	/// the bag reader finds every listed file from there (older bags may list them otherwise).
	/// Any other path is returned unchanged.
	std::string bagPathToOpen(const std::string& path);

	/// Storage and converter options of every bag opened or written here: the middleware's
	/// serialization format on both sides, no limits, no cache.
	rosbag2_storage::StorageOptions bagStorageOptions(const std::string& uri, const std::string& storageId);
	rosbag2_cpp::ConverterOptions bagConverterOptions();

	/// Record time of every message, per topic, in the order the reader yields them, from the
	/// storage indexes without reading payloads; the read position and filter stay as they
	/// were. `topics` limits the topics looked at (empty: all).
	std::unordered_map<std::string, std::vector<std::chrono::nanoseconds>> collectMessageTimes(
		rosbag2_cpp::readers::SequentialReader& reader, const std::vector<std::string>& topics = {});
}
