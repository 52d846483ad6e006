#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rcutils/time.h>

#include "rosbag2_storage/bag_metadata.hpp"
#include "rosbag2_storage/message_time.hpp"
#include "rosbag2_storage/payload_allocator.hpp"
#include "rosbag2_storage/storage_interfaces/base_io_interface.hpp"
#include "rosbag2_storage/serialized_bag_message.hpp"
#include "rosbag2_storage/storage_filter.hpp"
#include "rosbag2_storage/storage_options.hpp"
#include "rosbag2_storage/topic_metadata.hpp"

namespace rosbag2_storage
{
	namespace storage_interfaces
	{
		/// One storage file opened for reading. Errors (unreadable, corrupt or foreign files)
		/// are std::runtime_error naming the file.
		class ReadOnlyInterface
		{
		public:
			virtual ~ReadOnlyInterface() = default;

			virtual void open(const StorageOptions& storage_options, IOFlag flag = IOFlag::READ_ONLY) = 0;
			virtual bool has_next() = 0;
			/// The next message in time stamp order; its payload is its own copy.
			virtual std::shared_ptr<SerializedBagMessage> read_next() = 0;
			virtual std::vector<TopicMetadata> get_all_topics_and_types() = 0;
			/// The file's own metadata (topics, counts, start time, duration), computed from it.
			virtual BagMetadata get_metadata() = 0;
			virtual uint64_t get_bagfile_size() const = 0;
			virtual std::string get_storage_identifier() const = 0;
			virtual std::string get_relative_file_path() const = 0;
			virtual void set_filter(const StorageFilter& storage_filter) = 0;
			virtual void reset_filter() = 0;
			/// Restarts reading at the first message whose time stamp is >= timestamp.
			virtual void seek(const rcutils_time_point_value_t& timestamp) = 0;

			// Extensions of this project (not in upstream rosbag2).

			/// Every message of the file in reading order (time stamp, file order on ties),
			/// from the file's indexes without reading payloads. Ignores the filter and seek;
			/// leaves the reading position unchanged. Faults of the file throw as reads do.
			virtual std::vector<MessageTime> get_message_times()
			{
				throw std::runtime_error("storage '" + get_storage_identifier() + "' cannot list message times");
			}
			/// True when the file was cut short (a recorder that was stopped hard) and only the
			/// messages before the cut are read.
			virtual bool is_truncated() const { return false; }
			/// What a reader of the file should be told about it, in one line naming it: that
			/// it holds fewer messages than the metadata.yaml beside it lists, that its last ones
			/// may be missing, that some could not be read. Empty when there is nothing to say.
			virtual std::string get_read_warning() const { return {}; }
			/// Memory for the payloads of large messages, each in an allocation of its own that
			/// the caller may keep without holding the storage's buffers. Storages whose
			/// payloads are already separate copies ignore it.
			virtual void set_payload_allocator(PayloadAllocator /*allocator*/) {}
		};
	}
}
