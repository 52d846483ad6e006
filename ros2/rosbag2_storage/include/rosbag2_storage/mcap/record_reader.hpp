#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rosbag2_storage/mcap/records.hpp"

namespace rosbag2_storage
{
	namespace mcap
	{
		/// Reads an MCAP file front to back, one record at a time, with no index: the records
		/// of each chunk come in its place (decompressed, CRC checked when the chunk has one).
		/// Attachment CRCs and the data section CRC are checked too when present. Memory stays
		/// bounded by the largest record or chunk. Every fault is a McapError naming the file.
		class RecordReader
		{
		public:
			explicit RecordReader(const std::string& path);
			~RecordReader();
			RecordReader(const RecordReader&) = delete;
			RecordReader& operator=(const RecordReader&) = delete;

			/// The next record; nothing after the closing magic.
			std::optional<Record> next();

		private:
			struct Impl;
			std::unique_ptr<Impl> impl_;
		};
	}
}
