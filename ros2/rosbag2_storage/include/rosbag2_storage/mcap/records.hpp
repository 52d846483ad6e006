#pragma once

// The records of the MCAP container format, as plain structs. Byte fields are copies, so a
// record stays valid after the reader that produced it moves on.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace rosbag2_storage
{
	namespace mcap
	{
		/// A malformed, truncated or unreadable MCAP file; the message names the file.
		class McapError : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		enum class Opcode : uint8_t
		{
			Header = 0x01,
			Footer = 0x02,
			Schema = 0x03,
			Channel = 0x04,
			Message = 0x05,
			Chunk = 0x06,
			MessageIndex = 0x07,
			ChunkIndex = 0x08,
			Attachment = 0x09,
			AttachmentIndex = 0x0A,
			Statistics = 0x0B,
			Metadata = 0x0C,
			MetadataIndex = 0x0D,
			SummaryOffset = 0x0E,
			DataEnd = 0x0F,
		};

		using Bytes = std::vector<uint8_t>;
		using KeyValueMap = std::map<std::string, std::string>;

		struct Header
		{
			std::string profile;
			std::string library;
		};
		struct Footer
		{
			uint64_t summary_start = 0;
			uint64_t summary_offset_start = 0;
			uint32_t summary_crc = 0;
		};
		struct Schema
		{
			uint16_t id = 0;
			std::string name;
			std::string encoding;
			Bytes data;
		};
		struct Channel
		{
			uint16_t id = 0;
			uint16_t schema_id = 0;
			std::string topic;
			std::string message_encoding;
			KeyValueMap metadata;
		};
		struct Message
		{
			uint16_t channel_id = 0;
			uint32_t sequence = 0;
			uint64_t log_time = 0;
			uint64_t publish_time = 0;
			Bytes data;
		};
		struct ChunkIndex
		{
			uint64_t message_start_time = 0;
			uint64_t message_end_time = 0;
			uint64_t chunk_start_offset = 0;
			uint64_t chunk_length = 0;
			std::map<uint16_t, uint64_t> message_index_offsets;
			uint64_t message_index_length = 0;
			std::string compression;
			uint64_t compressed_size = 0;
			uint64_t uncompressed_size = 0;
		};
		struct Attachment
		{
			uint64_t log_time = 0;
			uint64_t create_time = 0;
			std::string name;
			std::string media_type;
			Bytes data;
			uint32_t crc = 0;
		};
		struct AttachmentIndex
		{
			uint64_t offset = 0;
			uint64_t length = 0;
			uint64_t log_time = 0;
			uint64_t create_time = 0;
			uint64_t data_size = 0;
			std::string name;
			std::string media_type;
		};
		struct Statistics
		{
			uint64_t message_count = 0;
			uint16_t schema_count = 0;
			uint32_t channel_count = 0;
			uint32_t attachment_count = 0;
			uint32_t metadata_count = 0;
			uint32_t chunk_count = 0;
			uint64_t message_start_time = 0;
			uint64_t message_end_time = 0;
			std::map<uint16_t, uint64_t> channel_message_counts;
		};
		struct Metadata
		{
			std::string name;
			KeyValueMap metadata;
		};
		struct MetadataIndex
		{
			uint64_t offset = 0;
			uint64_t length = 0;
			std::string name;
		};
		struct SummaryOffset
		{
			uint8_t group_opcode = 0;
			uint64_t group_start = 0;
			uint64_t group_length = 0;
		};
		struct DataEnd
		{
			uint32_t data_section_crc = 0;
		};

		/// A record as a streamed reader yields it. Chunks are opened and their records
		/// yielded in their place; message indexes and unknown opcodes are skipped.
		using Record = std::variant<Header, Footer, Schema, Channel, Message, ChunkIndex, Attachment, AttachmentIndex,
			Statistics, Metadata, MetadataIndex, SummaryOffset, DataEnd>;

		/// The 8 bytes that open and close every MCAP file.
		inline constexpr uint8_t magic[8] = {0x89, 'M', 'C', 'A', 'P', 0x30, '\r', '\n'};
	}
}
