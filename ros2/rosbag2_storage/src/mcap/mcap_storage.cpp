/*
 * Adapts rosbag2's read/write storage interface to a single MCAP file. Opening for reading builds
 * an IndexedReader, warns once per file when it is cut short, and lists one topic per distinct
 * channel topic; opening for writing builds a Writer from the preset and an optional YAML config.
 * Every read goes through reader(), which throws unless the file is open for reading; set_filter,
 * reset_filter and seek each store their state and then call restart, which rewinds the reader.
 * Writing needs create_topic first, which adds one schema per type and one channel per topic. open
 * clears all of this state, so the same object can be opened again.
 */
#include "mcap_storage.hpp"

#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>

#include <rcutils/logging.h>
#include <rosbag2_storage/metadata_io.hpp>
#include <yaml-cpp/yaml.h>

#ifdef ROSBAG2_STORAGE_HAVE_TYPE_REGISTRY
#include <rosidl_runtime_cpp/type_support.hpp>
#endif

#include "indexed_reader.hpp"

namespace rosbag2_storage
{
	namespace
	{
		/// The full ros2msg text of a type, or nothing when its package is not available.
		std::string message_definition(const std::string& type)
		{
#ifdef ROSBAG2_STORAGE_HAVE_TYPE_REGISTRY
			// Only built with the type registry; a registered type whose definition pointer is
			// null still gives the empty string.
			if (const auto* support = rosidl_runtime_cpp::TypeSupportRegistry::instance().find_message(type))
				return support->definition ? support->definition : "";
#else
			(void)type;
#endif
			return "";
		}

		// The set is static and shared by every storage object in the process, hence the mutex;
		// true only on the first call for a given type.
		bool first_warning_for(const std::string& type)
		{
			static std::mutex mutex;
			static std::set<std::string> warned;
			std::lock_guard<std::mutex> lock(mutex);
			return warned.insert(type).second;
		}

		bool first_truncation_warning_for(const std::string& path)
		{
			static std::mutex mutex;
			static std::set<std::string> warned;
			std::lock_guard<std::mutex> lock(mutex);
			// The same file, not merely the same name: a file recorded again is warned about again.
			std::error_code ec;
			// On error file_size returns the all-ones value instead of throwing, and that value
			// still forms part of the key.
			const auto size = std::filesystem::file_size(path, ec);
			// The key is the normalized absolute path plus the size, so a relative and an absolute
			// spelling of one file share a key, while the same path at a new size warns again.
			return warned.insert(std::filesystem::absolute(path).lexically_normal().string() + "\n" + std::to_string(size)).second;
		}

		uint64_t to_mcap_time(rcutils_time_point_value_t t)
		{
			// MCAP times are unsigned, so a negative rcutils time such as -5 becomes 0 instead of
			// wrapping to a huge value.
			return t < 0 ? 0 : static_cast<uint64_t>(t);
		}
	}

	McapStorage::McapStorage() = default;
	McapStorage::~McapStorage() = default;

	// The preset is applied first and the config file second, so the config wins: "zstd_small"
	// gives Zstd with 4 MiB chunks, and a config chunkSize of 1048576 then replaces the 4 MiB. An
	// empty preset keeps the WriterOptions defaults.
	mcap::WriterOptions McapStorage::writer_options(const StorageOptions& options)
	{
		mcap::WriterOptions w;
		const std::string& preset = options.storage_preset_profile;
		if (preset == "fastwrite")
		{
			w.no_chunking = true;
			w.compression = mcap::Compression::None;
		}
		else if (preset == "zstd_fast" || preset == "zstd_small")
		{
			w.compression = mcap::Compression::Zstd;
			if (preset == "zstd_small")
				w.chunk_size = 4 * 1024 * 1024;
		}
		else if (!preset.empty())
		{
			throw std::runtime_error("mcap storage: unknown storage preset profile '" + preset + "'");
		}
		if (!options.storage_config_uri.empty())
		{
			YAML::Node config;
			try
			{
				config = YAML::LoadFile(options.storage_config_uri);
				if (config["chunkSize"])
					w.chunk_size = config["chunkSize"].as<uint64_t>();
				if (config["noChunking"])
					w.no_chunking = config["noChunking"].as<bool>();
				if (config["noSummary"])
					w.no_summary = config["noSummary"].as<bool>();
				if (config["compression"])
				{
					const auto c = config["compression"].as<std::string>();
					if (c == "Zstd")
						w.compression = mcap::Compression::Zstd;
					else if (c == "Lz4")
						w.compression = mcap::Compression::Lz4;
					else if (c == "None")
						w.compression = mcap::Compression::None;
					else
						throw std::runtime_error("unknown compression '" + c + "'");
				}
			}
			catch (const std::exception& e)
			{
				// Wraps YAML load and conversion errors, and the unknown-compression error thrown
				// above, with the config path.
				throw std::runtime_error("mcap storage config '" + options.storage_config_uri + "': " + e.what());
			}
		}
		return w;
	}

	void McapStorage::open(const StorageOptions& storage_options, storage_interfaces::IOFlag flag)
	{
		// Dropping both the reader and the writer first means a failure below leaves the object
		// closed, not half in its old mode.
		reader_.reset();
		writer_.reset();
		topics_.clear();
		channel_by_topic_.clear();
		schema_by_type_.clear();
		filter_ = StorageFilter{};
		seek_time_ = 0;
		if (flag == storage_interfaces::IOFlag::READ_ONLY)
		{
			path_ = storage_options.uri;
			std::error_code ec;
			if (!std::filesystem::is_regular_file(path_, ec))
				throw std::runtime_error("Failed to read from bag: File '" + path_ + "' does not exist!");
			reader_ = std::make_unique<mcap::IndexedReader>(path_);
			reader_->set_payload_allocator(payload_allocator_);
			if (reader_->truncated() && first_truncation_warning_for(path_))
				rcutils_log("rosbag2_storage", RCUTILS_LOG_SEVERITY_WARN,
					"MCAP file '%s' is truncated (it ends before its footer): reading the %llu whole messages before the cut",
					path_.c_str(), static_cast<unsigned long long>(reader_->summary().total));
			for (const auto& [id, channel] : reader_->channels())
			{
				// The first channel seen for a topic names it; later channels with the same topic
				// add no entry, though restart and get_metadata still include their messages.
				if (channel_by_topic_.count(channel.topic))
					continue;
				channel_by_topic_[channel.topic] = id;
				const auto schema = reader_->schemas().find(channel.schema_id);
				const auto qos = channel.metadata.find("offered_qos_profiles");
				// A missing schema gives an empty type name and missing QoS metadata an empty
				// profile string.
				topics_.push_back(TopicMetadata{channel.topic, schema == reader_->schemas().end() ? "" : schema->second.name,
					channel.message_encoding, qos == channel.metadata.end() ? "" : qos->second});
			}
		}
		else
		{
			// Writing appends ".mcap" to the URI, while reading takes the URI as the full file
			// name.
			path_ = storage_options.uri + ".mcap";
			writer_ = std::make_unique<mcap::Writer>(path_, writer_options(storage_options));
		}
	}

	mcap::IndexedReader& McapStorage::reader()
	{
		if (!reader_)
			throw std::runtime_error("mcap storage '" + path_ + "' is not open for reading");
		return *reader_;
	}

	void McapStorage::restart()
	{
		// Left empty when there is no topic filter; otherwise it holds the id of every channel
		// whose topic is listed, which may be an empty set.
		std::optional<std::set<uint16_t>> channels;
		if (!filter_.topics.empty())
		{
			channels.emplace();
			for (const auto& [id, channel] : reader().channels())
				for (const auto& topic : filter_.topics)
					if (channel.topic == topic)
						channels->insert(id);
		}
		reader().restart(to_mcap_time(seek_time_), channels);
	}

	bool McapStorage::has_next()
	{
		return reader().has_next();
	}

	std::shared_ptr<SerializedBagMessage> McapStorage::read_next()
	{
		const auto view = reader().next();
		auto message = std::make_shared<SerializedBagMessage>();
		// Example: a 600 KB payload in a 1 MB chunk buffer is shared, while a 100 KB one is
		// copied.
		if (view.own_buffer || (!payload_allocator_ && view.size >= view.buffer_size / 2))
		{
			// A payload in memory of its own, or a message that fills most of its chunk (a
			// camera image), is not copied; the buffer lives as long as the message. With a
			// payload allocator the chunk buffers are never handed out: what the caller keeps
			// must not hold the reader's buffers.
			auto* array = new rcutils_uint8_array_t{const_cast<uint8_t*>(view.data), view.size, view.size};
			// The deleter captures the buffer handle by value so the memory stays alive while any
			// copy of serialized_data exists, and it frees only the array struct, never the
			// payload bytes.
			message->serialized_data =
				std::shared_ptr<rcutils_uint8_array_t>(array, [buffer = view.buffer](rcutils_uint8_array_t* a) { delete a; });
		}
		else
		{
			message->serialized_data = make_serialized_data(view.data, view.size);
		}
		message->time_stamp = static_cast<rcutils_time_point_value_t>(view.log_time);
		// at() throws if the message names a channel the reader does not list.
		message->topic_name = reader().channels().at(view.channel_id).topic;
		return message;
	}

	std::vector<TopicMetadata> McapStorage::get_all_topics_and_types()
	{
		return topics_;
	}

	BagMetadata McapStorage::get_metadata()
	{
		BagMetadata metadata;
		metadata.storage_identifier = "mcap";
		metadata.relative_file_paths = {path_};
		metadata.bag_size = get_bagfile_size();
		// Counts are keyed by channel id; those whose channel is unknown are dropped, and channels
		// sharing a topic are summed into that topic.
		const mcap::MessageSummary summary = reader().summary();
		std::map<std::string, size_t> per_topic;
		for (const auto& [channel, count] : summary.counts)
		{
			const auto it = reader().channels().find(channel);
			if (it != reader().channels().end())
				per_topic[it->second.topic] += count;
		}
		for (const auto& topic : topics_)
		{
			const auto count = per_topic.find(topic.name);
			metadata.topics_with_message_count.push_back(TopicInformation{topic, count == per_topic.end() ? 0 : count->second});
		}
		metadata.message_count = summary.total;
		// With no messages, start and duration keep their defaults and do not come from the
		// summary.
		if (summary.total > 0)
		{
			metadata.starting_time = time_point(std::chrono::nanoseconds(summary.start));
			metadata.duration = std::chrono::nanoseconds(summary.end - summary.start);
		}
		metadata.files.push_back(FileInformation{path_, metadata.starting_time, metadata.duration, metadata.message_count});
		return metadata;
	}

	// While writing this is the writer's own count; otherwise the size on disk, or 0 when it
	// cannot be read.
	uint64_t McapStorage::get_bagfile_size() const
	{
		if (writer_)
			return writer_->size();
		std::error_code ec;
		const auto size = std::filesystem::file_size(path_, ec);
		return ec ? 0 : size;
	}

	void McapStorage::set_filter(const StorageFilter& storage_filter)
	{
		filter_ = storage_filter;
		restart();
	}

	void McapStorage::reset_filter()
	{
		filter_ = StorageFilter{};
		restart();
	}

	void McapStorage::seek(const rcutils_time_point_value_t& timestamp)
	{
		seek_time_ = timestamp;
		restart();
	}

	std::vector<MessageTime> McapStorage::get_message_times()
	{
		const auto times = reader().message_times();
		std::vector<MessageTime> out;
		out.reserve(times.size());
		for (const auto& t : times)
			out.push_back(MessageTime{static_cast<rcutils_time_point_value_t>(t.log_time), reader().channels().at(t.channel_id).topic});
		return out;
	}

	// Kept so that a later open hands it to the new reader, and also handed to a reader that is
	// already open.
	void McapStorage::set_payload_allocator(PayloadAllocator allocator)
	{
		payload_allocator_ = std::move(allocator);
		if (reader_)
			reader_->set_payload_allocator(payload_allocator_);
	}

	bool McapStorage::is_truncated() const
	{
		return reader_ && reader_->truncated();
	}

	std::string McapStorage::get_read_warning() const
	{
		// Without a listing the caller's own line says that the file is cut short.
		const auto listed = is_truncated() ? listed_message_count(path_) : std::nullopt;
		// Empty when the file is whole, or when it is truncated but no listed count is found.
		if (!listed)
			return {};
		return "The bag file " + path_ + " is cut short (it ends before its footer): " + std::to_string(reader_->summary().total) + " of " +
			std::to_string(*listed) + " messages are read";
	}

	void McapStorage::create_topic(const TopicMetadata& topic)
	{
		if (!writer_)
			throw std::runtime_error("mcap storage '" + path_ + "' is not open for writing");
		// A topic created again is ignored, so its first type and QoS stay.
		if (channel_by_topic_.count(topic.name))
			return;
		auto schema = schema_by_type_.find(topic.type);
		if (schema == schema_by_type_.end())
		{
			const std::string definition = message_definition(topic.type);
			// As rosbag2 does when a type's definition cannot be found: a schema without encoding
			// or text, so that readers still get the type name.
			if (definition.empty() && first_warning_for(topic.type))
				std::cerr << "[WARN] [rosbag2_storage]: no message definition for type '" << topic.type
						  << "'; its MCAP schema carries only the name\n";
			// The encoding is "ros2msg" only when there is definition text; otherwise both
			// encoding and text are empty.
			const uint16_t id = writer_->add_schema(topic.type, definition.empty() ? "" : "ros2msg", definition);
			schema = schema_by_type_.emplace(topic.type, id).first;
		}
		// Topics of the same type share one schema id; the channel stores the offered QoS profiles
		// as metadata.
		channel_by_topic_[topic.name] =
			writer_->add_channel(topic.name, topic.serialization_format, schema->second, {{"offered_qos_profiles", topic.offered_qos_profiles}});
		topics_.push_back(topic);
	}

	// After this, write() on the topic throws, and a later create_topic for it adds a new channel
	// and another topics_ entry.
	void McapStorage::remove_topic(const TopicMetadata& topic)
	{
		// MCAP channels cannot be taken back once written; forget it for further writes.
		channel_by_topic_.erase(topic.name);
	}

	void McapStorage::write(std::shared_ptr<const SerializedBagMessage> message)
	{
		if (!writer_)
			throw std::runtime_error("mcap storage '" + path_ + "' is not open for writing");
		const auto channel = channel_by_topic_.find(message->topic_name);
		if (channel == channel_by_topic_.end())
			throw std::runtime_error("mcap storage: topic '" + message->topic_name + "' has not been created yet");
		const auto* data = message->serialized_data.get();
		const uint64_t time = to_mcap_time(message->time_stamp);
		// Sequence is 0 and both log and publish time are the stamp; a message with no serialized
		// data is written with an empty payload.
		writer_->write_message(channel->second, 0, time, time, data ? data->buffer : nullptr, data ? data->buffer_length : 0);
	}

	std::optional<uint64_t> McapStorage::messages_in_file(const std::string& topic) const
	{
		if (!writer_)
			return std::nullopt;
		const auto channel = channel_by_topic_.find(topic);
		// Empty when not writing; a topic that has no channel counts 0.
		return channel == channel_by_topic_.end() ? 0 : writer_->messages_in_file(channel->second);
	}

	void McapStorage::close()
	{
		// Only the writer is finished here; an open reader stays usable.
		if (writer_)
			writer_->close();
	}

	void McapStorage::write(const std::vector<std::shared_ptr<const SerializedBagMessage>>& messages)
	{
		// Messages are written in order, and the first one that throws stops the rest.
		for (const auto& message : messages)
			write(message);
	}
}
