/*
 * Plain structs holding a bag's metadata: its storage files, topics with message counts, time
 * span, size, storage id and compression.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rosbag2_storage/topic_metadata.hpp"

namespace rosbag2_storage
{
	using time_point = std::chrono::time_point<std::chrono::high_resolution_clock, std::chrono::nanoseconds>;

	struct TopicInformation
	{
		TopicMetadata topic_metadata;
		size_t message_count = 0;
	};

	struct FileInformation
	{
		std::string path;
		time_point starting_time;
		std::chrono::nanoseconds duration{0};
		size_t message_count = 0;
	};

	struct BagMetadata
	{
		// Readers take the listed paths of bags before version 4 as starting with the folder's
		// name.
		int version = 5;
		uint64_t bag_size = 0;
		std::string storage_identifier;
		std::vector<std::string> relative_file_paths;
		std::vector<FileInformation> files;
		std::chrono::nanoseconds duration{0};
		time_point starting_time;
		uint64_t message_count = 0;
		std::vector<TopicInformation> topics_with_message_count;
		std::string compression_format;
		std::string compression_mode;
	};
}
