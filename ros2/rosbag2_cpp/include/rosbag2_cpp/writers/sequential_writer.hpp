#pragma once

#include <map>
#include <memory>
#include <string>

#include <rosbag2_cpp/converter_options.hpp>
#include <rosbag2_cpp/serialization_format_converter_factory.hpp>
#include <rosbag2_storage/bag_metadata.hpp>
#include <rosbag2_storage/metadata_io.hpp>
#include <rosbag2_storage/serialized_bag_message.hpp>
#include <rosbag2_storage/storage_factory.hpp>
#include <rosbag2_storage/storage_options.hpp>
#include <rosbag2_storage/topic_metadata.hpp>

namespace rosbag2_cpp
{
	namespace writers
	{
		/// Writes a new bag: the directory storage_options.uri (which must not exist yet)
		/// holding <name>_0.db3 or <name>_0.mcap (further files when split by size or
		/// duration) and metadata.yaml, written when the writer is closed or destroyed.
		class SequentialWriter
		{
		public:
			SequentialWriter(std::unique_ptr<rosbag2_storage::StorageFactoryInterface> storage_factory =
								 std::make_unique<rosbag2_storage::StorageFactory>(),
				std::shared_ptr<SerializationFormatConverterFactoryInterface> converter_factory =
					std::make_shared<SerializationFormatConverterFactory>(),
				std::unique_ptr<rosbag2_storage::MetadataIo> metadata_io = std::make_unique<rosbag2_storage::MetadataIo>());
			/// Closes the bag; errors are reported on stderr, never thrown.
			virtual ~SequentialWriter();

			/// A bag that cannot be made leaves nothing: what this open made is removed.
			virtual void open(const rosbag2_storage::StorageOptions& storage_options, const ConverterOptions& converter_options);
			/// Finishes the storage files and writes metadata.yaml. What reached the files always
			/// stays. When a write or the storage's close failed, the metadata lists what the
			/// files hold, read back from them. Throws when anything could not be finished
			/// (the storage's close, metadata.yaml), after doing all the rest.
			virtual void close();
			/// Not in upstream rosbag2: ends a bag whose saving failed or was given up. It is
			/// closed as far as it can be (errors on stderr, never thrown) and keeps what it
			/// holds; only a bag that holds no message is removed, the files this writer made
			/// and then its directory, when nothing else is in it.
			virtual void abandon();
			/// Not in upstream rosbag2: after close() or abandon(), what metadata.yaml says (or
			/// would say, when it could not be written).
			const rosbag2_storage::BagMetadata& get_metadata() const { return metadata_; }
			/// Not in upstream rosbag2: while open, how many of the messages written on `topic`
			/// its files hold for sure; a storage may hold the last ones back for a while (MCAP's
			/// open chunk), and a failed write may have lost those.
			size_t messages_in_files(const std::string& topic) const;
			/// Creating a topic that exists already does nothing.
			virtual void create_topic(const rosbag2_storage::TopicMetadata& topic_with_type);
			virtual void remove_topic(const rosbag2_storage::TopicMetadata& topic_with_type);
			/// Throws std::runtime_error when not open or when the topic was not created.
			virtual void write(std::shared_ptr<rosbag2_storage::SerializedBagMessage> message);

		private:
			std::string storage_uri(size_t index) const;
			void split();
			void finalize_file();
			void count_from_writes();
			bool count_from_files();
			void remove_empty_bag();

			std::unique_ptr<rosbag2_storage::StorageFactoryInterface> storage_factory_;
			std::shared_ptr<SerializationFormatConverterFactoryInterface> converter_factory_;
			std::unique_ptr<rosbag2_storage::MetadataIo> metadata_io_;
			std::shared_ptr<rosbag2_storage::storage_interfaces::ReadWriteInterface> storage_;
			rosbag2_storage::StorageOptions storage_options_;
			std::string base_folder_;
			rosbag2_storage::BagMetadata metadata_;
			std::map<std::string, rosbag2_storage::TopicInformation> topics_;
			std::vector<std::string> topic_order_;
			// Time range of the whole bag and of the current file.
			bool has_messages_ = false;
			rcutils_time_point_value_t first_ = 0, last_ = 0;
			bool file_has_messages_ = false;
			rcutils_time_point_value_t file_first_ = 0, file_last_ = 0;
			size_t file_messages_ = 0;
			// Messages written per topic into the current file, and into the files before it.
			std::map<std::string, size_t> file_topic_messages_;
			std::map<std::string, size_t> earlier_files_messages_;
			// The directory of this bag was made by open(): only then may an empty bag be removed.
			bool made_folder_ = false;
			// A write of the storage failed: what reached the files is counted from them.
			bool write_failed_ = false;
			// The metadata's counts are known (close counted them).
			bool counted_ = false;
		};
	}
}
