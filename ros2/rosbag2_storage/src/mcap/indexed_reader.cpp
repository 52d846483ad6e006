/*
 * Reads the messages of one MCAP file in log-time order. The constructor checks the magic and
 * tests the tail for a footer. It then builds `blocks_` (chunks and lone message records) from the
 * summary section when that section is usable, or else by scanning the data section. `has_next`
 * loads blocks into `heap_` while a block could still hold a message that should come before the
 * heap's top, and `next` pops that top. With a payload allocator, chunks that are mostly wanted
 * are decoded into the caller's memory, and the chunks after them are filled ahead on worker
 * threads. `drop_chunks_ahead` must stop those workers before that memory is released.
 */
#include "indexed_reader.hpp"

#include <algorithm>
#include <cstring>

namespace rosbag2_storage
{
	namespace mcap
	{
		namespace
		{
			// The fixed start of every record: an opcode byte and a 64-bit body length, copied
			// from the 8 bytes after the opcode in host byte order.
			struct Prefix
			{
				uint8_t opcode;
				uint64_t length;
			};

			// Reads the prefix at `offset` and rejects a length that would run past the end of the
			// file, so that callers can read the body without checking again.
			Prefix read_prefix(const File& file, uint64_t offset)
			{
				uint8_t raw[record_prefix_size];
				file.read(offset, raw, sizeof raw);
				Prefix p{raw[0], 0};
				memcpy(&p.length, raw + 1, 8);
				if (p.length > file.size() - offset - sizeof raw)
					file.fail("truncated: record at offset " + std::to_string(offset) + " is longer than the rest of the file");
				return p;
			}
		}

		IndexedReader::IndexedReader(const std::string& path) : file_(path)
		{
			try
			{
				uint8_t head[8];
				if (file_.size() < sizeof head)
					fail("too short to be an MCAP file");
				file_.read(0, head, sizeof head);
				if (memcmp(head, magic, sizeof head) != 0)
					fail("not an MCAP file (bad magic)");
				// Without a proper footer and closing magic the file counts as cut short; its
				// summary is then ignored and only whole records are read.
				truncated_ = !file_is_complete();
				if (truncated_ || !read_summary())
				{
					// `read_summary` may have filled these before it found the summary unusable;
					// the scan rebuilds them from the data section alone.
					schemas_.clear();
					channels_.clear();
					statistics_.reset();
					blocks_.clear();
					scan_data_section();
				}
				// `has_next` relies on this order: once a block starts after the heap's top, no
				// later block can hold an earlier message. Ties on start go by file offset.
				std::stable_sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) {
					return a.start != b.start ? a.start < b.start : a.offset < b.offset;
				});
			}
			catch (const McapError& e)
			{
				const std::string what = e.what();
				// Errors whose text already begins with "MCAP file" are rethrown as they are; any
				// other McapError is passed to `fail`.
				if (what.rfind("MCAP file", 0) == 0)
					throw;
				fail(what);
			}
			// Reading starts at time 0 with no channel filter.
			restart(0, std::nullopt);
		}

		// Id 0 is kept for "no schema" in channels. A repeated id replaces the earlier schema.
		void IndexedReader::register_schema(Schema schema)
		{
			if (schema.id == 0)
				fail("schema with the reserved id 0");
			schemas_[schema.id] = std::move(schema);
		}

		// A channel may only name a schema that is already registered, so schema records must come
		// before the channels that use them. A repeated id replaces the earlier channel.
		void IndexedReader::register_channel(Channel channel)
		{
			if (channel.schema_id != 0 && !schemas_.count(channel.schema_id))
				fail("channel '" + channel.topic + "' refers to an unknown schema");
			channels_[channel.id] = std::move(channel);
		}

		// True only when the last bytes are a footer record whose length field equals the footer
		// body size, followed by the magic. A file smaller than two magics plus a footer counts as
		// incomplete.
		bool IndexedReader::file_is_complete()
		{
			const uint64_t size = file_.size();
			if (size < 2 * sizeof magic + footer_record_size)
				return false;
			uint8_t tail[footer_record_size + sizeof magic];
			file_.read(size - sizeof tail, tail, sizeof tail);
			uint64_t length = 0;
			memcpy(&length, tail + 1, 8);
			return memcmp(tail + footer_record_size, magic, sizeof magic) == 0 && tail[0] == static_cast<uint8_t>(Opcode::Footer) &&
				length == footer_record_size - record_prefix_size;
		}

		// Returns false when the summary cannot serve alone, and the caller then scans the data
		// section. It fails when a summary is there but wrong: it points outside the file or fails
		// its CRC.
		bool IndexedReader::read_summary()
		{
			const uint64_t size = file_.size();
			if (size < 2 * sizeof magic + footer_record_size)
				return false;
			const uint64_t footer_at = size - sizeof magic - footer_record_size;
			uint8_t tail[footer_record_size + sizeof magic];
			file_.read(footer_at, tail, sizeof tail);
			if (memcmp(tail + footer_record_size, magic, sizeof magic) != 0 || tail[0] != static_cast<uint8_t>(Opcode::Footer))
				return false;
			FieldReader fr(tail + record_prefix_size, 20, "footer");
			const Footer footer = parse_footer(fr);
			// A summary start of 0 means the file was written without a summary.
			if (footer.summary_start == 0)
				return false;
			if (footer.summary_start < sizeof magic || footer.summary_start > footer_at)
				fail("footer points outside the file");
			// The summary runs from `summary_start` up to the footer record.
			Bytes summary(static_cast<size_t>(footer_at - footer.summary_start));
			file_.read(footer.summary_start, summary.data(), summary.size());
			// A stored CRC of 0 means none was recorded. The CRC covers the summary bytes, then
			// the footer's prefix and the first 16 bytes of its body, which is the footer up to
			// the CRC field.
			if (footer.summary_crc != 0)
			{
				uint32_t crc = crc32_update(0, summary.data(), summary.size());
				crc = crc32_update(crc, tail, record_prefix_size + 16);
				if (crc != footer.summary_crc)
					fail("summary section fails its CRC check");
			}
			FieldReader r(summary.data(), summary.size(), "summary");
			bool has_chunk_index = false;
			// Channels named by chunk indexes or statistics; each of them must have its channel
			// record in the summary.
			std::set<uint16_t> needed_channels;
			while (r.remaining() > 0)
			{
				const uint8_t opcode = r.u8();
				const uint64_t length = r.u64();
				FieldReader body(r.take(length), static_cast<size_t>(length), "summary");
				switch (static_cast<Opcode>(opcode))
				{
				case Opcode::Schema: register_schema(parse_schema(body)); break;
				case Opcode::Channel:
				{
					// Checked below: the summary may repeat channels without their schemas.
					Channel channel = parse_channel(body);
					// Stored without checking its schema, unlike in `register_channel`.
					channels_[channel.id] = std::move(channel);
					break;
				}
				case Opcode::Statistics: statistics_ = parse_statistics(body); break;
				case Opcode::ChunkIndex:
				{
					const ChunkIndex index = parse_chunk_index(body);
					// The chunk must start after the opening magic, be at least a prefix long, and
					// end within the file.
					if (index.chunk_start_offset < sizeof magic || index.chunk_length < record_prefix_size ||
						index.chunk_start_offset > size || index.chunk_length > size - index.chunk_start_offset)
						fail("chunk index points outside the file");
					Block block{index.message_start_time, index.message_end_time, index.chunk_start_offset, index.chunk_length, true};
					// The index length is kept only when the index lists per-channel offsets. A
					// length of 0 makes `collect_times` open the chunk and makes `mostly_wanted`
					// return false.
					if (!index.message_index_offsets.empty())
						block.message_index_length = index.message_index_length;
					block.uncompressed_size = index.uncompressed_size;
					blocks_.push_back(block);
					for (const auto& [channel, offset] : index.message_index_offsets)
						needed_channels.insert(channel);
					has_chunk_index = true;
					break;
				}
				default: break;
				}
			}
			// Without chunk indexes the messages can only be found by walking the data section;
			// so too when the summary does not hold every channel and schema the messages use
			// (they are then only in the chunks).
			if (!has_chunk_index)
				return false;
			if (statistics_)
				for (const auto& [channel, count] : statistics_->channel_message_counts)
					needed_channels.insert(channel);
			// With no channel records the summary serves only for a file that is provably empty.
			// That means counts are known, none are needed, and any statistics report 0 messages.
			// Chunk indexes without offsets and no statistics leave the counts unknown, so the
			// file is scanned.
			const bool counts_known = statistics_ || !needed_channels.empty();
			if (channels_.empty() && !(counts_known && needed_channels.empty() && (!statistics_ || statistics_->message_count == 0)))
				return false;
			// A channel used by the messages but absent from the summary would only be defined
			// inside a chunk.
			for (const uint16_t channel : needed_channels)
				if (!channels_.count(channel))
					return false;
			// Likewise, each channel's schema must be in the summary.
			for (const auto& [id, channel] : channels_)
				if (channel.schema_id != 0 && !schemas_.count(channel.schema_id))
					return false;
			return true;
		}

		// Walks the records of an opened chunk. Schemas and channels are registered only when
		// their ids are new, so a definition already known (from the summary or an earlier chunk)
		// wins. Each message gets `index`, its ordinal within the chunk, which only orders
		// messages of that one chunk.
		template <typename OnMessage>
		void IndexedReader::walk_chunk(const uint8_t* records, size_t size, OnMessage on_message)
		{
			FieldReader r(records, size, "chunk");
			uint64_t index = 0;
			while (r.remaining() > 0)
			{
				const uint8_t opcode = r.u8();
				const uint64_t length = r.u64();
				FieldReader body(r.take(length), static_cast<size_t>(length), "chunk");
				switch (static_cast<Opcode>(opcode))
				{
				case Opcode::Schema:
				{
					Schema s = parse_schema(body);
					if (!schemas_.count(s.id))
						register_schema(std::move(s));
					break;
				}
				case Opcode::Channel:
				{
					Channel c = parse_channel(body);
					if (!channels_.count(c.id))
						register_channel(std::move(c));
					break;
				}
				case Opcode::Message:
				{
					const Message head = parse_message_head(body);
					// A message may only use a channel that has been defined before it, in this
					// chunk or earlier.
					if (!channels_.count(head.channel_id))
						fail("message on unknown channel " + std::to_string(head.channel_id));
					const uint64_t n = body.remaining();
					// The payload is everything after the message's fixed fields.
					on_message(head, body.take(n), static_cast<size_t>(n), index++);
					break;
				}
				default: break;
				}
			}
		}

		// Walks every record from just after the opening magic. It registers schemas and channels,
		// builds `blocks_`, and records the counts and a sorted list of every message's time and
		// place. The summary's counts are replaced by `scanned_`.
		void IndexedReader::scan_data_section()
		{
			MessageSummary counted;
			std::vector<TimeEntry> times;
			// Keeps running totals; the first message sets both start and end. Times 30, 10, 20
			// give start 10, end 30, total 3.
			auto count = [&](uint16_t channel, uint64_t time, uint64_t block_offset, uint64_t index) {
				counted.start = counted.total ? std::min(counted.start, time) : time;
				counted.end = counted.total ? std::max(counted.end, time) : time;
				++counted.total;
				++counted.counts[channel];
				times.push_back(TimeEntry{time, block_offset, index, channel});
			};
			Bytes body;
			Buffer decompressed;
			// Reads, decompresses and walks a whole chunk, registering its schemas and channels. A
			// chunk with no messages adds no block.
			auto open_whole_chunk = [&](uint64_t pos, uint64_t body_length) {
				body.resize(static_cast<size_t>(body_length));
				file_.read(pos + record_prefix_size, body.data(), body.size());
				FieldReader r(body.data(), body.size(), "MCAP");
				const ChunkHead chunk = parse_chunk_head(r);
				const auto [records, records_size] = open_chunk(chunk, decompressed);
				bool any = false;
				uint64_t lo = 0, hi = 0;
				walk_chunk(records, records_size, [&](const Message& m, const uint8_t*, size_t, uint64_t index) {
					lo = any ? std::min(lo, m.log_time) : m.log_time;
					hi = any ? std::max(hi, m.log_time) : m.log_time;
					any = true;
					count(m.channel_id, m.log_time, pos, index);
				});
				if (any)
					blocks_.push_back(Block{lo, hi, pos, record_prefix_size + body_length, true});
			};

			// A chunk is taken from the message index records that follow it, without opening
			// it, when they are there, well formed and name only channels already known;
			// otherwise it is opened (its schema and channel records are needed, or it has no
			// index). Its CRC is checked when it is read.
			struct PendingChunk
			{
				uint64_t pos = 0;
				uint64_t body_length = 0;
				uint64_t start = 0, end = 0, uncompressed_size = 0;
				bool indexable = false;
				bool indexed = false;
				std::vector<TimeEntry> entries;
			};
			std::optional<PendingChunk> pending;
			// Chunks taken from their indexes since the last one opened: a channel first used
			// later may have been defined in one of them.
			std::vector<std::pair<uint64_t, uint64_t>> skipped;
			// Opens each skipped chunk only so that `walk_chunk` registers the schemas and
			// channels it defines, then forgets the list.
			auto register_from_skipped = [&]() {
				for (const auto& [pos, body_length] : skipped)
				{
					body.resize(static_cast<size_t>(body_length));
					file_.read(pos + record_prefix_size, body.data(), body.size());
					FieldReader r(body.data(), body.size(), "MCAP");
					const ChunkHead chunk = parse_chunk_head(r);
					const auto [records, records_size] = open_chunk(chunk, decompressed);
					walk_chunk(records, records_size, [](const Message&, const uint8_t*, size_t, uint64_t) {});
				}
				skipped.clear();
			};
			// Settles the pending chunk. Its index entries are used only when every entry's
			// channel is known, its time lies within the chunk's start and end, and its offset is
			// below the chunk's uncompressed size. Otherwise the chunk is opened and walked.
			auto finish_chunk = [&]() {
				if (!pending)
					return;
				PendingChunk c = std::move(*pending);
				pending.reset();
				bool usable = c.indexable && c.indexed;
				for (const TimeEntry& e : c.entries)
				{
					// A channel not yet known may be defined in an earlier skipped chunk, so those
					// chunks are opened before the entry is judged.
					if (usable && !channels_.count(e.channel_id))
						register_from_skipped();
					usable = usable && channels_.count(e.channel_id) && e.log_time >= c.start && e.log_time <= c.end &&
						e.index < c.uncompressed_size;
				}
				if (!usable)
				{
					// Skipped chunks come before this one in the file, so their definitions are
					// registered first.
					register_from_skipped();
					open_whole_chunk(c.pos, c.body_length);
					return;
				}
				skipped.emplace_back(c.pos, c.body_length);
				// An indexed chunk with no entries holds no messages and adds no block.
				if (c.entries.empty())
					return;
				uint64_t lo = c.entries.front().log_time, hi = lo;
				for (const TimeEntry& e : c.entries)
				{
					lo = std::min(lo, e.log_time);
					hi = std::max(hi, e.log_time);
					count(e.channel_id, e.log_time, c.pos, e.index);
				}
				blocks_.push_back(Block{lo, hi, c.pos, record_prefix_size + c.body_length, true});
			};

			uint64_t pos = sizeof magic;
			const uint64_t size = file_.size();
			while (pos < size)
			{
				// A file cut short (no footer) ends with the last record that is whole; in a
				// complete file a record past the end is a fault.
				if (truncated_ && (size - pos < record_prefix_size))
					break;
				uint8_t raw[record_prefix_size];
				// In a cut file, a record whose length runs past the end ends the scan rather than
				// failing in `read_prefix`.
				if (truncated_)
				{
					file_.read(pos, raw, sizeof raw);
					uint64_t length = 0;
					memcpy(&length, raw + 1, 8);
					if (length > size - pos - record_prefix_size)
						break;
				}
				const Prefix p = read_prefix(file_, pos);
				const uint64_t record_length = record_prefix_size + p.length;
				const auto op = static_cast<Opcode>(p.opcode);
				// Message index records belong to the chunk just before them. Outside a pending
				// chunk they are stepped over. One that fails to parse makes its chunk be opened
				// instead.
				if (op == Opcode::MessageIndex)
				{
					if (pending)
					{
						body.resize(static_cast<size_t>(p.length));
						file_.read(pos + record_prefix_size, body.data(), body.size());
						try
						{
							FieldReader r(body.data(), body.size(), "message index");
							const uint16_t channel = r.u16();
							const uint32_t bytes = r.u32();
							// Each entry is 16 bytes: a log time and an offset into the chunk's
							// records.
							if (bytes % 16 != 0)
								throw McapError("malformed message index");
							FieldReader entries(r.take(bytes), bytes, "message index");
							while (entries.remaining() > 0)
							{
								const uint64_t time = entries.u64();
								const uint64_t offset = entries.u64();
								pending->entries.push_back(TimeEntry{time, pending->pos, offset, channel});
							}
							pending->indexed = true;
						}
						catch (const McapError&)
						{
							pending->indexable = false;
						}
					}
					pos += record_length;
					continue;
				}
				// Any other record ends the run of index records that follows the pending chunk.
				finish_chunk();
				if (op == Opcode::DataEnd || op == Opcode::Footer)
					break;
				if (op == Opcode::Chunk)
				{
					// The chunk's fixed fields only; its records stay on disk for now.
					pending.emplace();
					pending->pos = pos;
					pending->body_length = p.length;
					uint8_t head[256];
					// At most 256 bytes of the chunk body are read for its fixed fields. If they
					// do not fit, the parse fails and the chunk is opened later.
					const size_t n = static_cast<size_t>(std::min<uint64_t>(p.length, sizeof head));
					file_.read(pos + record_prefix_size, head, n);
					try
					{
						FieldReader r(head, n, "chunk");
						pending->start = r.u64();
						pending->end = r.u64();
						pending->uncompressed_size = r.u64();
						// The records' CRC is not needed to decide how the chunk is read; it is
						// checked when the chunk is read.
						r.u32();
						const std::string compression = r.string();
						const uint64_t records_size = r.u64();
						pending->indexable = records_size == p.length - r.position();
					}
					catch (const McapError&)
					{
						pending->indexable = false;
					}
				}
				else if (op == Opcode::Message)
				{
					// The fixed fields only: a lone camera image is not read to learn its time.
					uint8_t head[22];
					// The fixed fields of a message take 22 bytes: channel id (2), sequence (4),
					// log time (8) and publish time (8).
					if (p.length < sizeof head)
						fail("malformed message record at offset " + std::to_string(pos));
					file_.read(pos + record_prefix_size, head, sizeof head);
					FieldReader r(head, sizeof head, "MCAP");
					const Message m = parse_message_head(r);
					if (!channels_.count(m.channel_id))
						register_from_skipped();
					if (!channels_.count(m.channel_id))
						fail("message on unknown channel " + std::to_string(m.channel_id));
					// A lone message is a block of its own, starting and ending at its log time,
					// and is not a chunk.
					count(m.channel_id, m.log_time, pos, 0);
					blocks_.push_back(Block{m.log_time, m.log_time, pos, record_length, false, m.channel_id});
				}
				else if (op == Opcode::Schema || op == Opcode::Channel)
				{
					// Schema and channel records outside chunks are registered at once.
					body.resize(static_cast<size_t>(p.length));
					file_.read(pos + record_prefix_size, body.data(), body.size());
					FieldReader r(body.data(), body.size(), "MCAP");
					if (op == Opcode::Schema)
						register_schema(parse_schema(r));
					else
						register_channel(parse_channel(r));
				}
				pos += record_length;
			}
			// A chunk at the very end of a cut file may have lost some of its index records.
			if (pending)
				pending->indexable = false;
			finish_chunk();
			// This becomes the file's summary, since the statistics were dropped before the scan.
			scanned_ = counted;
			// The stable sort keeps tied entries in scan order.
			std::stable_sort(times.begin(), times.end());
			scanned_times_ = std::move(times);
		}

		// Statistics from the summary are used when present. Otherwise the scan's counts are used,
		// or, for an indexed file without statistics, the counts are computed once from
		// `message_times` and cached.
		MessageSummary IndexedReader::summary()
		{
			if (statistics_)
				return MessageSummary{statistics_->channel_message_counts, statistics_->message_count, statistics_->message_start_time,
					statistics_->message_end_time};
			if (!scanned_)
			{
				// An index without statistics: count from the message indexes.
				MessageSummary counted;
				for (const MessageTime& m : message_times())
				{
					counted.start = counted.total ? std::min(counted.start, m.log_time) : m.log_time;
					counted.end = counted.total ? std::max(counted.end, m.log_time) : m.log_time;
					++counted.total;
					++counted.counts[m.channel_id];
				}
				scanned_ = counted;
			}
			return *scanned_;
		}

		// The message index records lie in the `message_index_length` bytes right after the chunk
		// record; records of other kinds there are skipped. It fails on an unknown channel or an
		// entry list that is not a multiple of 16 bytes.
		template <typename OnEntry>
		void IndexedReader::for_each_index_entry(const Block& block, OnEntry on_entry)
		{
			// The message index records follow their chunk; each lists (log time, offset in the
			// chunk's records) per channel. Offsets order messages as the chunk does.
			const uint64_t at = block.offset + block.length;
			if (at > file_.size() || block.message_index_length > file_.size() - at)
				fail("message index of the chunk at offset " + std::to_string(block.offset) + " lies outside the file");
			Bytes region(static_cast<size_t>(block.message_index_length));
			file_.read(at, region.data(), region.size());
			FieldReader r(region.data(), region.size(), "message index");
			while (r.remaining() > 0)
			{
				const uint8_t opcode = r.u8();
				const uint64_t length = r.u64();
				FieldReader body(r.take(length), static_cast<size_t>(length), "message index");
				if (opcode != static_cast<uint8_t>(Opcode::MessageIndex))
					continue;
				const uint16_t channel = body.u16();
				if (!channels_.count(channel))
					fail("message index for unknown channel " + std::to_string(channel));
				const uint32_t bytes = body.u32();
				if (bytes % 16 != 0)
					fail("malformed message index record (entries are 16 bytes)");
				FieldReader entries(body.take(bytes), bytes, "message index");
				while (entries.remaining() > 0)
				{
					const uint64_t time = entries.u64();
					const uint64_t offset = entries.u64();
					on_entry(channel, time, offset);
				}
			}
		}

		// Appends one entry per message of the block: the single message of a lone record, the
		// entries of the chunk's message index, or, without an index, the messages found by
		// opening the chunk.
		void IndexedReader::collect_times(const Block& block, std::vector<TimeEntry>& out)
		{
			if (!block.chunk)
			{
				out.push_back(TimeEntry{block.start, block.offset, 0, block.channel});
				return;
			}
			if (block.message_index_length > 0)
			{
				for_each_index_entry(block, [&](uint16_t channel, uint64_t time, uint64_t offset) {
					// An index that disagrees with its chunk's own range is a fault.
					if (time < block.start || time > block.end || offset >= block.uncompressed_size)
						fail("message index of the chunk at offset " + std::to_string(block.offset) + " does not match the chunk");
					out.push_back(TimeEntry{time, block.offset, offset, channel});
				});
				return;
			}
			// No message index: the chunk itself is opened and walked.
			const Prefix p = read_prefix(file_, block.offset);
			// The record at the block's offset must be a chunk whose length matches the block.
			if (p.opcode != static_cast<uint8_t>(Opcode::Chunk) || record_prefix_size + p.length != block.length)
				fail("chunk index does not match the record at offset " + std::to_string(block.offset));
			Bytes body(static_cast<size_t>(p.length));
			Buffer decompressed;
			file_.read(block.offset + record_prefix_size, body.data(), body.size());
			FieldReader r(body.data(), body.size(), "MCAP");
			const ChunkHead chunk = parse_chunk_head(r);
			const auto [records, size] = open_chunk(chunk, decompressed);
			walk_chunk(records, size, [&](const Message& m, const uint8_t*, size_t, uint64_t index) {
				out.push_back(TimeEntry{m.log_time, block.offset, index, m.channel_id});
			});
		}

		// Every message's time and channel in reading order. It reuses the scan's list when the
		// file was scanned; otherwise it collects from every block and sorts, which reads the
		// message indexes or the chunks again on each call.
		std::vector<IndexedReader::MessageTime> IndexedReader::message_times()
		{
			std::vector<TimeEntry> entries;
			if (scanned_times_)
			{
				entries = *scanned_times_;
			}
			else
			{
				try
				{
					for (const Block& block : blocks_)
						collect_times(block, entries);
				}
				catch (const McapError& e)
				{
					const std::string what = e.what();
					if (what.rfind("MCAP file", 0) == 0)
						throw;
					fail(what);
				}
				std::stable_sort(entries.begin(), entries.end());
			}
			std::vector<MessageTime> times;
			times.reserve(entries.size());
			for (const TimeEntry& e : entries)
				times.push_back(MessageTime{e.log_time, e.channel_id});
			return times;
		}

		// Sets the start time and channel filter, returns to the first block and empties the heap,
		// the current view and the reusable buffers. Chunks read ahead are dropped, since they
		// were chosen for the old position and filter.
		void IndexedReader::restart(uint64_t start_time, std::optional<std::set<uint16_t>> channel_filter)
		{
			start_time_ = start_time;
			filter_ = std::move(channel_filter);
			next_block_ = 0;
			heap_ = {};
			current_ = Pending{};
			recent_.clear();
			drop_chunks_ahead();
		}

		// Chunks read ahead were allocated with the previous allocator and chosen under it, so
		// they are dropped.
		void IndexedReader::set_payload_allocator(PayloadAllocator allocator)
		{
			allocator_ = std::move(allocator);
			drop_chunks_ahead();
		}

		// Clearing `judged_ahead_` lets the blocks be judged again.
		void IndexedReader::drop_chunks_ahead()
		{
			// The workers write into the chunks' memory: they are stopped before it goes.
			if (workers_)
				workers_->cancel();
			ahead_.clear();
			judged_ahead_ = 0;
		}

		// Reads one block and pushes its wanted messages onto the heap. In order, it tries the
		// caller's memory for a chunk, the caller's memory for a large lone message, a mapping for
		// a large body, and then a reused or new buffer.
		void IndexedReader::load(size_t block_index)
		{
			const Block& block = blocks_[block_index];
			const Prefix p = read_prefix(file_, block.offset);
			if (record_prefix_size + p.length != block.length)
				fail("index does not match the record at offset " + std::to_string(block.offset));
			if (block.chunk && p.opcode != static_cast<uint8_t>(Opcode::Chunk))
				fail("chunk index points at a record that is not a chunk");
			const uint64_t body_offset = block.offset + record_prefix_size;
			const size_t body_size = static_cast<size_t>(p.length);
			if (allocator_)
			{
				if (block.chunk && load_into_own_memory(block_index))
					return;
				// A large lone message is read straight into its own memory.
				constexpr size_t head_size = 22;
				if (!block.chunk && body_size >= head_size + own_payload_threshold)
				{
					uint8_t head_bytes[head_size];
					file_.read(body_offset, head_bytes, head_size);
					FieldReader r(head_bytes, head_size, "MCAP");
					const Message head = parse_message_head(r);
					const size_t size = body_size - head_size;
					// An unwanted lone message is skipped without reading its payload.
					if (!wanted(head))
						return;
					if (auto data = allocator_(size))
					{
						file_.read(body_offset + head_size, data.get(), size);
						heap_.push(Pending{head.log_time, block.offset, 0, head.channel_id, data.get(), size, data, size, true});
						return;
					}
				}
			}
			std::shared_ptr<Loaded> loaded;
			const uint8_t* body = nullptr;
			if (body_size >= map_threshold)
			{
				// A large chunk or lone message (camera images) is read where it lies in the
				// file: no copy.
				loaded = std::make_shared<Loaded>();
				if (file_.map(body_offset, body_size, loaded->mapping))
				{
					body = loaded->mapping.data();
					loaded->record_size = body_size;
				}
			}
			if (!body)
			{
				// A recent buffer is reused only when nothing else holds it (its use count is 1,
				// from `recent_` alone) and its capacity lies between the body size and twice that
				// plus 64 KiB. For a body of 100000 bytes that is 100000 to 265536.
				for (auto& recent : recent_)
					if (recent.use_count() == 1 && recent->record_capacity >= body_size && recent->record_capacity <= 2 * body_size + 65536)
					{
						loaded = recent;
						loaded->decompressed.clear();
						break;
					}
				// This also covers a mapping that was tried and failed, which leaves a `Loaded`
				// without a buffer.
				if (!loaded || !loaded->record)
				{
					loaded = std::make_shared<Loaded>();
					loaded->record.reset(new uint8_t[body_size]);
					loaded->record_capacity = body_size;
					// At most three buffers are kept for reuse; the oldest goes first.
					if (recent_.size() == 3)
						recent_.erase(recent_.begin());
					recent_.push_back(loaded);
				}
				loaded->record_size = body_size;
				body = loaded->record.get();
			}
			bool crc_checked = false;
			// A mapped uncompressed chunk is CRC-checked here. For a compressed one `crc_checked`
			// stays false and is passed on to `open_chunk`.
			if (block.chunk && loaded->mapping.mapped())
			{
				FieldReader head_reader(body, body_size, "chunk");
				const ChunkHead head = parse_chunk_head(head_reader);
				if (head.compression.empty() && head.uncompressed_crc != 0)
				{
					if (crc32_update(0, head.records, static_cast<size_t>(head.records_size)) != head.uncompressed_crc)
						fail("chunk fails its CRC check");
					crc_checked = true;
				}
			}
			else if (block.chunk)
			{
				// An uncompressed chunk is read in slices and each slice's part of the records
				// CRC-checked at once, while it is still in cache.
				uint8_t* buffer = loaded->record.get();
				constexpr size_t slice = 256 * 1024;
				const size_t first = std::min(body_size, slice);
				file_.read(body_offset, buffer, first);
				// The chunk's fixed fields are parsed from the first slice, so they must lie
				// within it.
				FieldReader head_reader(buffer, body_size, "chunk");
				const ChunkHead head = parse_chunk_head(head_reader);
				const size_t records_begin = static_cast<size_t>(head.records - buffer);
				const size_t records_end = records_begin + static_cast<size_t>(head.records_size);
				const bool check = head.compression.empty() && head.uncompressed_crc != 0;
				uint32_t crc = 0;
				for (size_t at = 0; at < body_size; at += slice)
				{
					const size_t n = std::min(slice, body_size - at);
					if (at > 0)
						file_.read(body_offset + at, buffer + at, n);
					// The part of this slice that falls inside the records. With records starting
					// at byte 40, the first slice adds bytes 40 to 262144 to the CRC.
					const size_t lo = std::max(at, records_begin), hi = std::min(at + n, records_end);
					if (check && lo < hi)
						crc = crc32_update(crc, buffer + lo, hi - lo);
				}
				if (check && crc != head.uncompressed_crc)
					fail("chunk fails its CRC check");
				crc_checked = check;
			}
			else if (!loaded->mapping.mapped())
			{
				file_.read(body_offset, loaded->record.get(), body_size);
			}
			// Drops messages before the start time or off the filter. Each entry holds `loaded`,
			// so its buffer lives as long as any view of it.
			auto take = [&](const Message& m, const uint8_t* data, size_t size, uint64_t index) {
				if (m.log_time < start_time_ || (filter_ && !filter_->count(m.channel_id)))
					return;
				heap_.push(Pending{m.log_time, block.offset, index, m.channel_id, data, size, loaded, loaded->size(), false});
			};
			FieldReader r(body, body_size, "MCAP");
			if (block.chunk)
			{
				const ChunkHead chunk = parse_chunk_head(r);
				const auto [records, size] = open_chunk(chunk, loaded->decompressed, crc_checked);
				// Decompressed records no longer need the compressed bytes.
				if (!loaded->decompressed.empty())
					loaded->mapping.reset();
				walk_chunk(records, size, take);
			}
			else
			{
				const Message head = parse_message_head(r);
				const uint64_t n = r.remaining();
				take(head, r.take(n), static_cast<size_t>(n), 0);
			}
		}

		// True when at least half of the chunk's uncompressed bytes belong to wanted channels.
		// Each message is taken to span from its offset to the next message's offset, or to the
		// end for the last one. Offsets 0 (wanted), 400 (not) and 700 (wanted) in 1000 bytes give
		// 400 + 300 = 700, which is at least 500, so the chunk is wanted. A chunk without an
		// index, or with an index over 64 MiB, gives false.
		bool IndexedReader::mostly_wanted(const Block& block)
		{
			if (!filter_)
				return true;
			if (block.message_index_length == 0 || block.uncompressed_size == 0)
				return false;
			if (block.message_index_length > (uint64_t{64} << 20))
				return false;
			// Each message reaches to the next one's offset (the last to the end of the records).
			std::vector<std::pair<uint64_t, bool>> starts;
			try
			{
				for_each_index_entry(block, [&](uint16_t channel, uint64_t, uint64_t offset) {
					starts.emplace_back(offset, filter_->count(channel) > 0);
				});
			}
			catch (const McapError&)
			{
				// Reading the chunk itself reports what is wrong with it.
				return false;
			}
			std::sort(starts.begin(), starts.end());
			uint64_t wanted_bytes = 0;
			for (size_t i = 0; i < starts.size(); ++i)
			{
				const uint64_t end = i + 1 < starts.size() ? starts[i + 1].first : block.uncompressed_size;
				if (starts[i].second && end > starts[i].first)
					wanted_bytes += end - starts[i].first;
			}
			return wanted_bytes >= block.uncompressed_size / 2;
		}

		// Only chunks of real content, no larger than `max_chunk_size` once decompressed and
		// mostly wanted, go into the caller's memory.
		bool IndexedReader::wants_own_memory(const Block& block)
		{
			return allocator_ && block.chunk && block.length > record_prefix_size && block.uncompressed_size <= max_chunk_size &&
				mostly_wanted(block);
		}

		// At least one byte is asked for, even for an empty chunk. Null memory means the allocator
		// declined.
		IndexedReader::OwnChunk IndexedReader::allocate_own_chunk(size_t block_index)
		{
			OwnChunk chunk;
			chunk.block = block_index;
			chunk.size = static_cast<size_t>(blocks_[block_index].uncompressed_size);
			chunk.memory = allocator_(std::max<size_t>(chunk.size, 1));
			return chunk;
		}

		// Creates the worker pool on first use with at most `max_workers` threads and one fewer
		// than the usable cores; with no workers nothing is read ahead. It hands chunks after
		// `block_index` to workers, within `ahead_window` blocks and at most one more chunk than
		// there are workers. With 4 cores and enough `max_workers`, 3 workers fill up to 4 chunks.
		void IndexedReader::read_chunks_ahead(size_t block_index)
		{
			if (!workers_)
			{
				// The reader's own thread keeps one of the cores this process may run on.
				const size_t cores = usable_cores();
				workers_ = std::make_unique<WorkerPool>(std::min<size_t>(max_workers, cores > 1 ? cores - 1 : 0));
			}
			if (workers_->size() == 0)
				return;
			// Each block is judged once; the window keeps a bag whose chunks are mostly not
			// wanted from being searched to its end.
			size_t i = std::max(block_index + 1, judged_ahead_);
			const size_t window_end = std::min(blocks_.size(), block_index + 1 + ahead_window);
			for (; i < window_end && ahead_.size() < workers_->size() + 1; ++i)
			{
				const Block& block = blocks_[i];
				// Chunks that end before the start time, or that do not qualify for the caller's
				// memory, are left to `load`.
				if (block.end < start_time_ || !wants_own_memory(block))
					continue;
				OwnChunk chunk = allocate_own_chunk(i);
				if (!chunk.memory)
					continue;
				// The memory stays with `ahead_`, which is not let go of while a worker fills it.
				chunk.filled = workers_->submit([this, copy = block, memory = chunk.memory.get(), size = chunk.size] {
					return fill_own_memory(copy, memory, size);
				});
				ahead_.push_back(std::move(chunk));
			}
			judged_ahead_ = i;
		}

		// Returns false to leave the block to `load`'s ordinary path. Chunks read ahead for
		// earlier blocks are waited for before they are discarded, so that no worker writes into
		// freed memory.
		bool IndexedReader::load_into_own_memory(size_t block_index)
		{
			while (!ahead_.empty() && ahead_.front().block < block_index)
			{
				if (ahead_.front().filled.valid())
					ahead_.front().filled.wait();
				ahead_.pop_front();
			}
			OwnChunk chunk;
			try
			{
				if (!ahead_.empty() && ahead_.front().block == block_index)
				{
					chunk = std::move(ahead_.front());
					ahead_.pop_front();
				}
				else if (block_index >= judged_ahead_ && wants_own_memory(blocks_[block_index]))
				{
					chunk = allocate_own_chunk(block_index);
				}
				// The next chunks are read on worker threads while this one is walked.
				read_chunks_ahead(block_index);
				if (!chunk.memory)
					return false;
				// A worker's exception (a fault in the file) is rethrown here, as if read now.
				if (!(chunk.filled.valid() ? chunk.filled.get() : fill_own_memory(blocks_[block_index], chunk.memory.get(), chunk.size)))
					return false;
				const uint64_t block_offset = blocks_[block_index].offset;
				walk_chunk(chunk.memory.get(), chunk.size, [&](const Message& m, const uint8_t* data, size_t n, uint64_t index) {
					if (wanted(m))
						heap_.push(Pending{m.log_time, block_offset, index, m.channel_id, data, n, chunk.memory, chunk.size, true});
				});
				return true;
			}
			catch (...)
			{
				// Reading ends here: nothing is kept for the chunks beyond it, and no worker is
				// left writing into this one's memory.
				drop_chunks_ahead();
				throw;
			}
		}

		// Runs on worker threads as well as the reader's own. It fills `memory` with the chunk's
		// decompressed records, which must be exactly `size` bytes. It returns false for anything
		// it does not handle, and fails only on a CRC mismatch or an error while reading or
		// decompressing.
		bool IndexedReader::fill_own_memory(const Block& block, uint8_t* memory, size_t size) const
		{
			const uint64_t body_offset = block.offset + record_prefix_size;
			const size_t body_size = static_cast<size_t>(block.length - record_prefix_size);
			// The fixed fields first; anything unusual is left to the ordinary path, which
			// reports it.
			uint8_t head_bytes[64];
			const size_t head_read = std::min(body_size, sizeof head_bytes);
			file_.read(body_offset, head_bytes, head_read);
			ChunkHead head;
			size_t records_at = 0;
			try
			{
				FieldReader r(head_bytes, head_read, "chunk");
				head.message_start_time = r.u64();
				head.message_end_time = r.u64();
				head.uncompressed_size = r.u64();
				head.uncompressed_crc = r.u32();
				head.compression = r.string();
				head.records_size = r.u64();
				records_at = r.position();
			}
			catch (const McapError&)
			{
				return false;
			}
			const bool plain = head.compression.empty();
			// The records must fit in the body, match the expected size, equal their stored size
			// when uncompressed, and use zstd or lz4 otherwise.
			if (head.records_size > body_size - records_at || head.uncompressed_size != size ||
				(plain && head.uncompressed_size != head.records_size) || (!plain && head.compression != "zstd" && head.compression != "lz4"))
				return false;
			const size_t records_size = static_cast<size_t>(head.records_size);
			const uint64_t records_offset = body_offset + records_at;
			if (plain)
			{
				// Read in slices, each CRC-checked at once while it is still in cache.
				constexpr size_t slice = 256 * 1024;
				uint32_t crc = 0;
				for (size_t done = 0; done < size; done += slice)
				{
					const size_t n = std::min(slice, size - done);
					file_.read(records_offset + done, memory + done, n);
					if (head.uncompressed_crc != 0)
						crc = crc32_update(crc, memory + done, n);
				}
				if (head.uncompressed_crc != 0 && crc != head.uncompressed_crc)
					fail("chunk fails its CRC check");
				return true;
			}
			// The compressed bytes where they lie in the file when large, else read.
			Mapping mapping;
			std::unique_ptr<uint8_t[]> compressed;
			if (records_size >= map_threshold && file_.map(records_offset, records_size, mapping))
				head.records = mapping.data();
			else
			{
				compressed.reset(new uint8_t[std::max<size_t>(records_size, 1)]);
				file_.read(records_offset, compressed.get(), records_size);
				head.records = compressed.get();
			}
			decompress_chunk_into(head, memory);
			return true;
		}

		// Loads blocks while none is pending or the next block starts at or before the heap's top.
		// With the top at time 50, a block starting at 40 is loaded and one starting at 60 stops
		// the loop, since blocks are sorted by start time. Blocks ending before the start time are
		// skipped.
		bool IndexedReader::has_next()
		{
			// The last view is done with; its buffer can go before the next one is read.
			current_.owner.reset();
			try
			{
				while (next_block_ < blocks_.size() && (heap_.empty() || blocks_[next_block_].start <= heap_.top().log_time))
				{
					const size_t index = next_block_++;
					if (blocks_[index].end < start_time_)
						continue;
					load(index);
				}
			}
			catch (const McapError& e)
			{
				const std::string what = e.what();
				if (what.rfind("MCAP file", 0) == 0)
					throw;
				fail(what);
			}
			return !heap_.empty();
		}

		// `current_` keeps the popped entry's buffer alive until the next `has_next`. The view
		// carries the owner too, so a caller may keep the payload longer.
		IndexedReader::MessageView IndexedReader::next()
		{
			if (!has_next())
				fail("no more messages");
			current_ = heap_.top();
			heap_.pop();
			return MessageView{current_.channel_id, current_.log_time, current_.data, current_.size, current_.owner, current_.buffer_size,
				current_.own_buffer};
		}
	}
}
