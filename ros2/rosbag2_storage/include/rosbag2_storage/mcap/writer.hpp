#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rosbag2_storage/mcap/records.hpp"

namespace rosbag2_storage
{
	namespace mcap
	{
		enum class Compression
		{
			None,
			Zstd,
			Lz4
		};

		struct WriterOptions
		{
			std::string profile = "ros2";
			std::string library = "tessaryn rosbag2_storage mcap";
			/// rosbag2's MCAP storage defaults: 768 KiB chunks, zstd.
			uint64_t chunk_size = 768 * 1024;
			Compression compression = Compression::Zstd;
			/// Messages straight into the data section, without chunks or indexes.
			bool no_chunking = false;
			/// Leave out the summary section (the footer then points nowhere).
			bool no_summary = false;
		};

		/// Writes one MCAP file: chunked with message indexes, then a summary with schemas,
		/// channels, statistics and chunk indexes, summary offsets and a footer with CRC. A
		/// message reaches the file (the open chunk written out and flushed) at most a second
		/// after it was written, by a thread of the writer when no later call does it first; a
		/// failure of that thread's write is thrown by the next call that writes. Calls may come
		/// from several threads.
		class Writer
		{
		public:
			/// Creates (truncates) `path`; throws McapError when it cannot.
			Writer(const std::string& path, const WriterOptions& options);
			/// Closes the file when still open; never throws.
			~Writer();
			Writer(const Writer&) = delete;
			Writer& operator=(const Writer&) = delete;

			/// Returns the new schema's id (from 1).
			uint16_t add_schema(const std::string& name, const std::string& encoding, const std::string& data);
			/// Returns the new channel's id (from 1); schema_id 0 means no schema.
			uint16_t add_channel(const std::string& topic, const std::string& message_encoding, uint16_t schema_id,
				const KeyValueMap& metadata);
			void write_message(uint16_t channel_id, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
				const uint8_t* data, size_t size);
			/// Bytes of the file so far, the open chunk included (before compression).
			uint64_t size() const;
			/// How many messages of the channel the file holds for sure: those written out and
			/// flushed, not those still held back (nor those a failed write lost).
			uint64_t messages_in_file(uint16_t channel_id) const;
			void add_metadata(const std::string& name, const KeyValueMap& metadata);
			/// Finishes the file (summary, footer, closing magic). Throws McapError on a write error.
			void close();

		private:
			struct Impl;
			std::unique_ptr<Impl> impl_;
		};
	}
}
