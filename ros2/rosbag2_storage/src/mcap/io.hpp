#pragma once

// Internal helpers of the MCAP reader and writer: CRC-32, positioned file reads, bounds-checked
// field decoding and size-checked decompression.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "rosbag2_storage/mcap/records.hpp"

namespace rosbag2_storage
{
	namespace mcap
	{
		/// CRC-32 (IEEE, as zlib); `crc` is the value so far (0 to start).
		uint32_t crc32_update(uint32_t crc, const void* data, size_t size);

		/// Opcode and length in front of every record.
		inline constexpr size_t record_prefix_size = 9;
		/// Largest decompressed chunk accepted: far above any real chunk (rosbag2 writes about
		/// 1 MB, or one message), it keeps a compression bomb from taking all memory.
		inline constexpr uint64_t max_chunk_size = uint64_t{4} << 30;
		/// Closing footer record plus magic.
		inline constexpr size_t footer_record_size = record_prefix_size + 20;

		/// A byte buffer whose growth does not zero-fill: decompression writes every byte of it.
		class Buffer
		{
		public:
			uint8_t* data() { return data_.get(); }
			const uint8_t* data() const { return data_.get(); }
			size_t size() const { return size_; }
			bool empty() const { return size_ == 0; }
			void clear() { size_ = 0; }
			/// Keeps the first min(size(), n) bytes; new bytes are left unset.
			void resize(size_t n)
			{
				if (n > capacity_)
				{
					std::unique_ptr<uint8_t[]> grown(new uint8_t[n]);
					if (size_)
						memcpy(grown.get(), data_.get(), size_);
					data_ = std::move(grown);
					capacity_ = n;
				}
				size_ = n;
			}

		private:
			std::unique_ptr<uint8_t[]> data_;
			size_t size_ = 0;
			size_t capacity_ = 0;
		};

		/// A read-only mapping of part of a file; unmapped with the object.
		class Mapping
		{
		public:
			Mapping() = default;
			~Mapping();
			Mapping(const Mapping&) = delete;
			Mapping& operator=(const Mapping&) = delete;
			bool mapped() const { return base_ != nullptr; }
			const uint8_t* data() const { return data_; }
			void reset();

		private:
			friend class File;
			void* base_ = nullptr;
			size_t length_ = 0;
			const uint8_t* data_ = nullptr;
		};

		/// A file opened for positioned reads.
		class File
		{
		public:
			explicit File(const std::string& path);
			~File();
			File(const File&) = delete;
			File& operator=(const File&) = delete;

			uint64_t size() const { return size_; }
			const std::string& path() const { return path_; }
			/// Reads exactly `size` bytes at `offset`; throws McapError past the end.
			void read(uint64_t offset, void* out, size_t size) const;
			/// Maps [offset, offset + size) for reading in place, the pages loaded at once.
			/// False (and `out` unmapped) when the system cannot map it; throws McapError
			/// past the end.
			bool map(uint64_t offset, size_t size, Mapping& out) const;
			[[noreturn]] void fail(const std::string& what) const;

		private:
			std::string path_;
			int fd_ = -1;
			uint64_t size_ = 0;
		};

		/// Decodes little-endian fields from a byte range; any read past the end throws.
		class FieldReader
		{
		public:
			FieldReader(const uint8_t* data, size_t size, const char* what) : data_(data), size_(size), what_(what) {}

			uint8_t u8();
			uint16_t u16();
			uint32_t u32();
			uint64_t u64();
			std::string string();
			/// A u32 or u64 length followed by that many bytes.
			Bytes bytes32();
			const uint8_t* take(uint64_t size);
			uint64_t remaining() const { return size_ - pos_; }
			size_t position() const { return pos_; }
			KeyValueMap string_map();
			std::map<uint16_t, uint64_t> u16_u64_map();

		private:
			void need(uint64_t n) const;
			const uint8_t* data_;
			size_t size_;
			size_t pos_ = 0;
			const char* what_;
		};

		/// Parses the body of one record (opcode known); extra trailing bytes are allowed.
		Header parse_header(FieldReader& r);
		Footer parse_footer(FieldReader& r);
		Schema parse_schema(FieldReader& r);
		Channel parse_channel(FieldReader& r);
		/// The fixed part of a message; the payload is the rest of the body.
		Message parse_message_head(FieldReader& r);
		ChunkIndex parse_chunk_index(FieldReader& r);
		Attachment parse_attachment(FieldReader& r, bool check_crc);
		AttachmentIndex parse_attachment_index(FieldReader& r);
		Statistics parse_statistics(FieldReader& r);
		Metadata parse_metadata(FieldReader& r);
		MetadataIndex parse_metadata_index(FieldReader& r);
		SummaryOffset parse_summary_offset(FieldReader& r);
		DataEnd parse_data_end(FieldReader& r);

		/// A chunk's fixed fields and where its records lie within the body.
		struct ChunkHead
		{
			uint64_t message_start_time = 0;
			uint64_t message_end_time = 0;
			uint64_t uncompressed_size = 0;
			uint32_t uncompressed_crc = 0;
			std::string compression;
			const uint8_t* records = nullptr;
			uint64_t records_size = 0;
		};
		ChunkHead parse_chunk_head(FieldReader& r);

		/// The chunk's records, decompressed into `out` (or `out` left empty and the records
		/// used in place when uncompressed), size and CRC checked. Returns the records range.
		/// `records_crc_checked`: the caller has checked the CRC of uncompressed records already.
		std::pair<const uint8_t*, size_t> open_chunk(const ChunkHead& chunk, Buffer& out, bool records_crc_checked = false);

		/// Compresses `size` bytes; throws McapError on failure.
		Bytes compress(const std::string& compression, const uint8_t* data, size_t size);
	}
}
