#pragma once

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "io.hpp"
#include "worker_pool.hpp"

#include "rosbag2_storage/payload_allocator.hpp"

namespace rosbag2_storage
{
	namespace mcap
	{
		/// Message counts and time range of a file, per channel.
		struct MessageSummary
		{
			std::map<uint16_t, uint64_t> counts;
			uint64_t total = 0;
			uint64_t start = 0;
			uint64_t end = 0;
		};

		/// Random-access reading of one MCAP file for the bag storage: schemas and channels
		/// up front (from the summary, or from one pass over the data section when the file
		/// has no chunk indexes), then messages in log time order (file order on ties) through
		/// a cursor that holds only the chunks whose time ranges overlap the current position.
		class IndexedReader
		{
		public:
			explicit IndexedReader(const std::string& path);

			const std::map<uint16_t, Schema>& schemas() const { return schemas_; }
			const std::map<uint16_t, Channel>& channels() const { return channels_; }
			const std::string& path() const { return file_.path(); }
			uint64_t file_size() const { return file_.size(); }
			/// From the summary's statistics when present, otherwise counted from the indexes.
			MessageSummary summary();

			/// True when the file ends before its footer (a recorder that was stopped hard):
			/// the messages of every complete record before the cut are read.
			bool truncated() const { return truncated_; }

			struct MessageTime
			{
				uint64_t log_time;
				uint16_t channel_id;
			};
			/// Every message's log time and channel in reading order, without reading payloads:
			/// from the message indexes after each chunk (a chunk without them is opened), or
			/// as collected by the scan of a file without a usable summary. Leaves the cursor
			/// where it is; the channel filter and start time are not applied.
			std::vector<MessageTime> message_times();

			/// Restarts the cursor at the first message with log time >= start_time, on the
			/// given channels only (all when none given).
			void restart(uint64_t start_time, std::optional<std::set<uint16_t>> channel_filter);

			/// Chunks whose messages to be read make up at least half of them are then read into
			/// memory from `allocator` (one allocation per chunk, shared by its messages), as are
			/// lone messages of at least `own_payload_threshold` bytes, instead of the reader's
			/// reused buffers; messages elsewhere are copies. CRC checks are unchanged. An empty
			/// allocator restores the default. Takes effect from the next chunk read. With an
			/// allocator, the next few such chunks are read on worker threads while the current
			/// one's messages are taken; the allocator itself is called on the reader's thread.
			void set_payload_allocator(PayloadAllocator allocator);
			static constexpr size_t own_payload_threshold = 64 * 1024;

			struct MessageView
			{
				uint16_t channel_id;
				uint64_t log_time;
				const uint8_t* data;
				size_t size;
				/// Keeps `data` alive; holds `buffer_size` bytes in all.
				std::shared_ptr<const void> buffer;
				size_t buffer_size;
				/// `buffer` is the payload's own allocation from the payload allocator.
				bool own_buffer = false;
			};
			bool has_next();
			/// Valid until the next call.
			MessageView next();

		private:
			struct Block
			{
				uint64_t start;
				uint64_t end;
				uint64_t offset;
				uint64_t length;
				bool chunk;
				/// A lone message's channel.
				uint16_t channel = 0;
				/// The message index records behind a chunk (length 0: none).
				uint64_t message_index_length = 0;
				/// A chunk's records size, as its index says.
				uint64_t uncompressed_size = 0;
			};
			struct TimeEntry
			{
				uint64_t log_time;
				uint64_t block_offset;
				uint64_t index;
				uint16_t channel_id;
				bool operator<(const TimeEntry& o) const
				{
					if (log_time != o.log_time)
						return log_time < o.log_time;
					if (block_offset != o.block_offset)
						return block_offset < o.block_offset;
					return index < o.index;
				}
			};
			struct Loaded
			{
				// Not zero-filled: it is read over at once.
				std::unique_ptr<uint8_t[]> record;
				size_t record_size = 0;
				size_t record_capacity = 0;
				// A large record is read in place from the mapped file instead.
				Mapping mapping;
				Buffer decompressed;
				size_t size() const { return decompressed.empty() ? record_size : decompressed.size(); }
			};
			/// Records at least this long are mapped rather than copied.
			static constexpr size_t map_threshold = 1 << 20;
			struct Pending
			{
				uint64_t log_time;
				uint64_t block_offset;
				uint64_t index;
				uint16_t channel_id;
				const uint8_t* data;
				size_t size;
				std::shared_ptr<const void> owner;
				size_t buffer_size;
				bool own_buffer;
				bool operator>(const Pending& o) const
				{
					if (log_time != o.log_time)
						return log_time > o.log_time;
					if (block_offset != o.block_offset)
						return block_offset > o.block_offset;
					return index > o.index;
				}
			};

			bool read_summary();
			void scan_data_section();
			void register_schema(Schema schema);
			void register_channel(Channel channel);
			void load(size_t block_index);
			bool wanted(const Message& m) const { return m.log_time >= start_time_ && (!filter_ || filter_->count(m.channel_id)); }
			/// With a payload allocator: whether the messages to be read make up at least half of
			/// the chunk's records, by its message index (no index: when every channel is read).
			bool mostly_wanted(const Block& block);
			/// A chunk whose records go into memory from the payload allocator, filled on a
			/// worker thread (`filled` valid) or to be filled when it is reached.
			struct OwnChunk
			{
				size_t block = 0;
				std::shared_ptr<uint8_t> memory;
				size_t size = 0;
				std::future<bool> filled;
			};
			bool wants_own_memory(const Block& block);
			/// Memory for the records the chunk index declares (null when the allocator declines).
			OwnChunk allocate_own_chunk(size_t block_index);
			/// Starts filling the next wanted chunks after `block_index` on the workers.
			void read_chunks_ahead(size_t block_index);
			void drop_chunks_ahead();
			/// The chunk's records read or decompressed into memory from the payload allocator,
			/// which its messages share; false (nothing done) when the allocator declines or the
			/// chunk is unusual (the ordinary path then reads it and reports its faults).
			bool load_into_own_memory(size_t block_index);
			/// Reads or decompresses a chunk's records into `memory` of `size` bytes, checking
			/// them; false when the chunk is unusual. Touches only the file: safe on any thread.
			bool fill_own_memory(const Block& block, uint8_t* memory, size_t size) const;
			void collect_times(const Block& block, std::vector<TimeEntry>& out);
			/// Every entry (channel, log time, offset) of the message index behind a chunk.
			template <typename OnEntry>
			void for_each_index_entry(const Block& block, OnEntry on_entry);
			bool file_is_complete();
			/// Walks the records of an opened chunk.
			template <typename OnMessage>
			void walk_chunk(const uint8_t* records, size_t size, OnMessage on_message);
			[[noreturn]] void fail(const std::string& what) const { file_.fail(what); }

			File file_;
			std::map<uint16_t, Schema> schemas_;
			std::map<uint16_t, Channel> channels_;
			std::optional<Statistics> statistics_;
			std::optional<MessageSummary> scanned_;
			std::optional<std::vector<TimeEntry>> scanned_times_;
			bool truncated_ = false;
			std::vector<Block> blocks_;

			uint64_t start_time_ = 0;
			std::optional<std::set<uint16_t>> filter_;
			size_t next_block_ = 0;
			std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> heap_;
			Pending current_{};
			// The last few chunk buffers, reused when nobody holds them any more (still in cache).
			std::vector<std::shared_ptr<Loaded>> recent_;
			PayloadAllocator allocator_;
			// Chunks being read ahead in block order, and the first block not yet judged for it.
			std::deque<OwnChunk> ahead_;
			size_t judged_ahead_ = 0;
			static constexpr size_t max_workers = 3;
			static constexpr size_t ahead_window = 16;
			// Last: its threads read the file and are joined before anything else goes.
			std::unique_ptr<WorkerPool> workers_;
		};
	}
}
