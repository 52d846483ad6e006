#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rosbag2_storage/storage_interfaces/read_write_interface.hpp>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace rosbag2_storage
{
	/// rosbag2's "sqlite3" storage: one .db3 file with the tables topics and messages (and,
	/// as Humble writes it, a schema table). Reads older files without the schema table or the
	/// offered_qos_profiles column. All SQL takes its values through bound parameters.
	class SqliteStorage : public storage_interfaces::ReadWriteInterface
	{
	public:
		SqliteStorage();
		~SqliteStorage() override;
		SqliteStorage(const SqliteStorage&) = delete;
		SqliteStorage& operator=(const SqliteStorage&) = delete;

		void open(const StorageOptions& storage_options, storage_interfaces::IOFlag flag) override;
		bool has_next() override;
		std::shared_ptr<SerializedBagMessage> read_next() override;
		std::vector<TopicMetadata> get_all_topics_and_types() override;
		BagMetadata get_metadata() override;
		uint64_t get_bagfile_size() const override;
		std::string get_storage_identifier() const override { return "sqlite3"; }
		std::string get_relative_file_path() const override { return path_; }
		void set_filter(const StorageFilter& storage_filter) override;
		void reset_filter() override;
		void seek(const rcutils_time_point_value_t& timestamp) override;
		std::vector<MessageTime> get_message_times() override;

		void create_topic(const TopicMetadata& topic) override;
		void remove_topic(const TopicMetadata& topic) override;
		void write(std::shared_ptr<const SerializedBagMessage> message) override;
		void write(const std::vector<std::shared_ptr<const SerializedBagMessage>>& messages) override;
		uint64_t get_minimum_split_file_size() const override { return 0; }
		/// Every write is committed when made. The preset profile "resilient" writes through a
		/// write-ahead log, so that a process killed while writing leaves a bag that reads as
		/// the messages it committed; closing folds the log back into the one .db3 file. When
		/// that cannot be done (another program holds the file past `close_wait`, a full disk)
		/// the log stays beside the file with a warning: nothing is lost, and close does not throw.
		void close() override;
		/// A file that holds fewer messages than the metadata.yaml beside it lists for it is cut
		/// short, whatever lies beside it. A file whose header names a write-ahead log that is
		/// not beside it (or only an empty one, as another program that opened the copy leaves)
		/// lacks what that log held, unless another program folded the log back in; with no
		/// metadata.yaml that lists it, it is taken as cut short too (its last messages may be
		/// missing). Such a file is not trusted unless the metadata.yaml vouches for it: its pages
		/// are checked before it is read (PRAGMA quick_check, one read of every page, and its table
		/// counted against its time index), and a damaged one is read by what its table and its
		/// index can still give, every message it names tried. A file without any table whose log
		/// is missing is an error naming the log. A log without its index in a place where SQLite
		/// cannot make one (a read-only mount, another user's folder) is read all the same.
		bool is_truncated() const override { return truncated_; }
		/// One line for each of the cases above, with how many messages are read.
		std::string get_read_warning() const override { return read_warning_; }

		/// How long writes and the close wait for another program that holds the file.
		static constexpr std::chrono::seconds close_wait{5};

		/// The longest full path of a database file SQLite opens: its unix VFS limit of 512
		/// characters also holds the journal's name, 8 characters longer.
		static constexpr size_t max_path_length = 504;

	private:
		class Statement;
		class ReadTransaction;

		[[noreturn]] void fail(const std::string& what) const;
		void exec(const std::string& sql);
		void create_tables();
		void connect(const std::string& query, int flags);
		void open_for_reading();
		void read_snapshot_bounds();
		void fill_batch();
		void read_log_without_index();
		void assess_for_reading();
		std::string check_pages(size_t& unreadable);
		void salvage(size_t& unreadable);
		bool payload_readable(int64_t row, int64_t size);
		std::optional<uint64_t> try_count(const char* sql);
		std::shared_ptr<SerializedBagMessage> read_row(int64_t row, int64_t timestamp, int64_t topic_id, int64_t size);
		void load_topics();
		void prepare_read();
		void close_database();
		void fold_log_back();

		sqlite3* db_ = nullptr;
		std::string path_;
		bool read_only_ = true;
		bool wal_ = false;
		/// The header names a write-ahead log that is not beside it, or only empty.
		bool log_lost_ = false;
		bool truncated_ = false;
		std::string read_warning_;
		/// A damaged file's messages, as far as they can be read, in reading order.
		struct Row
		{
			int64_t id, timestamp, topic_id, size;
		};
		std::optional<std::vector<Row>> salvaged_;
		size_t salvage_next_ = 0;
		std::vector<int64_t> filter_ids_;
		std::map<int64_t, TopicMetadata> topics_by_id_;
		StorageFilter filter_;
		rcutils_time_point_value_t seek_time_ = 0;
		std::unique_ptr<Statement> read_statement_;
		/// Messages are read a batch at a time, each batch in a read transaction of its own, so
		/// that a program writing the file meanwhile commits between them.
		std::deque<std::shared_ptr<SerializedBagMessage>> batch_;
		/// The (timestamp, id) of the last message read: the next batch starts after it.
		int64_t last_time_ = 0, last_id_ = 0;
		bool read_started_ = false;
		bool read_done_ = false;
		/// What was committed when the file was opened: a writer only adds rows after it.
		int64_t max_id_ = 0;
		/// The messages have an index by time, so a batch can start where the last one ended.
		bool time_index_ = false;
		std::unique_ptr<Statement> insert_message_;
		sqlite3_blob* blob_ = nullptr;
	};
}
