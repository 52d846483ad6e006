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

			virtual void open(const rosbag2_storage::StorageOptions& storage_options, const ConverterOptions& converter_options);
			virtual void close();
			/// Not in upstream rosbag2: gives the bag up, removing its directory and all it
			/// holds, unless a close finished it. For a save that failed (also in its close), so
			/// that what is left neither reads as a complete bag nor blocks a new one there.
			virtual void abandon();
			/// Creating a topic that exists already does nothing.
			virtual void create_topic(const rosbag2_storage::TopicMetadata& topic_with_type);
			virtual void remove_topic(const rosbag2_storage::TopicMetadata& topic_with_type);
			/// Throws std::runtime_error when not open or when the topic was not created.
			virtual void write(std::shared_ptr<rosbag2_storage::SerializedBagMessage> message);

		private:
			std::string storage_uri(size_t index) const;
			void split();
			void finalize_file();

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
			// Opened and not yet finished by a close: what abandon() removes.
			bool unfinished_ = false;
		};
	}
}
