/*
 * Reads an MCAP file record by record from the start. decode_record turns an opcode and body into
 * a Record, or nothing for chunks, message indexes and unknown opcodes. RecordReader checks the
 * opening magic, reads each record's prefix and body, and keeps a CRC of the data section up to
 * DataEnd. A chunk is decompressed and its inner records are returned before the next top-level
 * record is read. After the Footer and its closing magic no more records come; any error ends
 * reading and is rethrown with the offset.
 */
#include "rosbag2_storage/mcap/record_reader.hpp"

#include <cstring>

#include "record_decode.hpp"

namespace rosbag2_storage
{
	namespace mcap
	{
		std::optional<Record> decode_record(uint8_t opcode, FieldReader& r)
		{
			switch (static_cast<Opcode>(opcode))
			{
			case Opcode::Header: return parse_header(r);
			case Opcode::Footer: return parse_footer(r);
			case Opcode::Schema: return parse_schema(r);
			case Opcode::Channel: return parse_channel(r);
			case Opcode::Message:
			{
				// The payload is the rest of the body, copied into the record, so it outlives the
				// reader's buffers.
				Message m = parse_message_head(r);
				const uint64_t n = r.remaining();
				const uint8_t* data = r.take(n);
				m.data.assign(data, data + n);
				return m;
			}
			case Opcode::ChunkIndex: return parse_chunk_index(r);
			// Attachments are read with their CRC checked.
			case Opcode::Attachment: return parse_attachment(r, true);
			case Opcode::AttachmentIndex: return parse_attachment_index(r);
			case Opcode::Statistics: return parse_statistics(r);
			case Opcode::Metadata: return parse_metadata(r);
			case Opcode::MetadataIndex: return parse_metadata_index(r);
			case Opcode::SummaryOffset: return parse_summary_offset(r);
			case Opcode::DataEnd: return parse_data_end(r);
			default: return std::nullopt;
			}
		}

		struct RecordReader::Impl
		{
			explicit Impl(const std::string& path) : file(path) {}

			File file;
			uint64_t pos = 0;
			bool done = false;
			// Cleared at DataEnd, after which no more bytes go into data_crc.
			bool in_data_section = true;
			uint32_t data_crc = 0;
			Bytes body;
			// The records of the chunk being walked.
			Buffer chunk_storage;
			Bytes chunk_body;
			const uint8_t* chunk_records = nullptr;
			size_t chunk_size = 0;
			size_t chunk_pos = 0;

			// Each inner record is a 9-byte prefix plus its length; take throws when a length runs
			// past the chunk. Records that decode to nothing are skipped, and clearing
			// chunk_records at the end makes next_record read the next record in the file.
			std::optional<Record> next_in_chunk()
			{
				while (chunk_pos < chunk_size)
				{
					FieldReader prefix(chunk_records + chunk_pos, chunk_size - chunk_pos, "chunk");
					const uint8_t opcode = prefix.u8();
					const uint64_t length = prefix.u64();
					FieldReader r(prefix.take(length), static_cast<size_t>(length), "chunk");
					chunk_pos += record_prefix_size + static_cast<size_t>(length);
					if (auto record = decode_record(opcode, r))
						return record;
				}
				chunk_records = nullptr;
				return std::nullopt;
			}

			// After any error done is set; messages already starting with "MCAP file" are rethrown
			// unchanged, and others are rethrown through file.fail with pos added, which at that
			// point may already be past the failing record.
			std::optional<Record> next()
			{
				try
				{
					return next_record();
				}
				catch (const McapError& e)
				{
					done = true;
					const std::string what = e.what();
					if (what.rfind("MCAP file", 0) == 0)
						throw;
					file.fail(what + " at offset " + std::to_string(pos));
				}
			}

			std::optional<Record> next_record()
			{
				if (pos == 0)
				{
					uint8_t head[8];
					if (file.size() < sizeof head)
						file.fail("too short to be an MCAP file");
					file.read(0, head, sizeof head);
					if (memcmp(head, magic, sizeof head) != 0)
						file.fail("not an MCAP file (bad magic)");
					// The data-section CRC starts with the 8 magic bytes.
					data_crc = crc32_update(0, head, sizeof head);
					pos = sizeof head;
				}
				for (;;)
				{
					if (chunk_records)
						if (auto record = next_in_chunk())
							return record;
					if (done)
						return std::nullopt;
					uint8_t prefix[record_prefix_size];
					file.read(pos, prefix, sizeof prefix);
					const uint8_t opcode = prefix[0];
					uint64_t length;
					memcpy(&length, prefix + 1, 8);
					// Example: in a 100-byte file with pos at 80, at most 11 body bytes fit after
					// the 9-byte prefix, so a length of 12 fails.
					if (length > file.size() - pos - sizeof prefix)
						file.fail("truncated: record at offset " + std::to_string(pos) + " is longer than the rest of the file");
					body.resize(static_cast<size_t>(length));
					file.read(pos + sizeof prefix, body.data(), body.size());
					const uint64_t record_offset = pos;
					pos += sizeof prefix + length;
					// The flag is cleared before the CRC update, so DataEnd itself is left out of
					// the CRC it carries.
					if (opcode == static_cast<uint8_t>(Opcode::DataEnd))
						in_data_section = false;
					if (in_data_section)
					{
						data_crc = crc32_update(data_crc, prefix, sizeof prefix);
						data_crc = crc32_update(data_crc, body.data(), body.size());
					}
					FieldReader r(body.data(), body.size(), "MCAP");
					if (opcode == static_cast<uint8_t>(Opcode::Chunk))
					{
						// The swap keeps the chunk bytes in chunk_body, since uncompressed records
						// are walked in place there, while body is reused for later reads.
						chunk_body.swap(body);
						FieldReader cr(chunk_body.data(), chunk_body.size(), "chunk");
						const ChunkHead head = parse_chunk_head(cr);
						const auto [records, size] = open_chunk(head, chunk_storage);
						chunk_records = records;
						chunk_size = size;
						chunk_pos = 0;
						continue;
					}
					auto record = decode_record(opcode, r);
					if (!record)
						continue;
					// A DataEnd CRC of 0 means no check is made.
					if (auto* end = std::get_if<DataEnd>(&*record); end && end->data_section_crc != 0 && end->data_section_crc != data_crc)
						file.fail("data section fails its CRC check");
					if (std::holds_alternative<Footer>(*record))
					{
						uint8_t tail[8];
						// A Footer must be followed by the 8-byte closing magic; after it, next
						// returns nothing.
						file.read(pos, tail, sizeof tail);
						if (memcmp(tail, magic, sizeof tail) != 0)
							file.fail("bad closing magic after the footer");
						done = true;
					}
					(void)record_offset;
					return record;
				}
			}
		};

		RecordReader::RecordReader(const std::string& path) : impl_(std::make_unique<Impl>(path)) {}
		RecordReader::~RecordReader() = default;

		std::optional<Record> RecordReader::next()
		{
			return impl_->next();
		}
	}
}
