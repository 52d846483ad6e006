#pragma once

#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "io.hpp"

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

			struct MessageView
			{
				uint16_t channel_id;
				uint64_t log_time;
				const uint8_t* data;
				size_t size;
				/// Keeps `data` alive; holds `buffer_size` bytes in all.
				std::shared_ptr<const void> buffer;
				size_t buffer_size;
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
				std::shared_ptr<Loaded> owner;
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
			void load(const Block& block);
			void collect_times(const Block& block, std::vector<TimeEntry>& out);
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
		};
	}
}
