#pragma once

#include <memory>
#include <vector>

#include "rosbag2_storage/storage_interfaces/read_only_interface.hpp"

namespace rosbag2_storage
{
	namespace storage_interfaces
	{
		/// One storage file opened for writing (and reading back what it holds).
		class ReadWriteInterface : public ReadOnlyInterface
		{
		public:
			virtual void create_topic(const TopicMetadata& topic) = 0;
			virtual void remove_topic(const TopicMetadata& topic) = 0;
			virtual void write(std::shared_ptr<const SerializedBagMessage> message) = 0;
			virtual void write(const std::vector<std::shared_ptr<const SerializedBagMessage>>& messages) = 0;
			virtual uint64_t get_minimum_split_file_size() const = 0;
			/// Finishes the file so that a failed final write is reported (destruction alone
			/// can only drop the error).
			virtual void close() {}
		};
	}
}
