#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rosbag2_storage/mcap/writer.hpp>
#include <rosbag2_storage/storage_interfaces/read_write_interface.hpp>

namespace rosbag2_storage
{
	namespace mcap
	{
		class IndexedReader;
	}

	/// rosbag2's "mcap" storage: channels carry the topic, "cdr" encoding and the offered QoS
	/// profiles; schemas carry the type name and its full ros2msg definition.
	class McapStorage : public storage_interfaces::ReadWriteInterface
	{
	public:
		McapStorage();
		~McapStorage() override;

		void open(const StorageOptions& storage_options, storage_interfaces::IOFlag flag) override;
		bool has_next() override;
		std::shared_ptr<SerializedBagMessage> read_next() override;
		std::vector<TopicMetadata> get_all_topics_and_types() override;
		BagMetadata get_metadata() override;
		uint64_t get_bagfile_size() const override;
		std::string get_storage_identifier() const override { return "mcap"; }
		std::string get_relative_file_path() const override { return path_; }
		void set_filter(const StorageFilter& storage_filter) override;
		void reset_filter() override;
		void seek(const rcutils_time_point_value_t& timestamp) override;
		std::vector<MessageTime> get_message_times() override;
		bool is_truncated() const override;
		/// A file cut before its footer that the metadata.yaml beside it lists: how many of the
		/// messages listed for it are read.
		std::string get_read_warning() const override;
		void set_payload_allocator(PayloadAllocator allocator) override;

		void create_topic(const TopicMetadata& topic) override;
		void remove_topic(const TopicMetadata& topic) override;
		void write(std::shared_ptr<const SerializedBagMessage> message) override;
		void write(const std::vector<std::shared_ptr<const SerializedBagMessage>>& messages) override;
		uint64_t get_minimum_split_file_size() const override { return 1024; }
		std::optional<uint64_t> messages_in_file(const std::string& topic) const override;
		void close() override;

	private:
		mcap::IndexedReader& reader();
		void restart();
		static mcap::WriterOptions writer_options(const StorageOptions& options);

		std::string path_;
		std::unique_ptr<mcap::IndexedReader> reader_;
		std::unique_ptr<mcap::Writer> writer_;
		std::vector<TopicMetadata> topics_;
		std::map<std::string, uint16_t> channel_by_topic_;
		std::map<std::string, uint16_t> schema_by_type_;
		StorageFilter filter_;
		rcutils_time_point_value_t seek_time_ = 0;
		PayloadAllocator payload_allocator_;
	};
}
