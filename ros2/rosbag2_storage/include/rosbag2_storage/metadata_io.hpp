#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rosbag2_storage/bag_metadata.hpp"

namespace rosbag2_storage
{
	/// metadata.yaml of a bag directory, in the layout of rosbag2 (versions 1 to 5 read,
	/// version 5 written).
	class MetadataIo
	{
	public:
		static constexpr const char* const metadata_filename = "metadata.yaml";

		virtual ~MetadataIo() = default;

		/// Writes <uri>/metadata.yaml. Throws std::runtime_error when it cannot be written.
		virtual void write_metadata(const std::string& uri, const BagMetadata& metadata);
		/// Reads <uri>/metadata.yaml. Throws std::runtime_error (with the file name) when it
		/// is missing or malformed.
		virtual BagMetadata read_metadata(const std::string& uri);
		virtual bool metadata_file_exists(const std::string& uri);

		/// The YAML text for `metadata`, and back (for tests and tools).
		std::string serialize_metadata(const BagMetadata& metadata);
		BagMetadata deserialize_metadata(const std::string& yaml);
	};

	/// How many messages the metadata.yaml in the folder of the storage file `file` lists for
	/// it (by its file name; a bag before version 5 lists its one file's count as the bag's),
	/// or nothing when there is none, it does not list the file or it cannot be read.
	std::optional<uint64_t> listed_message_count(const std::string& file);
}
