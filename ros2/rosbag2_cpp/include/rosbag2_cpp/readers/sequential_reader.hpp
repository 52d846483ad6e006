#pragma once

#include <memory>
#include <string>
#include <vector>

#include <rcutils/time.h>

#include <rosbag2_cpp/converter_options.hpp>
#include <rosbag2_cpp/serialization_format_converter_factory.hpp>
#include <rosbag2_storage/bag_metadata.hpp>
#include <rosbag2_storage/message_time.hpp>
#include <rosbag2_storage/metadata_io.hpp>
#include <rosbag2_storage/payload_allocator.hpp>
#include <rosbag2_storage/serialized_bag_message.hpp>
#include <rosbag2_storage/storage_factory.hpp>
#include <rosbag2_storage/storage_filter.hpp>
#include <rosbag2_storage/storage_options.hpp>
#include <rosbag2_storage/topic_metadata.hpp>

namespace rosbag2_cpp
{
	namespace readers
	{
		/// Reads a bag message by message in time stamp order. The uri is a bag directory
		/// (every file its metadata.yaml lists is read in turn) or a single storage file
		/// (whose own content gives the metadata). An empty storage id takes the one of
		/// metadata.yaml, or for a single file the storage whose format the file has.
		/// Bags the recorder compressed with zstd are read as plain ones: per message, the
		/// payloads come out decompressed; per file (and a single zstd-compressed storage
		/// file), each file is decompressed into a private temporary directory when reading
		/// first reaches it, kept for seeking, and removed when the reader closes; the bag
		/// folder is never written to. Reading before open() throws
		/// std::runtime_error, as do faults of the bag files.
		class SequentialReader
		{
		public:
			SequentialReader(std::unique_ptr<rosbag2_storage::StorageFactoryInterface> storage_factory =
								 std::make_unique<rosbag2_storage::StorageFactory>(),
				std::shared_ptr<SerializationFormatConverterFactoryInterface> converter_factory =
					std::make_shared<SerializationFormatConverterFactory>(),
				std::unique_ptr<rosbag2_storage::MetadataIo> metadata_io = std::make_unique<rosbag2_storage::MetadataIo>());
			virtual ~SequentialReader();

			/// Opens (or opens again, from the start) the bag at storage_options.uri.
			virtual void open(const rosbag2_storage::StorageOptions& storage_options, const ConverterOptions& converter_options);
			virtual void close();
			virtual bool has_next();
			/// The next message. A payload of a bag compressed per message that cannot be
			/// decompressed throws rosbag2_compression::DecompressionError after the reader has
			/// moved past it, so reading may go on with the next message.
			virtual std::shared_ptr<rosbag2_storage::SerializedBagMessage> read_next();
			virtual const rosbag2_storage::BagMetadata& get_metadata() const;
			virtual std::vector<rosbag2_storage::TopicMetadata> get_all_topics_and_types() const;
			virtual void set_filter(const rosbag2_storage::StorageFilter& storage_filter);
			virtual void reset_filter();
			/// Restarts at the first message (of the first file) whose time stamp is >= timestamp.
			virtual void seek(const rcutils_time_point_value_t& timestamp);

			/// Absolute paths of the bag's storage files, in reading order.
			const std::vector<std::string>& get_file_paths() const { return file_paths_; }

			// Extensions of this project (not in upstream rosbag2).

			/// Every message of the bag (all files, in reading order) with its topic and time
			/// stamp, from the storage files' indexes without reading payloads. Ignores the
			/// filter and seek and leaves the reading position unchanged.
			virtual std::vector<rosbag2_storage::MessageTime> get_message_times();
			/// The storage files found cut short so far (each is checked when it is opened for
			/// reading or by get_message_times()); their messages before the cut are read.
			const std::vector<std::string>& get_truncated_files() const { return truncated_files_; }
			/// What the storage files opened so far say about themselves (one line per file
			/// that has something to say, see ReadOnlyInterface::get_read_warning()).
			const std::vector<std::string>& get_file_warnings() const { return file_warnings_; }
			/// Large payloads read from then on (in every storage file, across open() and
			/// close()) are placed in memory from `allocator`, each in an allocation of its
			/// own, instead of buffers the storage reuses: for callers that keep the payloads
			/// (see rosbag2_storage/payload_allocator.hpp). Empty: the default.
			void set_payload_allocator(rosbag2_storage::PayloadAllocator allocator);

		private:
			struct Decompression;
			std::shared_ptr<rosbag2_storage::storage_interfaces::ReadOnlyInterface> open_storage(size_t index);
			void load_file(size_t index);
			void check_open() const;

			std::unique_ptr<rosbag2_storage::StorageFactoryInterface> storage_factory_;
			std::shared_ptr<SerializationFormatConverterFactoryInterface> converter_factory_;
			std::unique_ptr<rosbag2_storage::MetadataIo> metadata_io_;
			std::shared_ptr<rosbag2_storage::storage_interfaces::ReadOnlyInterface> storage_;
			rosbag2_storage::StorageOptions storage_options_;
			rosbag2_storage::BagMetadata metadata_;
			std::vector<rosbag2_storage::TopicMetadata> topics_metadata_;
			std::vector<std::string> file_paths_;
			size_t current_file_ = 0;
			rosbag2_storage::StorageFilter filter_;
			rcutils_time_point_value_t seek_time_ = 0;
			std::vector<std::string> truncated_files_;
			std::vector<std::string> file_warnings_;
			std::vector<std::string> warned_files_;
			std::unique_ptr<Decompression> decompression_;
			rosbag2_storage::PayloadAllocator payload_allocator_;
		};
	}
}
