#pragma once

#include <memory>
#include <optional>
#include <string>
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
			/// Not in upstream rosbag2: how many of the messages written on `topic` the file holds
			/// for sure, for a storage that holds written messages back for a while (MCAP's open
			/// chunk); none where every message is in the file once `write` returned.
			virtual std::optional<uint64_t> messages_in_file(const std::string& topic) const
			{
				(void)topic;
				return std::nullopt;
			}
			/// Finishes the file so that a failed final write is reported (destruction alone
			/// can only drop the error).
			virtual void close() {}
		};
	}
}
