#include "sqlite_storage.hpp"
#include "whole_pages_vfs.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <rcutils/logging.h>
#include <rosbag2_storage/metadata_io.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rosbag2_storage
{
	class SqliteStorage::Statement
	{
	public:
		Statement(const SqliteStorage& owner, const std::string& sql) : owner_(owner)
		{
			if (sqlite3_prepare_v2(owner.db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
				owner.fail(sqlite3_errmsg(owner.db_));
		}
		~Statement() { sqlite3_finalize(stmt_); }
		Statement(const Statement&) = delete;
		Statement& operator=(const Statement&) = delete;

		void bind(int index, int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
		void bind(int index, const std::string& value)
		{
			check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
		}
		void bind_blob(int index, const void* data, size_t size)
		{
			check(sqlite3_bind_blob64(stmt_, index, data ? data : "", size, SQLITE_STATIC));
		}
		/// True when a row is ready, false when done.
		bool step()
		{
			const int rc = sqlite3_step(stmt_);
			if (rc == SQLITE_ROW)
				return true;
			if (rc == SQLITE_DONE)
				return false;
			owner_.fail(sqlite3_errmsg(owner_.db_));
		}
		void reset()
		{
			sqlite3_reset(stmt_);
			sqlite3_clear_bindings(stmt_);
		}
		int64_t int_column(int i) const { return sqlite3_column_int64(stmt_, i); }
		std::string text_column(int i) const
		{
			const auto* text = sqlite3_column_text(stmt_, i);
			return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
		}
		const uint8_t* blob_column(int i, size_t& size) const
		{
			const void* blob = sqlite3_column_blob(stmt_, i);
			size = static_cast<size_t>(sqlite3_column_bytes(stmt_, i));
			return static_cast<const uint8_t*>(blob);
		}

	private:
		void check(int rc)
		{
			if (rc != SQLITE_OK)
				owner_.fail(sqlite3_errmsg(owner_.db_));
		}
		const SqliteStorage& owner_;
		sqlite3_stmt* stmt_ = nullptr;
	};

	namespace
	{
		bool wal_is_empty(const std::string& path)
		{
			std::error_code ec;
			const auto size = std::filesystem::file_size(path + "-wal", ec);
			return ec || size == 0;
		}

		bool exists(const std::string& path)
		{
			std::error_code ec;
			return std::filesystem::exists(path, ec);
		}

		/// Why no file can be made in the folder of `path`, or "" when one can.
		std::string why_folder_is_unwritable(const std::string& path)
		{
			const std::filesystem::path folder = std::filesystem::path(path).has_parent_path() ? std::filesystem::path(path).parent_path() : ".";
			if (faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0)
				return {};
			return std::strerror(errno);
		}

		/// The first 32 bytes of a SQLite database file; nothing for another file.
		std::optional<std::array<unsigned char, 32>> sqlite_header(const std::string& path)
		{
			std::FILE* file = std::fopen(path.c_str(), "rb");
			if (!file)
				return std::nullopt;
			std::array<unsigned char, 32> header = {};
			const bool read = std::fread(header.data(), 1, header.size(), file) == header.size();
			std::fclose(file);
			if (!read || std::memcmp(header.data(), "SQLite format 3", 16) != 0)
				return std::nullopt;
			return header;
		}

		/// The file's header names the write-ahead log as its journal (format bytes 18 and 19).
		bool in_wal_mode(const std::string& path)
		{
			const auto header = sqlite_header(path);
			return header && (*header)[18] == 2 && (*header)[19] == 2;
		}

		/// The file is shorter than its header says it is (a copy cut short).
		bool shorter_than_its_header(const std::string& path)
		{
			const auto header = sqlite_header(path);
			if (!header)
				return false;
			const auto& h = *header;
			const uint64_t page_size = h[16] == 0 && h[17] == 1 ? 65536 : (uint64_t{h[16]} << 8 | h[17]);
			const uint64_t pages = uint64_t{h[28]} << 24 | uint64_t{h[29]} << 16 | uint64_t{h[30]} << 8 | h[31];
			std::error_code ec;
			const auto size = std::filesystem::file_size(path, ec);
			return !ec && pages * page_size > size;
		}

		/// Another program has the file's write-ahead log open: every connection through the log
		/// holds a lock on the log's index (the -shm file) for as long as it is open.
		bool log_in_use(const std::string& path)
		{
			const int fd = ::open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
			if (fd < 0)
				return false;
			struct flock lock = {};
			lock.l_type = F_WRLCK;
			lock.l_whence = SEEK_SET;
			const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
			::close(fd);
			return held;
		}

		/// `path` as a SQLite URI with the given query, every character that is not plainly part
		/// of a name percent-encoded: a name is a name whatever it holds ("file:", '?', '#', '%').
		std::string file_uri(const std::string& path, const std::string& query)
		{
			const std::string absolute = std::filesystem::absolute(path).string();
			std::string uri = "file:";
			for (const unsigned char c : absolute)
			{
				if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-')
					uri += static_cast<char>(c);
				else
				{
					char buf[4];
					snprintf(buf, sizeof buf, "%%%02X", c);
					uri += buf;
				}
			}
			return query.empty() ? uri : uri + "?" + query;
		}

		/// At most this many messages, or the first that reaches this many bytes, are read in
		/// one read transaction: a writer in rollback-journal mode waits for it to end.
		constexpr size_t batch_messages = 256;
		constexpr int64_t batch_bytes = 4 << 20;
		/// Rows listed per read transaction where only their times are read.
		constexpr size_t listing_rows = 4096;
	}

	SqliteStorage::SqliteStorage() = default;

	SqliteStorage::~SqliteStorage()
	{
		close_database();
	}

	void SqliteStorage::close()
	{
		// A bag written with a write-ahead log is made one plain file again (the log is
		// checkpointed into it and removed), as readers without write access expect.
		if (db_ && !read_only_ && wal_)
		{
			insert_message_.reset();
			read_statement_.reset();
			fold_log_back();
		}
		close_database();
	}

	void SqliteStorage::fold_log_back()
	{
		// Leaving the log needs the file to itself: a reader that has it open (an importer,
		// the sqlite3 tool) is given a while to let go. What the log holds is committed, so
		// a log that has to stay costs nothing but a second file to keep with this one.
		const auto deadline = std::chrono::steady_clock::now() + close_wait;
		// The waiting is done here, so that it is said before it begins.
		sqlite3_busy_timeout(db_, 0);
		bool told = false;
		std::string reason;
		for (;;)
		{
			char* error = nullptr;
			const int rc = sqlite3_exec(db_, "PRAGMA journal_mode = DELETE;", nullptr, nullptr, &error);
			const std::string message = error ? error : sqlite3_errmsg(db_);
			sqlite3_free(error);
			std::error_code ec;
			if (rc == SQLITE_OK && !std::filesystem::exists(path_ + "-wal", ec))
				return;
			const bool held = rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_OK;
			reason = held ? "another program still holds the file" : message;
			if (!held || std::chrono::steady_clock::now() >= deadline)
				break;
			if (!told)
				rcutils_log("rosbag2_storage", RCUTILS_LOG_SEVERITY_WARN,
					"sqlite3 bag file '%s' is held open by another program; waiting up to %lld s for it to let go", path_.c_str(),
					static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(close_wait).count()));
			told = true;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		rcutils_log("rosbag2_storage", RCUTILS_LOG_SEVERITY_WARN,
			"sqlite3 bag file '%s' keeps its write-ahead log (%s): the log '%s-wal' beside it holds the last messages; keep or copy the two "
			"files together",
			path_.c_str(), reason.c_str(), path_.c_str());
	}

	void SqliteStorage::close_database()
	{
		if (blob_)
			sqlite3_blob_close(blob_);
		blob_ = nullptr;
		read_statement_.reset();
		insert_message_.reset();
		if (db_)
			sqlite3_close_v2(db_);
		db_ = nullptr;
	}

	void SqliteStorage::fail(const std::string& what) const
	{
		throw std::runtime_error("sqlite3 bag file '" + path_ + "': " + what);
	}

	void SqliteStorage::exec(const std::string& sql)
	{
		char* error = nullptr;
		if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
		{
			const std::string message = error ? error : sqlite3_errmsg(db_);
			sqlite3_free(error);
			fail(message);
		}
	}

	/// One read transaction (none for a null connection, or inside one open already); ended, never
	/// having written, when it goes.
	class SqliteStorage::ReadTransaction
	{
	public:
		explicit ReadTransaction(sqlite3* db) : db_(db && sqlite3_get_autocommit(db) ? db : nullptr)
		{
			if (db_ && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
				db_ = nullptr;
		}
		~ReadTransaction()
		{
			if (db_)
				sqlite3_exec(db_, "END", nullptr, nullptr, nullptr);
		}
		ReadTransaction(const ReadTransaction&) = delete;
		ReadTransaction& operator=(const ReadTransaction&) = delete;

	private:
		sqlite3* db_;
	};

	void SqliteStorage::connect(const std::string& query, int flags)
	{
		const std::string uri = file_uri(path_, query);
		if (sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
		{
			const std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open";
			close_database();
			fail(message);
		}
	}

	void SqliteStorage::open(const StorageOptions& storage_options, storage_interfaces::IOFlag flag)
	{
		close_database();
		read_only_ = flag == storage_interfaces::IOFlag::READ_ONLY;
		log_lost_ = false;
		truncated_ = false;
		read_warning_.clear();
		salvaged_.reset();
		if (read_only_)
		{
			path_ = storage_options.uri;
			std::error_code ec;
			if (!std::filesystem::is_regular_file(path_, ec))
				throw std::runtime_error("Failed to read from bag: File '" + path_ + "' does not exist!");
			// A log that another program made anew after opening the copy is empty: what the
			// file's own log held is not there either.
			log_lost_ = in_wal_mode(path_) && wal_is_empty(path_) && !log_in_use(path_);
		}
		else
		{
			path_ = storage_options.uri + ".db3";
			// Made here, so that a place where no file can be (a name too long, a read-only
			// folder) is named with the system's reason rather than SQLite's "unable to open".
			const int fd = flag == storage_interfaces::IOFlag::READ_WRITE ? ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -2;
			if (fd == -1)
				throw std::runtime_error("sqlite3 bag file '" + path_ + "': cannot create it: " + std::strerror(errno));
			if (fd >= 0)
				::close(fd);
			// SQLite refuses (at its first statement) a database whose full path exceeds its
			// limit: say so, and leave nothing.
			const size_t length = std::filesystem::absolute(path_).string().size();
			if (length > max_path_length)
			{
				if (fd >= 0)
					::unlink(path_.c_str());
				throw std::runtime_error("sqlite3 bag file '" + path_ + "': its full path has " + std::to_string(length) +
					" characters, more than the " + std::to_string(max_path_length) + " SQLite accepts (the mcap storage has no such limit)");
			}
		}
		try
		{
			if (read_only_)
			{
				open_for_reading();
				assess_for_reading();
			}
			else
			{
				connect("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
				// rosbag2's profiles: by default the journal in memory and no fsync per message;
				// "resilient" keeps a write-ahead log and syncs it, so a crash loses little.
				// A process killed while writing leaves a file that reads only with the log.
				const std::string& preset = storage_options.storage_preset_profile;
				// A reader opening the file may hold it for a moment: writes wait for it.
				sqlite3_busy_timeout(db_, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(close_wait).count()));
				wal_ = preset == "resilient";
				if (preset.empty() || preset == "none")
					exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;");
				else if (wal_)
					exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
				else
					fail("unknown storage preset profile '" + preset + "'");
				create_tables();
				insert_message_ = std::make_unique<Statement>(*this, "INSERT INTO messages (timestamp, topic_id, data) VALUES (?, ?, ?)");
			}
			seek_time_ = 0;
			prepare_read();
		}
		catch (...)
		{
			close_database();
			throw;
		}
	}

	void SqliteStorage::open_for_reading()
	{
		const auto readable = [this] { return sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK; };
		// A file cut short is read up to its last whole page; a file whose log holds data may be
		// shorter than its header says because the pages it lacks are in that log.
		const bool cut = wal_is_empty(path_) && shorter_than_its_header(path_);
		const std::string vfs = cut && whole_pages_vfs() ? std::string("vfs=") + whole_pages_vfs() : std::string();
		const auto with_vfs = [&vfs](const std::string& query) { return vfs.empty() ? query : query.empty() ? vfs : query + "&" + vfs; };
		if (log_lost_)
		{
			// A file whose header names a log that no program has open is a copy, or what a
			// program left: nothing writes it, and reading it through SQLite's locking would
			// make a log and its index beside it. Read as immutable, which leaves nothing.
			connect(with_vfs("immutable=1"), SQLITE_OPEN_READONLY);
		}
		else
		{
			// Another program may be writing the file (a recorder keeps its rollback journal in
			// memory and holds no lock between commits; a log may be emptied at each checkpoint):
			// read through SQLite's locking, so that each read sees whole commits.
			connect(with_vfs(""), SQLITE_OPEN_READONLY);
			sqlite3_busy_timeout(db_, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(close_wait).count()));
			if (!readable())
			{
				if (!wal_is_empty(path_))
					read_log_without_index();
				else
				{
					// Where SQLite cannot lock (a medium that refuses locks) or would have to
					// roll back a journal it may not write, nothing writes the file either.
					close_database();
					connect(with_vfs("immutable=1"), SQLITE_OPEN_READONLY);
				}
			}
		}
		// SQLite refuses a file shorter than its header says as a whole; so it reads the pages
		// there are, as far as they lead (the checks below find what is missing).
		if (cut)
			exec("PRAGMA writable_schema = ON");
		// The topics and what was committed at this moment, together.
		ReadTransaction transaction(db_);
		load_topics();
		read_snapshot_bounds();
	}

	void SqliteStorage::read_snapshot_bounds()
	{
		max_id_ = std::numeric_limits<int64_t>::max();
		sqlite3_stmt* statement = nullptr;
		// A damaged table leaves the bound open: the checks below say what can be read.
		if (sqlite3_prepare_v2(db_, "SELECT MAX(id) FROM messages", -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
			max_id_ = sqlite3_column_type(statement, 0) == SQLITE_NULL ? 0 : sqlite3_column_int64(statement, 0);
		sqlite3_finalize(statement);
		// Files of every layout have an index on the messages' time; one without it is read in
		// one statement, not in batches that each would sort the table.
		time_index_ = false;
		std::vector<std::string> indexes;
		{
			Statement list(*this, "PRAGMA index_list(messages)");
			while (list.step())
				indexes.push_back(list.text_column(1));
		}
		for (const auto& index : indexes)
		{
			Statement columns(*this, "SELECT name FROM pragma_index_info(?) WHERE seqno = 0");
			columns.bind(1, index);
			time_index_ |= columns.step() && columns.text_column(0) == "timestamp";
		}
	}

	void SqliteStorage::read_log_without_index()
	{
		// SQLite reads a log through its index, a -shm file it makes beside the log on first
		// read; where none can be made (a read-only mount, another user's folder) the first read
		// fails. One connection that has the file to itself keeps that index in its own memory
		// instead, without the file locks, which need write access. That is safe only where
		// no index is beside the log: every program writing through the log keeps one there.
		const std::string log = path_ + "-wal", index = path_ + "-shm";
		const std::string message = sqlite3_errmsg(db_);
		if (sqlite3_errcode(db_) != SQLITE_CANTOPEN || exists(index))
			fail(message + " (reading its write-ahead log '" + log + "'" + (exists(index) ? " through the index '" + index + "'" : std::string()) + ")");
		close_database();
		connect("vfs=unix-none", SQLITE_OPEN_READONLY);
		// Never folds the log into the file on closing, whatever the file system allows.
		sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
		exec("PRAGMA locking_mode = EXCLUSIVE");
		const std::string folder = why_folder_is_unwritable(path_);
		if (sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK)
		{
			// Said once per file: a bag's file is opened again for each source read from it.
			static std::mutex mutex;
			static std::set<std::string> told;
			const std::lock_guard<std::mutex> lock(mutex);
			const std::string reason = folder.empty() ? std::string() : " (" + folder + ")";
			if (told.insert(path_).second)
				rcutils_log("rosbag2_storage", RCUTILS_LOG_SEVERITY_INFO,
					"sqlite3 bag file '%s' is read with its write-ahead log '%s' through an index in memory: the log's index '%s' is "
					"not beside it and cannot be made there%s",
					path_.c_str(), log.c_str(), index.c_str(), reason.c_str());
			return;
		}
		std::string why = sqlite3_errmsg(db_);
		const bool log_unreadable = faccessat(AT_FDCWD, log.c_str(), R_OK, AT_EACCESS) != 0;
		if (log_unreadable)
			why = std::string(std::strerror(errno)) + ": " + why;
		fail("its write-ahead log '" + log + "' holds its last messages and cannot be read (" + why + ")" +
			(folder.empty() ? std::string() : "; SQLite's index '" + index + "' for it cannot be made beside it either (" + folder + ")") +
			(log_unreadable ? ": read the bag as a user who may read both files" :
							  ": copy '" + path_ + "' and '" + log + "' together into a folder you can write to and read them there"));
	}

	std::optional<uint64_t> SqliteStorage::try_count(const char* sql)
	{
		sqlite3_stmt* statement = nullptr;
		std::optional<uint64_t> count;
		// Counted up to what was committed at opening, where the query has a place for that bound.
		if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK &&
			(sqlite3_bind_parameter_count(statement) == 0 || sqlite3_bind_int64(statement, 1, max_id_) == SQLITE_OK) &&
			sqlite3_step(statement) == SQLITE_ROW)
			count = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
		sqlite3_finalize(statement);
		return count;
	}

	// The reading query's condition, so that the index it goes by is the one counted.
	static const char* const count_by_time_index = "SELECT COUNT(*) FROM messages WHERE timestamp >= -9223372036854775808 AND +id <= ?1";
	// The whole table and the whole index, counted in one read transaction: the index may name
	// rows past what the table holds.
	static const char* const count_whole_table = "SELECT COUNT(*) FROM messages NOT INDEXED";
	static const char* const count_whole_index = "SELECT COUNT(*) FROM messages WHERE timestamp >= -9223372036854775808";

	void SqliteStorage::assess_for_reading()
	{
		const auto listed = listed_message_count(path_);
		std::string damage;
		size_t unreadable = 0;
		// A file without the log its header names may hold pages of two moments (copied while
		// the log was being folded back in). Only a metadata.yaml whose count it meets vouches
		// for it; otherwise its pages are checked before it is read.
		if (log_lost_)
		{
			const auto held = try_count(count_by_time_index);
			if (!listed || !held || *held < *listed)
				damage = check_pages(unreadable);
		}
		else if (!in_wal_mode(path_))
		{
			// A file in rollback-journal mode copied while it was written may hold pages of
			// two moments; one that another program is writing reads whole through the locks.
			// Its table is counted against its time index (each count a read of what it goes
			// by, no payload), and its pages are checked only when they differ.
			const auto held = try_count(count_by_time_index);
			if (!listed || !held || *held < *listed)
			{
				std::optional<uint64_t> by_table, by_index;
				{
					const ReadTransaction transaction(db_);
					by_table = try_count(count_whole_table);
					by_index = try_count(count_whole_index);
				}
				if (!by_table || !by_index || *by_table != *by_index)
					damage = check_pages(unreadable);
			}
		}
		uint64_t held = 0;
		if (salvaged_)
			held = salvaged_->size();
		else if (listed)
		{
			Statement count(*this, count_by_time_index);
			count.bind(1, max_id_);
			held = count.step() ? static_cast<uint64_t>(count.int_column(0)) : 0;
		}
		const bool short_of_listing = listed && held < *listed;
		truncated_ = short_of_listing || (log_lost_ && !listed);
		const std::string log = path_ + "-wal";
		const std::string figure = std::to_string(held) + " of " + std::to_string(listed.value_or(0)) + " messages are read";
		std::vector<std::string> parts;
		if (short_of_listing && log_lost_)
			parts.push_back("was written through a write-ahead log that is not beside it (" + log + (exists(log) ? " is empty" : "") + "): " + figure +
				"; the others were in that log");
		else if (short_of_listing)
			parts.push_back("holds fewer messages than the metadata.yaml beside it lists: " + figure);
		else if (truncated_)
			parts.push_back("was written through a write-ahead log that is not beside it (" + log + (exists(log) ? " is empty" : "") +
				") and no metadata.yaml lists its messages: if it was copied during a recording, its last messages may be missing");
		if (!damage.empty())
			parts.push_back("is damaged (SQLite's check of its pages: " + damage + "): " +
				(unreadable ? std::to_string(unreadable) + " of its messages could not be read, the " + std::to_string(held) + " others are read"
							: "all its " + std::to_string(held) + " messages are read"));
		read_warning_.clear();
		for (const auto& part : parts)
			read_warning_ += (read_warning_.empty() ? "The bag file " + path_ + " " : std::string("; it ")) + part;
	}

	std::string SqliteStorage::check_pages(size_t& unreadable)
	{
		// A bag's file is opened again for each source read from it: a file is not checked (nor
		// a damaged one salvaged) again while it stays as it was.
		struct Finding
		{
			std::string what;
			std::optional<std::vector<Row>> salvaged;
			size_t unreadable = 0;
		};
		static std::mutex mutex;
		static std::map<std::string, Finding> found;
		struct stat info = {};
		const std::string key = ::stat(path_.c_str(), &info) == 0
			? std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
				std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec)
			: std::string();
		{
			const std::lock_guard<std::mutex> lock(mutex);
			if (const auto known = found.find(key); !key.empty() && known != found.end())
			{
				salvaged_ = known->second.salvaged;
				unreadable = known->second.unreadable;
				return known->second.what;
			}
		}
		// One read of every page: the b-trees, their overflow chains and the free list (not the
		// contents, nor an index against its table, which are counted below).
		std::string finding;
		sqlite3_stmt* check = nullptr;
		if (sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK)
			finding = sqlite3_errmsg(db_);
		else
		{
			const int rc = sqlite3_step(check);
			if (rc == SQLITE_ROW)
			{
				const auto* text = sqlite3_column_text(check, 0);
				std::string result = text ? reinterpret_cast<const char*>(text) : "";
				// Its findings name the schema first ("*** in database main ***") on a line of its own.
				if (const size_t line = result.rfind('\n'); line != std::string::npos)
					result.erase(0, line + 1);
				if (result != "ok")
					finding = result;
			}
			else
				finding = sqlite3_errmsg(db_);
		}
		sqlite3_finalize(check);
		if (finding.empty())
		{
			const ReadTransaction transaction(db_);
			const auto by_table = try_count(count_whole_table);
			const auto by_index = try_count(count_whole_index);
			if (!by_table || !by_index)
				finding = sqlite3_errmsg(db_);
			else if (*by_table != *by_index)
				finding = "its table holds " + std::to_string(*by_table) + " messages, its time index lists " + std::to_string(*by_index);
		}
		if (!finding.empty())
			salvage(unreadable);
		if (!key.empty())
		{
			const std::lock_guard<std::mutex> lock(mutex);
			found[key] = Finding{finding, salvaged_, unreadable};
		}
		return finding;
	}

	void SqliteStorage::salvage(size_t& unreadable)
	{
		// Every message that the table or the time index still names, each looked up by its
		// row: one that is not found or whose payload cannot be read is counted, not read.
		std::set<int64_t> ids;
		for (const char* sql : {"SELECT id FROM messages NOT INDEXED", "SELECT id FROM messages WHERE timestamp >= -9223372036854775808"})
		{
			sqlite3_stmt* scan = nullptr;
			if (sqlite3_prepare_v2(db_, sql, -1, &scan, nullptr) == SQLITE_OK)
				while (sqlite3_step(scan) == SQLITE_ROW)
					ids.insert(sqlite3_column_int64(scan, 0));
			sqlite3_finalize(scan);
		}
		std::vector<Row> rows;
		unreadable = 0;
		sqlite3_stmt* lookup = nullptr;
		if (sqlite3_prepare_v2(db_, "SELECT timestamp, topic_id, length(data) FROM messages WHERE id = ?", -1, &lookup, nullptr) != SQLITE_OK)
		{
			sqlite3_finalize(lookup);
			fail(sqlite3_errmsg(db_));
		}
		for (const int64_t id : ids)
		{
			sqlite3_bind_int64(lookup, 1, id);
			if (sqlite3_step(lookup) == SQLITE_ROW)
			{
				const Row row{id, sqlite3_column_int64(lookup, 0), sqlite3_column_int64(lookup, 1), sqlite3_column_int64(lookup, 2)};
				if (topics_by_id_.count(row.topic_id) && payload_readable(id, row.size))
					rows.push_back(row);
				else
					++unreadable;
			}
			else
				++unreadable;
			sqlite3_reset(lookup);
		}
		sqlite3_finalize(lookup);
		std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return std::tie(a.timestamp, a.id) < std::tie(b.timestamp, b.id); });
		salvaged_ = std::move(rows);
	}

	bool SqliteStorage::payload_readable(int64_t row, int64_t size)
	{
		if (size < 0 || size > std::numeric_limits<int>::max())
			return false;
		sqlite3_blob* blob = nullptr;
		bool readable = sqlite3_blob_open(db_, "main", "messages", "data", row, 0, &blob) == SQLITE_OK && sqlite3_blob_bytes(blob) == size;
		std::vector<char> buffer(64 * 1024);
		for (int64_t at = 0; readable && at < size; at += static_cast<int64_t>(buffer.size()))
		{
			const int n = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - at));
			readable = sqlite3_blob_read(blob, buffer.data(), n, static_cast<int>(at)) == SQLITE_OK;
		}
		sqlite3_blob_close(blob);
		return readable;
	}

	void SqliteStorage::create_tables()
	{
		exec("CREATE TABLE schema(schema_version INTEGER PRIMARY KEY, ros_distro TEXT NOT NULL);"
			 "CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL,"
			 " serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL);"
			 "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL,"
			 " timestamp INTEGER NOT NULL, data BLOB NOT NULL);"
			 "CREATE INDEX timestamp_idx ON messages (timestamp ASC);");
		Statement schema(*this, "INSERT INTO schema (schema_version, ros_distro) VALUES (?, ?)");
		schema.bind(1, int64_t{3});
		schema.bind(2, std::string("humble"));
		schema.step();
	}

	void SqliteStorage::load_topics()
	{
		bool has_topics = false, has_messages = false, has_qos = false, has_format = false, has_tables = false;
		{
			Statement tables(*this, "SELECT name FROM sqlite_master WHERE type = 'table'");
			while (tables.step())
			{
				const std::string name = tables.text_column(0);
				has_topics |= name == "topics";
				has_messages |= name == "messages";
				has_tables = true;
			}
		}
		// A file without a single table that names a log not beside it has all of it in that log.
		if (!has_tables && log_lost_)
			fail("its tables and messages are in its write-ahead log '" + path_ + "-wal', which is not beside it" +
				(exists(path_ + "-wal") ? std::string(" (the file of that name there is empty)") : std::string()) +
				": put that file back beside this one (the two belong together) to read the bag");
		if (!has_topics || !has_messages)
			fail("not a rosbag2 bag (no topics and messages tables)");
		{
			Statement columns(*this, "PRAGMA table_info(topics)");
			while (columns.step())
			{
				const std::string name = columns.text_column(1);
				has_qos |= name == "offered_qos_profiles";
				has_format |= name == "serialization_format";
			}
		}
		const std::string sql = std::string("SELECT id, name, type, ") + (has_format ? "serialization_format" : "'cdr'") + ", " +
			(has_qos ? "offered_qos_profiles" : "''") + " FROM topics ORDER BY id";
		Statement topics(*this, sql);
		topics_by_id_.clear();
		while (topics.step())
			topics_by_id_[topics.int_column(0)] = TopicMetadata{topics.text_column(1), topics.text_column(2), topics.text_column(3), topics.text_column(4)};
	}

	void SqliteStorage::prepare_read()
	{
		read_statement_.reset();
		batch_.clear();
		read_started_ = false;
		read_done_ = false;
		last_time_ = seek_time_;
		last_id_ = std::numeric_limits<int64_t>::min();
		std::vector<int64_t> ids;
		for (const auto& [id, topic] : topics_by_id_)
			if (!filter_.topics.empty() && std::find(filter_.topics.begin(), filter_.topics.end(), topic.name) != filter_.topics.end())
				ids.push_back(id);
		if (salvaged_)
		{
			salvage_next_ = 0;
			filter_ids_ = std::move(ids);
			return;
		}
		// The payload itself is read through a blob handle, straight into the message's buffer.
		// Each batch starts after the (timestamp, id) where the one before ended, by the time
		// index, and goes no further than what was committed at opening.
		std::string sql = "SELECT id, timestamp, topic_id, length(data) FROM messages WHERE timestamp >= ?1 AND (timestamp > ?1 OR id > ?2) AND +id <= ?3";
		if (!filter_.topics.empty())
		{
			sql += " AND +topic_id IN (";
			for (size_t i = 0; i < ids.size(); ++i)
				sql += (i ? ",?" : "?") + std::to_string(i + 4);
			sql += ")";
		}
		sql += " ORDER BY timestamp, id";
		read_statement_ = std::make_unique<Statement>(*this, sql);
		filter_ids_ = std::move(ids);
	}

	void SqliteStorage::fill_batch()
	{
		if (read_done_)
			return;
		// Without a time index the one statement goes on, as every new start would sort the table.
		if (time_index_ || !read_started_)
		{
			read_statement_->reset();
			read_statement_->bind(1, last_time_);
			read_statement_->bind(2, last_id_);
			read_statement_->bind(3, max_id_);
			for (size_t i = 0; i < filter_ids_.size(); ++i)
				read_statement_->bind(static_cast<int>(i + 4), filter_ids_[i]);
		}
		read_started_ = true;
		struct End
		{
			SqliteStorage& storage;
			~End()
			{
				if (storage.time_index_)
					storage.read_statement_->reset();
				if (storage.blob_)
					sqlite3_blob_close(storage.blob_);
				storage.blob_ = nullptr;
			}
		};
		const ReadTransaction transaction(time_index_ ? db_ : nullptr);
		const End end{*this};
		int64_t bytes = 0;
		while (batch_.size() < batch_messages && bytes < batch_bytes)
		{
			if (!read_statement_->step())
			{
				read_done_ = true;
				break;
			}
			const int64_t id = read_statement_->int_column(0), time = read_statement_->int_column(1), size = read_statement_->int_column(3);
			batch_.push_back(read_row(id, time, read_statement_->int_column(2), size));
			bytes += std::max<int64_t>(size, 0);
			last_time_ = time;
			last_id_ = id;
		}
	}

	bool SqliteStorage::has_next()
	{
		if (!db_)
			throw std::runtime_error("sqlite3 storage is not open");
		if (salvaged_)
		{
			const auto& rows = *salvaged_;
			while (salvage_next_ < rows.size() &&
				(rows[salvage_next_].timestamp < seek_time_ ||
					(!filter_.topics.empty() &&
						std::find(filter_ids_.begin(), filter_ids_.end(), rows[salvage_next_].topic_id) == filter_ids_.end())))
				++salvage_next_;
			return salvage_next_ < rows.size();
		}
		if (batch_.empty())
			fill_batch();
		return !batch_.empty();
	}

	std::shared_ptr<SerializedBagMessage> SqliteStorage::read_next()
	{
		if (!has_next())
			fail("no more messages");
		if (salvaged_)
		{
			const Row& row = (*salvaged_)[salvage_next_++];
			return read_row(row.id, row.timestamp, row.topic_id, row.size);
		}
		auto message = std::move(batch_.front());
		batch_.pop_front();
		return message;
	}

	std::shared_ptr<SerializedBagMessage> SqliteStorage::read_row(int64_t row, int64_t timestamp, int64_t topic_id, int64_t size)
	{
		auto message = std::make_shared<SerializedBagMessage>();
		if (size < 0 || size > std::numeric_limits<int>::max())
			fail("message " + std::to_string(row) + " has an unreadable size");
		const int rc = blob_ ? sqlite3_blob_reopen(blob_, row) : sqlite3_blob_open(db_, "main", "messages", "data", row, 0, &blob_);
		if (rc != SQLITE_OK)
			fail(std::string("cannot read message ") + std::to_string(row) + ": " + sqlite3_errmsg(db_));
		if (sqlite3_blob_bytes(blob_) != size)
			fail("message " + std::to_string(row) + " changed while it was read");
		message->serialized_data = make_serialized_data(nullptr, 0);
		if (rcutils_uint8_array_resize(message->serialized_data.get(), static_cast<size_t>(size)) != 0)
			throw std::bad_alloc();
		if (size > 0 && sqlite3_blob_read(blob_, message->serialized_data->buffer, static_cast<int>(size), 0) != SQLITE_OK)
			fail(std::string("cannot read message ") + std::to_string(row) + ": " + sqlite3_errmsg(db_));
		message->serialized_data->buffer_length = static_cast<size_t>(size);
		message->time_stamp = timestamp;
		const auto topic = topics_by_id_.find(topic_id);
		if (topic == topics_by_id_.end())
			fail("message refers to an unknown topic id");
		message->topic_name = topic->second.name;
		return message;
	}

	std::vector<TopicMetadata> SqliteStorage::get_all_topics_and_types()
	{
		std::vector<TopicMetadata> topics;
		for (const auto& [id, topic] : topics_by_id_)
			topics.push_back(topic);
		return topics;
	}

	BagMetadata SqliteStorage::get_metadata()
	{
		BagMetadata metadata;
		metadata.storage_identifier = "sqlite3";
		metadata.relative_file_paths = {path_};
		metadata.bag_size = get_bagfile_size();
		int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
		std::map<int64_t, size_t> counts;
		if (salvaged_)
			for (const Row& row : *salvaged_)
			{
				++counts[row.topic_id];
				first = std::min(first, row.timestamp);
				last = std::max(last, row.timestamp);
			}
		else
		{
			Statement stats(*this, "SELECT topic_id, COUNT(*), MIN(timestamp), MAX(timestamp) FROM messages WHERE id <= ? GROUP BY topic_id");
			stats.bind(1, max_id_);
			while (stats.step())
			{
				counts[stats.int_column(0)] = static_cast<size_t>(stats.int_column(1));
				first = std::min(first, stats.int_column(2));
				last = std::max(last, stats.int_column(3));
			}
		}
		for (const auto& [id, topic] : topics_by_id_)
		{
			const auto count = counts.find(id);
			const size_t n = count == counts.end() ? 0 : count->second;
			metadata.topics_with_message_count.push_back(TopicInformation{topic, n});
			metadata.message_count += n;
		}
		if (metadata.message_count > 0)
		{
			metadata.starting_time = time_point(std::chrono::nanoseconds(first));
			metadata.duration = std::chrono::nanoseconds(last - first);
		}
		metadata.files.push_back(FileInformation{path_, metadata.starting_time, metadata.duration, metadata.message_count});
		return metadata;
	}

	std::vector<MessageTime> SqliteStorage::get_message_times()
	{
		if (!db_)
			throw std::runtime_error("sqlite3 storage is not open");
		// The payload column is never touched: each row costs at most its first page.
		std::vector<MessageTime> times;
		if (salvaged_)
		{
			for (const Row& row : *salvaged_)
				times.push_back(MessageTime{row.timestamp, topics_by_id_.at(row.topic_id).name});
			return times;
		}
		// In read transactions of a few thousand rows each, as the messages are read.
		Statement rows(*this, "SELECT timestamp, id, topic_id FROM messages WHERE timestamp >= ?1 AND (timestamp > ?1 OR id > ?2) AND +id <= ?3 "
							  "ORDER BY timestamp, id");
		int64_t time = std::numeric_limits<int64_t>::min(), id = std::numeric_limits<int64_t>::min();
		for (bool more = true; more;)
		{
			const ReadTransaction transaction(db_);
			rows.reset();
			rows.bind(1, time);
			rows.bind(2, id);
			rows.bind(3, max_id_);
			more = false;
			for (size_t n = 0; !more && rows.step(); ++n)
			{
				const auto topic = topics_by_id_.find(rows.int_column(2));
				if (topic == topics_by_id_.end())
					fail("message refers to an unknown topic id");
				time = rows.int_column(0);
				id = rows.int_column(1);
				times.push_back(MessageTime{time, topic->second.name});
				more = time_index_ && n + 1 == listing_rows;
			}
			rows.reset();
		}
		return times;
	}

	uint64_t SqliteStorage::get_bagfile_size() const
	{
		std::error_code ec;
		const auto size = std::filesystem::file_size(path_, ec);
		return ec ? 0 : size;
	}

	void SqliteStorage::set_filter(const StorageFilter& storage_filter)
	{
		filter_ = storage_filter;
		prepare_read();
	}

	void SqliteStorage::reset_filter()
	{
		filter_ = StorageFilter{};
		prepare_read();
	}

	void SqliteStorage::seek(const rcutils_time_point_value_t& timestamp)
	{
		seek_time_ = timestamp;
		prepare_read();
	}

	void SqliteStorage::create_topic(const TopicMetadata& topic)
	{
		for (const auto& [id, known] : topics_by_id_)
			if (known.name == topic.name)
				return;
		Statement insert(*this, "INSERT INTO topics (name, type, serialization_format, offered_qos_profiles) VALUES (?, ?, ?, ?)");
		insert.bind(1, topic.name);
		insert.bind(2, topic.type);
		insert.bind(3, topic.serialization_format);
		insert.bind(4, topic.offered_qos_profiles);
		insert.step();
		topics_by_id_[sqlite3_last_insert_rowid(db_)] = topic;
	}

	void SqliteStorage::remove_topic(const TopicMetadata& topic)
	{
		Statement remove(*this, "DELETE FROM topics WHERE name = ?");
		remove.bind(1, topic.name);
		remove.step();
		for (auto it = topics_by_id_.begin(); it != topics_by_id_.end(); ++it)
			if (it->second.name == topic.name)
			{
				topics_by_id_.erase(it);
				break;
			}
	}

	void SqliteStorage::write(std::shared_ptr<const SerializedBagMessage> message)
	{
		if (!insert_message_)
			fail("not open for writing");
		int64_t topic_id = -1;
		for (const auto& [id, topic] : topics_by_id_)
			if (topic.name == message->topic_name)
				topic_id = id;
		if (topic_id < 0)
			fail("Topic '" + message->topic_name + "' has not been created yet! Call 'create_topic' first.");
		const auto* data = message->serialized_data.get();
		insert_message_->reset();
		insert_message_->bind(1, message->time_stamp);
		insert_message_->bind(2, topic_id);
		insert_message_->bind_blob(3, data ? data->buffer : nullptr, data ? data->buffer_length : 0);
		insert_message_->step();
		insert_message_->reset();
	}

	void SqliteStorage::write(const std::vector<std::shared_ptr<const SerializedBagMessage>>& messages)
	{
		exec("BEGIN TRANSACTION");
		try
		{
			for (const auto& message : messages)
				write(message);
		}
		catch (...)
		{
			// The write's own error is the one to report (a full disk may fail this too).
			sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
			throw;
		}
		exec("COMMIT");
	}
}
