/*
 * Converts bag metadata to and from a YAML document under one root key and keeps it as a file in
 * the bag folder. Serializing writes every field; reading needs the root map and a version of at
 * least 1, then takes each field if present and falls back to empty or zero, reading compression
 * fields from version 3, QoS profiles from version 4 and per-file entries from version 5. Writing
 * goes through a `.part` file renamed over the target only after a successful write.
 * `listed_message_count` uses these to find one bag file's message count in its folder's metadata.
 */
#include "rosbag2_storage/metadata_io.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

namespace rosbag2_storage
{
	namespace
	{
		// Every document written carries this version, whatever version the BagMetadata holds.
		constexpr int written_version = 5;
		const char* const root_key = "rosbag2_bagfile_information";

		std::filesystem::path metadata_path(const std::string& uri)
		{
			return std::filesystem::path(uri) / MetadataIo::metadata_filename;
		}

		template <typename T>
		T value_or(const YAML::Node& node, const char* key, T fallback)
		{
			const YAML::Node child = node[key];
			// A missing key and an explicit null both give the fallback; a present value that
			// cannot convert makes `as` throw.
			return child && !child.IsNull() ? child.as<T>() : fallback;
		}

		// Times are nested one level deep, e.g. duration: {nanoseconds: 1500}.
		YAML::Node time_node(const char* key, int64_t ns)
		{
			YAML::Node node;
			node[key] = ns;
			return node;
		}

		int64_t read_time(const YAML::Node& node, const char* outer, const char* inner)
		{
			const YAML::Node child = node[outer];
			// A missing or non-map outer node reads as 0, as does a missing inner key.
			return child && child.IsMap() ? value_or<int64_t>(child, inner, 0) : 0;
		}

		YAML::Node encode_topic(const TopicInformation& info)
		{
			YAML::Node topic;
			topic["name"] = info.topic_metadata.name;
			topic["type"] = info.topic_metadata.type;
			topic["serialization_format"] = info.topic_metadata.serialization_format;
			topic["offered_qos_profiles"] = info.topic_metadata.offered_qos_profiles;
			YAML::Node node;
			node["topic_metadata"] = topic;
			node["message_count"] = static_cast<uint64_t>(info.message_count);
			return node;
		}
	}

	std::string MetadataIo::serialize_metadata(const BagMetadata& metadata)
	{
		YAML::Node info;
		info["version"] = written_version;
		info["storage_identifier"] = metadata.storage_identifier;
		info["duration"] = time_node("nanoseconds", metadata.duration.count());
		info["starting_time"] = time_node("nanoseconds_since_epoch", metadata.starting_time.time_since_epoch().count());
		info["message_count"] = metadata.message_count;
		YAML::Node topics(YAML::NodeType::Sequence);
		for (const auto& topic : metadata.topics_with_message_count)
			topics.push_back(encode_topic(topic));
		info["topics_with_message_count"] = topics;
		info["compression_format"] = metadata.compression_format;
		info["compression_mode"] = metadata.compression_mode;
		YAML::Node paths(YAML::NodeType::Sequence);
		for (const auto& path : metadata.relative_file_paths)
			paths.push_back(path);
		info["relative_file_paths"] = paths;
		YAML::Node files(YAML::NodeType::Sequence);
		for (const auto& file : metadata.files)
		{
			YAML::Node node;
			node["path"] = file.path;
			node["starting_time"] = time_node("nanoseconds_since_epoch", file.starting_time.time_since_epoch().count());
			node["duration"] = time_node("nanoseconds", file.duration.count());
			node["message_count"] = static_cast<uint64_t>(file.message_count);
			files.push_back(node);
		}
		info["files"] = files;
		YAML::Node root;
		root[root_key] = info;
		YAML::Emitter out;
		out << root;
		return std::string(out.c_str()) + "\n";
	}

	BagMetadata MetadataIo::deserialize_metadata(const std::string& yaml)
	{
		const YAML::Node root = YAML::Load(yaml);
		// A document whose top is not a map, including empty text, is treated as lacking the root
		// key.
		const YAML::Node info = root.IsMap() ? root[root_key] : YAML::Node();
		if (!info || !info.IsMap())
			throw std::runtime_error(std::string("no '") + root_key + "' map");
		BagMetadata metadata;
		// Without a version the layout (and where file paths are relative to) is unknown.
		const YAML::Node version = info["version"];
		if (!version || !version.IsScalar())
			throw std::runtime_error("no 'version'");
		// A non-numeric version makes `as<int>` throw, which read_metadata reports as malformed.
		metadata.version = version.as<int>();
		if (metadata.version < 1)
			throw std::runtime_error("unknown version " + std::to_string(metadata.version));
		metadata.storage_identifier = value_or<std::string>(info, "storage_identifier", "");
		metadata.duration = std::chrono::nanoseconds(read_time(info, "duration", "nanoseconds"));
		metadata.starting_time = time_point(std::chrono::nanoseconds(read_time(info, "starting_time", "nanoseconds_since_epoch")));
		metadata.message_count = value_or<uint64_t>(info, "message_count", 0);
		if (const YAML::Node paths = info["relative_file_paths"]; paths && paths.IsSequence())
			for (const auto& path : paths)
				metadata.relative_file_paths.push_back(path.as<std::string>());
		if (const YAML::Node topics = info["topics_with_message_count"]; topics && topics.IsSequence())
		{
			for (const auto& entry : topics)
			{
				TopicInformation topic;
				const YAML::Node tm = entry["topic_metadata"];
				// Unlike other fields, a topic entry without a topic_metadata map rejects the
				// whole document.
				if (!tm || !tm.IsMap())
					throw std::runtime_error("topic entry without topic_metadata");
				topic.topic_metadata.name = value_or<std::string>(tm, "name", "");
				topic.topic_metadata.type = value_or<std::string>(tm, "type", "");
				topic.topic_metadata.serialization_format = value_or<std::string>(tm, "serialization_format", "");
				// Below version 4 the profiles are not read and stay empty.
				if (metadata.version >= 4)
					topic.topic_metadata.offered_qos_profiles = value_or<std::string>(tm, "offered_qos_profiles", "");
				topic.message_count = value_or<uint64_t>(entry, "message_count", 0);
				metadata.topics_with_message_count.push_back(topic);
			}
		}
		if (metadata.version >= 3)
		{
			metadata.compression_format = value_or<std::string>(info, "compression_format", "");
			metadata.compression_mode = value_or<std::string>(info, "compression_mode", "");
		}
		// Per-file entries are read only from version 5; older documents leave `files` empty.
		if (metadata.version >= 5)
		{
			if (const YAML::Node files = info["files"]; files && files.IsSequence())
			{
				for (const auto& node : files)
				{
					FileInformation file;
					file.path = value_or<std::string>(node, "path", "");
					file.starting_time = time_point(std::chrono::nanoseconds(read_time(node, "starting_time", "nanoseconds_since_epoch")));
					file.duration = std::chrono::nanoseconds(read_time(node, "duration", "nanoseconds"));
					file.message_count = value_or<uint64_t>(node, "message_count", 0);
					metadata.files.push_back(file);
				}
			}
		}
		return metadata;
	}

	void MetadataIo::write_metadata(const std::string& uri, const BagMetadata& metadata)
	{
		// Whole or not at all: a file cut short by a full disk would make the bag unreadable.
		const auto path = metadata_path(uri);
		// The temporary sits next to the target, so the rename stays in one directory and replaces
		// the old file in one step.
		auto part = path;
		part += ".part";
		std::ofstream out(part, std::ios::binary | std::ios::trunc);
		out << serialize_metadata(metadata);
		// Closing flushes the stream, so a failed write shows in the stream state checked next.
		out.close();
		std::error_code ec;
		if (out)
			std::filesystem::rename(part, path, ec);
		if (!out || ec)
		{
			// errno is taken before remove can change it, and left out of the message when it is
			// 0.
			const int error = errno;
			// A failure to remove goes into `ec` and is not reported; the write failure is.
			std::filesystem::remove(part, ec);
			throw std::runtime_error("Failed to write bag metadata file " + path.string() + (error ? std::string(": ") + std::strerror(error) : ""));
		}
	}

	BagMetadata MetadataIo::read_metadata(const std::string& uri)
	{
		const auto path = metadata_path(uri);
		std::ifstream in(path, std::ios::binary);
		if (!in)
			throw std::runtime_error("Failed to open bag metadata file " + path.string());
		std::ostringstream text;
		text << in.rdbuf();
		try
		{
			// Parse and conversion errors are rethrown below with the file's path.
			return deserialize_metadata(text.str());
		}
		catch (const std::exception& e)
		{
			throw std::runtime_error("Malformed bag metadata file " + path.string() + ": " + e.what());
		}
	}

	bool MetadataIo::metadata_file_exists(const std::string& uri)
	{
		std::error_code ec;
		// The error_code overload makes an inaccessible path read as absent instead of throwing.
		return std::filesystem::is_regular_file(metadata_path(uri), ec);
	}

	std::optional<uint64_t> listed_message_count(const std::string& file)
	{
		namespace fs = std::filesystem;
		const fs::path path(file);
		// A bare file name is looked up in the current directory.
		const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
		try
		{
			MetadataIo io;
			if (!io.metadata_file_exists(folder))
				return std::nullopt;
			const BagMetadata metadata = io.read_metadata(folder);
			// Entries match by file name alone, whatever directories the listed path holds; the
			// first match wins.
			for (const auto& entry : metadata.files)
				if (fs::path(entry.path).filename() == path.filename())
					return entry.message_count;
			// Before version 5 the counts are the bag's only: those of its one file.
			if (metadata.files.empty() && metadata.relative_file_paths.size() == 1 &&
				fs::path(metadata.relative_file_paths.front()).filename() == path.filename())
				return metadata.message_count;
		}
		catch (const std::exception&)
		{
			// A metadata file that cannot be read says nothing about this file.
		}
		// Also reached when the metadata names no such file or when reading it throws.
		return std::nullopt;
	}
}
