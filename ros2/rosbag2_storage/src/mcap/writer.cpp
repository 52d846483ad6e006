/*
 * Writes an MCAP file: the constructor emits the magic and header, then schemas, channels,
 * messages and metadata follow as records, chunked in memory unless no_chunking, and close() adds
 * the last chunk, DataEnd, the optional summary and the footer. All state sits in Impl behind one
 * mutex, which the public methods other than the constructor take. Held-back messages reach the
 * file within `hold_limit`, through the next message or a lazily started flusher thread. Each
 * successful fflush snapshots offset, CRC, statistics and index counts in `durable`; a failed
 * write truncates the file to that snapshot and marks the writer broken, so close() can still try
 * to finish it.
 */
#include "rosbag2_storage/mcap/writer.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <stdio_ext.h>
#include <unistd.h>

#include "io.hpp"

#include <rcutils/logging.h>

namespace rosbag2_storage
{
	namespace mcap
	{
		namespace
		{
			/// Appends little-endian fields to a buffer.
			struct Out
			{
				Bytes& b;
				void u8(uint8_t v) { b.push_back(v); }
				void u16(uint16_t v) { raw(&v, 2); }
				void u32(uint32_t v) { raw(&v, 4); }
				void u64(uint64_t v) { raw(&v, 8); }
				void raw(const void* p, size_t n)
				{
					const auto* c = static_cast<const uint8_t*>(p);
					b.insert(b.end(), c, c + n);
				}
				void string(const std::string& s)
				{
					// A string is a u32 byte count and then the bytes, with no terminator: "abc"
					// becomes 03 00 00 00 'a' 'b' 'c'.
					u32(static_cast<uint32_t>(s.size()));
					raw(s.data(), s.size());
				}
				void string_map(const KeyValueMap& map)
				{
					// The pairs go to a side buffer first because the prefix is the map's byte
					// length, not its entry count: {"a": "b"} encodes to 10 inner bytes, so 0A 00
					// 00 00 and then those 10.
					Bytes inner;
					Out o{inner};
					for (const auto& [k, v] : map)
					{
						o.string(k);
						o.string(v);
					}
					u32(static_cast<uint32_t>(inner.size()));
					raw(inner.data(), inner.size());
				}
				void u16_u64_map(const std::map<uint16_t, uint64_t>& map)
				{
					// Each entry is a u16 key and a u64 value, 10 bytes, so the byte length is
					// known up front: three entries give 30.
					u32(static_cast<uint32_t>(map.size() * 10));
					for (const auto& [k, v] : map)
					{
						u16(k);
						u64(v);
					}
				}
				/// Starts a record; returns where its length goes.
				size_t begin(Opcode op)
				{
					u8(static_cast<uint8_t>(op));
					const size_t at = b.size();
					u64(0);
					return at;
				}
				void end(size_t at)
				{
					// The length counts what follows its own 8-byte field: with `at` = 1 and the
					// buffer now 30 bytes long, the body is 30 - 1 - 8 = 21 bytes.
					const uint64_t length = b.size() - at - 8;
					memcpy(b.data() + at, &length, 8);
				}
			};

			void encode_schema(Bytes& b, const Schema& s)
			{
				Out o{b};
				const size_t at = o.begin(Opcode::Schema);
				o.u16(s.id);
				o.string(s.name);
				o.string(s.encoding);
				o.u32(static_cast<uint32_t>(s.data.size()));
				o.raw(s.data.data(), s.data.size());
				o.end(at);
			}

			void encode_channel(Bytes& b, const Channel& c)
			{
				Out o{b};
				const size_t at = o.begin(Opcode::Channel);
				o.u16(c.id);
				o.u16(c.schema_id);
				o.string(c.topic);
				o.string(c.message_encoding);
				o.string_map(c.metadata);
				o.end(at);
			}
		}

		struct Writer::Impl
		{
			std::string path;
			WriterOptions options;
			std::FILE* file = nullptr;
			// Bytes handed to fwrite so far, so it is the file position of the next record even
			// while stdio still buffers them.
			uint64_t offset = 0;
			// Running CRC over every data-section byte from the opening magic on; finish writes it
			// into DataEnd.
			uint32_t data_crc = 0;
			std::vector<Schema> schemas;
			std::vector<Channel> channels;
			Statistics stats;
			std::vector<ChunkIndex> chunk_indexes;
			std::vector<MetadataIndex> metadata_indexes;
			// The chunk being filled: its records, time range and per-channel index.
			Bytes chunk;
			uint64_t chunk_start = 0, chunk_end = 0;
			bool chunk_has_messages = false;
			std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunk_message_index;
			// Staging buffer for one record when no_chunking; flush_sink empties it into the file
			// at once.
			Bytes scratch;

			// Messages held back (in the open chunk, or in the stdio buffer without chunking)
			// reach the file by `due`, a second after the first of them, written by the flusher
			// thread when no later write does it first: a recorder killed after its stream went
			// quiet keeps the last messages. A message that comes a second or more after the
			// one before (a slow stream) is written out at once. Every member is guarded by `mutex`.
			using Clock = std::chrono::steady_clock;
			static constexpr std::chrono::seconds hold_limit{1};
			// Starting at construction, so a first message that comes a second or more after the
			// writer was made counts as slow.
			Clock::time_point last_message = Clock::now();
			mutable std::mutex mutex;
			std::condition_variable wake;
			std::thread flusher;
			bool stopping = false;
			std::optional<Clock::time_point> due;
			/// A failure of the flusher's write, thrown by the next call that writes.
			std::exception_ptr flush_error;
			// What the file holds for sure: everything up to its last successful flush, which
			// always ends a record. A failed write (a full disk) takes the file back to it.
			struct Durable
			{
				uint64_t offset = 0;
				uint32_t data_crc = 0;
				Statistics stats;
				size_t chunks = 0;
				size_t metadata = 0;
			} durable;
			// Set by fail_write: write_message then refuses every message, while close still
			// retries finish.
			bool broken = false;

			[[noreturn]] void fail(const std::string& what) const
			{
				throw McapError("MCAP file '" + path + "': " + what);
			}

			/// Takes the file back to its last flush, so that it ends with a whole record and
			/// what follows (the summary, when there is room for it) can still be written.
			[[noreturn]] void fail_write(int error)
			{
				// Counted before `stats` goes back to the snapshot: 120 messages counted and 100
				// durable gives 20 lost.
				const uint64_t lost = stats.message_count - durable.stats.message_count;
				// Drops what stdio still buffers, so no later flush appends those bytes after the
				// truncation.
				__fpurge(file);
				const bool back = ::ftruncate(fileno(file), static_cast<off_t>(durable.offset)) == 0 &&
					fseeko(file, static_cast<off_t>(durable.offset), SEEK_SET) == 0;
				// Clears the error flag so the stream can still take the summary.
				clearerr(file);
				offset = durable.offset;
				data_crc = durable.data_crc;
				stats = durable.stats;
				// Index entries added after the last flush point at bytes that are gone, so they
				// are cut back to the snapshot's counts.
				chunk_indexes.resize(durable.chunks);
				metadata_indexes.resize(durable.metadata);
				chunk.clear();
				chunk_message_index.clear();
				chunk_has_messages = false;
				scratch.clear();
				broken = true;
				fail(std::string("write failed: ") + strerror(error) + "; " + std::to_string(lost) + " message(s) not yet in the file are lost" +
					(back ? ", the file keeps the " + std::to_string(stats.message_count) + " written before" : ""));
			}

			void emit(const void* data, size_t size, bool data_section = true)
			{
				if (size && std::fwrite(data, 1, size, file) != size)
					fail_write(errno);
				// Only data-section bytes enter data_crc; DataEnd, the summary, the footer and the
				// closing magic pass false.
				if (data_section)
					data_crc = crc32_update(data_crc, data, size);
				offset += size;
			}
			void emit(const Bytes& b, bool data_section = true) { emit(b.data(), b.size(), data_section); }

			/// A record goes into the open chunk, or straight to the file without chunking.
			Bytes& sink() { return options.no_chunking ? scratch : chunk; }
			void flush_sink()
			{
				if (options.no_chunking)
				{
					emit(scratch);
					scratch.clear();
				}
			}

			void flush_chunk()
			{
				if (options.no_chunking || chunk.empty())
					return;
				// An empty name means the records are stored uncompressed, as they are.
				const std::string compression = options.compression == Compression::Zstd ? "zstd"
					: options.compression == Compression::Lz4                             ? "lz4"
																						  : "";
				// The CRC is taken over the uncompressed records.
				const uint32_t crc = crc32_update(0, chunk.data(), chunk.size());
				Bytes compressed;
				const bool compress_it = !compression.empty();
				if (compress_it)
					compressed = compress(compression, chunk.data(), chunk.size());
				const Bytes& records = compress_it ? compressed : chunk;

				ChunkIndex index;
				// A chunk holding only schemas or channels has no message times and records 0 for
				// both.
				index.message_start_time = chunk_has_messages ? chunk_start : 0;
				index.message_end_time = chunk_has_messages ? chunk_end : 0;
				index.chunk_start_offset = offset;
				index.compression = compression;
				index.compressed_size = records.size();
				index.uncompressed_size = chunk.size();

				Bytes head;
				Out o{head};
				const size_t at = o.begin(Opcode::Chunk);
				o.u64(index.message_start_time);
				o.u64(index.message_end_time);
				o.u64(chunk.size());
				o.u32(crc);
				o.string(compression);
				o.u64(records.size());
				// Worked out by hand because the records are emitted on their own rather than
				// copied into `head`: with "zstd", head is 53 bytes, so 53 - 1 - 8 = 44 plus, say,
				// 1000 record bytes gives 1044.
				const uint64_t length = head.size() - at - 8 + records.size();
				memcpy(head.data() + at, &length, 8);
				emit(head);
				emit(records);
				// Covers the chunk record only, not the message indexes that follow it.
				index.chunk_length = offset - index.chunk_start_offset;

				const uint64_t indexes_start = offset;
				// One MessageIndex per channel with messages in this chunk, in ascending channel
				// id as the map orders them; each entry pairs a log time with where the message
				// starts in the uncompressed chunk.
				for (const auto& [channel, entries] : chunk_message_index)
				{
					Bytes mi;
					Out m{mi};
					const size_t mat = m.begin(Opcode::MessageIndex);
					m.u16(channel);
					// Each entry is 16 bytes, time and offset, so three messages give a 48-byte
					// array.
					m.u32(static_cast<uint32_t>(entries.size() * 16));
					for (const auto& [time, pos] : entries)
					{
						m.u64(time);
						m.u64(pos);
					}
					m.end(mat);
					// Taken before the emit, so it is where this index record starts.
					index.message_index_offsets[channel] = offset;
					emit(mi);
				}
				index.message_index_length = offset - indexes_start;
				chunk_indexes.push_back(std::move(index));
				++stats.chunk_count;
				chunk.clear();
				chunk_message_index.clear();
				chunk_has_messages = false;
				// Every chunk ends with a flush, which also moves the durable snapshot past it.
				flush_file();
			}

			// What reached the file so far survives a kill of the process: a file without its
			// summary reads as the whole records before the cut.
			void flush_file()
			{
				if (std::fflush(file) != 0)
					fail_write(errno);
				// Nothing is held back now, so the flusher waits again without a deadline.
				due.reset();
				durable = Durable{offset, data_crc, stats, chunk_indexes.size(), metadata_indexes.size()};
			}

			void flush_held_back()
			{
				// Without chunking the records are already in stdio and only need fflush; with
				// chunking the open chunk is written, which flushes too.
				if (options.no_chunking)
					flush_file();
				else
					flush_chunk();
			}

			/// A message is held back: it reaches the file within `hold_limit`.
			void hold_message()
			{
				// Only the first held message sets the deadline, so the limit counts from the
				// oldest one waiting; once stopping, no flusher is started.
				if (due || stopping)
					return;
				due = Clock::now() + hold_limit;
				if (!flusher.joinable())
					flusher = std::thread([this] { run_flusher(); });
				wake.notify_all();
			}

			void run_flusher()
			{
				std::unique_lock<std::mutex> lock(mutex);
				while (!stopping)
				{
					// Waits with no deadline until one is set, then until it passes; an early or
					// spurious wakeup just runs the loop again and rechecks.
					if (!due)
						wake.wait(lock);
					else if (Clock::now() < *due)
						wake.wait_until(lock, *due);
					else
					{
						try
						{
							// Runs with `mutex` held, so no other call touches the file meanwhile.
							flush_held_back();
						}
						catch (const std::exception& e)
						{
							flush_error = std::current_exception();
							// Clearing the deadline keeps the flusher from retrying the failed
							// flush on every pass.
							due.reset();
							// Said now: after a quiet stream's last message no write may come
							// for a long while to pass the error on.
							rcutils_log("rosbag2_storage", RCUTILS_LOG_SEVERITY_ERROR, "%s", e.what());
						}
						catch (...)
						{
							flush_error = std::current_exception();
							due.reset();
						}
					}
				}
			}

			/// Ends the flusher thread; `lock` holds `mutex` and is released while waiting for it.
			void stop_flusher(std::unique_lock<std::mutex>& lock)
			{
				stopping = true;
				wake.notify_all();
				// Moved out so a second call finds nothing to join.
				std::thread thread = std::move(flusher);
				if (!thread.joinable())
					return;
				// Released while joining because the flusher needs `mutex` to see `stopping` and
				// leave its wait.
				lock.unlock();
				thread.join();
				lock.lock();
			}

			void throw_flush_error()
			{
				// The stored error is cleared as it is taken, so it is thrown once.
				if (auto error = std::exchange(flush_error, nullptr))
					std::rethrow_exception(error);
			}

			void finish()
			{
				throw_flush_error();
				// The open chunk goes first so its index is in chunk_indexes and its bytes in
				// data_crc before DataEnd is written.
				flush_chunk();
				Bytes b;
				Out o{b};
				const size_t at = o.begin(Opcode::DataEnd);
				o.u32(data_crc);
				o.end(at);
				emit(b, false);

				uint64_t summary_start = 0, summary_offset_start = 0;
				uint32_t summary_crc = 0;
				// With no_summary both summary positions stay 0 and the footer CRC is 0.
				if (!options.no_summary)
				{
					summary_start = offset;
					std::vector<SummaryOffset> offsets;
					// Each non-empty group is emitted and remembered with its opcode, start and
					// byte length for a SummaryOffset record; an empty group gets none.
					auto group = [&](Opcode op, const Bytes& records) {
						if (records.empty())
							return;
						offsets.push_back(SummaryOffset{static_cast<uint8_t>(op), offset, records.size()});
						summary_crc = crc32_update(summary_crc, records.data(), records.size());
						emit(records, false);
					};
					Bytes group_bytes;
					for (const auto& s : schemas)
						encode_schema(group_bytes, s);
					group(Opcode::Schema, group_bytes);
					group_bytes.clear();
					for (const auto& c : channels)
						encode_channel(group_bytes, c);
					group(Opcode::Channel, group_bytes);
					group_bytes.clear();
					{
						Out s{group_bytes};
						const size_t sat = s.begin(Opcode::Statistics);
						s.u64(stats.message_count);
						s.u16(static_cast<uint16_t>(schemas.size()));
						s.u32(static_cast<uint32_t>(channels.size()));
						s.u32(0);
						s.u32(static_cast<uint32_t>(metadata_indexes.size()));
						s.u32(stats.chunk_count);
						s.u64(stats.message_start_time);
						s.u64(stats.message_end_time);
						s.u16_u64_map(stats.channel_message_counts);
						s.end(sat);
					}
					group(Opcode::Statistics, group_bytes);
					group_bytes.clear();
					for (const auto& c : chunk_indexes)
					{
						Out s{group_bytes};
						const size_t cat = s.begin(Opcode::ChunkIndex);
						s.u64(c.message_start_time);
						s.u64(c.message_end_time);
						s.u64(c.chunk_start_offset);
						s.u64(c.chunk_length);
						s.u16_u64_map(c.message_index_offsets);
						s.u64(c.message_index_length);
						s.string(c.compression);
						s.u64(c.compressed_size);
						s.u64(c.uncompressed_size);
						s.end(cat);
					}
					group(Opcode::ChunkIndex, group_bytes);
					group_bytes.clear();
					for (const auto& m : metadata_indexes)
					{
						Out s{group_bytes};
						const size_t mat = s.begin(Opcode::MetadataIndex);
						s.u64(m.offset);
						s.u64(m.length);
						s.string(m.name);
						s.end(mat);
					}
					group(Opcode::MetadataIndex, group_bytes);
					// The SummaryOffset records come after the groups and are not listed among
					// them.
					summary_offset_start = offset;
					Bytes so;
					for (const auto& g : offsets)
					{
						Out s{so};
						const size_t sat = s.begin(Opcode::SummaryOffset);
						s.u8(g.group_opcode);
						s.u64(g.group_start);
						s.u64(g.group_length);
						s.end(sat);
					}
					summary_crc = crc32_update(summary_crc, so.data(), so.size());
					emit(so, false);
				}
				Bytes footer;
				Out f{footer};
				f.u8(static_cast<uint8_t>(Opcode::Footer));
				// The footer body is two u64 positions and a u32 CRC: 8 + 8 + 4 = 20.
				f.u64(20);
				f.u64(summary_start);
				f.u64(summary_offset_start);
				// The CRC covers the summary and the footer up to its own field.
				if (!options.no_summary)
					summary_crc = crc32_update(summary_crc, footer.data(), footer.size());
				f.u32(summary_crc);
				emit(footer, false);
				emit(magic, sizeof magic, false);
				flush_file();
			}
		};

		Writer::Writer(const std::string& path, const WriterOptions& options) : impl_(std::make_unique<Impl>())
		{
			impl_->path = path;
			impl_->options = options;
			impl_->file = std::fopen(path.c_str(), "wb");
			if (!impl_->file)
				impl_->fail(std::string("cannot create: ") + strerror(errno));
			// A fully buffered 1 MiB stream: records gather in stdio until a flush, which the
			// hold_limit logic bounds in time.
			std::setvbuf(impl_->file, nullptr, _IOFBF, 1 << 20);
			impl_->emit(magic, sizeof magic);
			Bytes b;
			Out o{b};
			const size_t at = o.begin(Opcode::Header);
			o.string(options.profile);
			o.string(options.library);
			o.end(at);
			impl_->emit(b);
			// Flushed at once, so even an empty recording leaves a file with magic and header, and
			// the durable snapshot starts after them.
			impl_->flush_file();
		}

		// Errors from closing are swallowed here; calling close() first reports them.
		Writer::~Writer()
		{
			try
			{
				close();
			}
			catch (...)
			{
			}
		}

		uint16_t Writer::add_schema(const std::string& name, const std::string& encoding, const std::string& data)
		{
			std::lock_guard<std::mutex> lock(impl_->mutex);
			Schema s;
			// Ids run 1, 2, 3 in order of addition.
			s.id = static_cast<uint16_t>(impl_->schemas.size() + 1);
			s.name = name;
			s.encoding = encoding;
			s.data.assign(data.begin(), data.end());
			// If this write throws, the schema is not kept and its id stays free; with chunking
			// the record waits in the open chunk.
			encode_schema(impl_->sink(), s);
			impl_->flush_sink();
			impl_->schemas.push_back(std::move(s));
			return impl_->schemas.back().id;
		}

		uint16_t Writer::add_channel(const std::string& topic, const std::string& message_encoding, uint16_t schema_id,
			const KeyValueMap& metadata)
		{
			std::lock_guard<std::mutex> lock(impl_->mutex);
			Channel c;
			c.id = static_cast<uint16_t>(impl_->channels.size() + 1);
			c.schema_id = schema_id;
			c.topic = topic;
			c.message_encoding = message_encoding;
			c.metadata = metadata;
			encode_channel(impl_->sink(), c);
			impl_->flush_sink();
			impl_->channels.push_back(std::move(c));
			return impl_->channels.back().id;
		}

		void Writer::write_message(uint16_t channel_id, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
			const uint8_t* data, size_t size)
		{
			Impl& w = *impl_;
			std::lock_guard<std::mutex> lock(w.mutex);
			if (!w.file)
				w.fail("writer is closed");
			w.throw_flush_error();
			if (w.broken)
				w.fail("a write failed before: nothing more is written");
			Bytes& out = w.sink();
			if (!w.options.no_chunking)
			{
				// out.size() before the append is where this message record starts inside the
				// uncompressed chunk.
				w.chunk_message_index[channel_id].emplace_back(log_time, out.size());
				// The first message sets both bounds and later ones widen them, so out-of-order
				// log times are still covered.
				w.chunk_start = w.chunk_has_messages ? std::min(w.chunk_start, log_time) : log_time;
				w.chunk_end = w.chunk_has_messages ? std::max(w.chunk_end, log_time) : log_time;
				w.chunk_has_messages = true;
			}
			Out o{out};
			o.u8(static_cast<uint8_t>(Opcode::Message));
			// Body length is channel id 2 + sequence 4 + log time 8 + publish time 8 + payload: a
			// 100-byte payload gives 122.
			o.u64(2 + 4 + 8 + 8 + size);
			o.u16(channel_id);
			o.u32(sequence);
			o.u64(log_time);
			o.u64(publish_time);
			o.raw(data, size);
			w.flush_sink();
			Statistics& s = w.stats;
			s.message_start_time = s.message_count ? std::min(s.message_start_time, log_time) : log_time;
			s.message_end_time = s.message_count ? std::max(s.message_end_time, log_time) : log_time;
			++s.message_count;
			++s.channel_message_counts[channel_id];
			const auto now = Impl::Clock::now();
			// exchange stores this message's time and yields the previous one: a message 1.5 s
			// after the last is slow and written at once.
			const bool slow = now - std::exchange(w.last_message, now) >= Impl::hold_limit;
			// Written out when the chunk reached chunk_size, the stream is slow, or the deadline
			// has already passed before the flusher acted; otherwise held for the flusher.
			if ((!w.options.no_chunking && w.chunk.size() >= w.options.chunk_size) || slow || (w.due && now >= *w.due))
				w.flush_held_back();
			else
				w.hold_message();
		}

		uint64_t Writer::size() const
		{
			std::lock_guard<std::mutex> lock(impl_->mutex);
			// Adds the open chunk uncompressed to the bytes emitted, so it differs from the final
			// size by compression and the summary.
			return impl_->offset + impl_->chunk.size();
		}

		uint64_t Writer::messages_in_file(uint16_t channel_id) const
		{
			std::lock_guard<std::mutex> lock(impl_->mutex);
			// Reads the durable snapshot, so messages still held back, or lost to a failed write,
			// are not counted.
			const auto& counts = impl_->durable.stats.channel_message_counts;
			const auto count = counts.find(channel_id);
			return count == counts.end() ? 0 : count->second;
		}

		void Writer::add_metadata(const std::string& name, const KeyValueMap& metadata)
		{
			Impl& w = *impl_;
			std::lock_guard<std::mutex> lock(w.mutex);
			w.throw_flush_error();
			// The open chunk is written first so a Metadata record sits between chunks; the record
			// itself becomes durable only with the next flush.
			w.flush_chunk();
			Bytes b;
			Out o{b};
			const size_t at = o.begin(Opcode::Metadata);
			o.string(name);
			o.string_map(metadata);
			o.end(at);
			w.metadata_indexes.push_back(MetadataIndex{w.offset, b.size(), name});
			w.emit(b);
		}

		void Writer::close()
		{
			Impl& w = *impl_;
			std::unique_lock<std::mutex> lock(w.mutex);
			if (!w.file)
				return;
			// Stopped first so the flusher cannot write between the end records; the lock is
			// dropped while joining.
			w.stop_flusher(lock);
			// Another thread's close may have finished the file meanwhile.
			if (!w.file)
				return;
			// Kept locally so the stream can still be closed after w.file is cleared.
			std::FILE* file = w.file;
			try
			{
				w.finish();
			}
			catch (...)
			{
				// The records that did not fit were taken back: the summary may fit now, and
				// the file then reads as complete. The loss is reported all the same.
				const auto failure = std::current_exception();
				// Only a write failure has taken the file back, so only then is finish tried
				// again.
				if (w.broken)
				{
					try
					{
						w.finish();
					}
					catch (...)
					{
					}
				}
				// The stream is closed and w.file cleared on any failure, so a later close or the
				// destructor returns at once.
				std::fclose(file);
				w.file = nullptr;
				std::rethrow_exception(failure);
			}
			// Cleared before fclose, so a failing fclose still leaves the writer closed.
			w.file = nullptr;
			if (std::fclose(file) != 0)
				w.fail(std::string("close failed: ") + strerror(errno));
		}
	}
}
