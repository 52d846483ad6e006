// sqlite3 bags around their write-ahead log, as users copy and keep them: a log that another
// program folded back in, a storage file copied without its log after another program held it
// (with a connection, or with a read transaction), and a file that kept its log but not the
// log's index, in a place the reader cannot write to (a read-only mount, another user's folder);
// copies read by another tool, which leaves an empty log beside them; a file copied alone during
// a recording, as it is and torn; and bags of either storage, split or not, whose files hold
// fewer messages than their metadata.yaml lists.

#include "BagTestSupport.h"

#include "bag/ROSBagReader.h"
#include "bag/ROSBagWriter.h"

#include <Tessaryn/Core/Log.h>

#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/metadata_io.hpp>
#include <std_msgs/msg/string.hpp>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <set>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
namespace fs = std::filesystem;

namespace
{
	const std::string kTopic = "/log/text";
	// 100 texts of 48 KiB (4.7 MB): SQLite folds the log into the file once on the way, when
	// the log reaches 4 MB, and keeps the last third in the log.
	constexpr int kMany = 100;
	// Too little for that: everything, the tables included, stays in the log.
	constexpr int kFew = 12;

	std::string textOf(int i) { return std::to_string(i) + std::string(48 * 1024, static_cast<char>('a' + i % 26)); }

	fs::path storageFile(const fs::path& bag) { return bag / (bag.filename().string() + "_0.db3"); }

	/// The file's header names a write-ahead log as its journal.
	bool headerNamesLog(const fs::path& file)
	{
		std::ifstream in(file, std::ios::binary);
		char header[20] = {};
		in.read(header, sizeof header);
		return in && header[18] == 2 && header[19] == 2;
	}

	/// Another program with the storage file open read-write, as the sqlite3 tool has it; when
	/// asked, inside a read transaction.
	class OtherProgram
	{
	public:
		OtherProgram(const fs::path& file, bool inTransaction)
		{
			EXPECT_EQ(sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
			const char* sql = inTransaction ? "BEGIN; SELECT COUNT(*) FROM messages;" : "SELECT COUNT(*) FROM messages;";
			EXPECT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
		}
		/// Quits; the last program on the file folds the log back in and removes it.
		~OtherProgram()
		{
			sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
			sqlite3_close(m_db);
		}
		OtherProgram(const OtherProgram&) = delete;
		OtherProgram& operator=(const OtherProgram&) = delete;

	private:
		sqlite3* m_db = nullptr;
	};

	/// A recording of `count` texts that ended while another program held its storage file: the
	/// writer waits for it, then leaves the log beside the file. The program still holds it.
	std::unique_ptr<OtherProgram> recordHeld(const fs::path& bag, int count, bool inTransaction)
	{
		ROSBagWriter writer(bag.string());
		auto other = std::make_unique<OtherProgram>(storageFile(bag), inTransaction);
		for (int i = 0; i < count; ++i)
			writer.writeString(kTopic, std::chrono::milliseconds(i + 1), textOf(i));
		writer.close();
		return other;
	}

	/// Another program reading the file read-only and quitting, as `sqlite3 -readonly` or
	/// Python's sqlite3 with mode=ro do: where the log is missing it leaves an empty one beside
	/// the file, with its index.
	void readByAnotherTool(const fs::path& file)
	{
		sqlite3* db = nullptr;
		EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
		EXPECT_EQ(sqlite3_exec(db, "SELECT COUNT(*) FROM messages", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
		sqlite3_close(db);
	}

	/// Runs `sql` on `file` read-write, as the sqlite3 tool does.
	void editWithAnotherTool(const fs::path& file, const std::string& sql)
	{
		sqlite3* db = nullptr;
		EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
		EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
		sqlite3_close(db);
	}

	void copyInto(const fs::path& folder, const std::vector<fs::path>& files)
	{
		fs::create_directories(folder);
		for (const auto& file : files)
			fs::copy_file(file, folder / file.filename());
	}

	std::set<std::string> entries(const fs::path& folder)
	{
		std::set<std::string> names;
		for (const auto& entry : fs::directory_iterator(folder))
			names.insert(entry.path().filename().string());
		return names;
	}

	/// What a user gets of a bag: the texts read (none when it did not open), the warnings, the error.
	struct Outcome
	{
		std::optional<size_t> texts;
		/// Each text read is one written (its number and its fill), in the order written.
		bool textsIntact = true;
		/// And they are the first ones written, none left out.
		bool textsFromFirst = true;
		std::string warnings;
		std::string error;
	};

	Outcome readBag(const std::string& path)
	{
		Log::CapturingSink log;
		Outcome o;
		try
		{
			ROSBagReader reader(path);
			if (reader.isOpen())
			{
				const auto texts = reader.readString(kTopic, {}, nullptr);
				o.texts = texts.size();
				int last = -1;
				for (const auto& text : texts)
				{
					const int i = std::stoi(text);
					o.textsIntact = o.textsIntact && i > last && text == textOf(i);
					o.textsFromFirst = o.textsFromFirst && i == last + 1;
					last = i;
				}
			}
		}
		catch (const std::exception& e)
		{
			o.error = e.what();
		}
		for (const auto& record : log.find("", Log::Warning))
			o.warnings += record.text + "\n";
		return o;
	}

	enum class Place
	{
		Writable,
		ReadOnlyMount,
		OtherUser
	};

	const char* nameOf(Place place)
	{
		return place == Place::Writable ? "writable" : place == Place::ReadOnlyMount ? "read-only mount" : "another user's folder";
	}

	bool writeText(const char* file, const std::string& text)
	{
		const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
		const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
		if (fd >= 0)
			::close(fd);
		return ok;
	}

	/// In a child: `folder` behind a read-only bind mount seen only by this process (a user
	/// namespace of its own when it is not root).
	bool enterReadOnlyMount(const fs::path& folder)
	{
		const uid_t uid = geteuid();
		const gid_t gid = getegid();
		if (uid == 0)
		{
			if (unshare(CLONE_NEWNS) != 0)
				return false;
		}
		else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeText("/proc/self/setgroups", "deny") ||
				 !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
				 !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
			return false;
		// Private first, so that the mount never reaches the rest of the machine.
		return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
			mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
			mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
	}

	/// In a child: another user than the folder's owner (root becomes nobody; another user
	/// finds the folder made unwritable by the parent).
	bool becomeOtherUser()
	{
		if (geteuid() != 0)
			return true;
		return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
	}

	/// Reads `path` in a child process that cannot write to `folder`. Nothing when this
	/// machine cannot make such a place for it (said in `why`).
	std::optional<Outcome> readFrom(Place place, const fs::path& folder, const std::string& path, std::string& why)
	{
		if (place == Place::Writable)
			return readBag(path);
		const bool chmodded = place == Place::OtherUser && geteuid() != 0;
		if (chmodded)
			fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
		int fds[2];
		if (pipe(fds) != 0)
			return std::nullopt;
		const pid_t pid = fork();
		if (pid == 0)
		{
			::close(fds[0]);
			if (!(place == Place::ReadOnlyMount ? enterReadOnlyMount(folder) : becomeOtherUser()))
				_exit(77);
			// The place must really refuse a new file, or the case proves nothing.
			const std::string probe = (folder / "probe").string();
			const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
			if (fd >= 0)
			{
				::close(fd);
				::unlink(probe.c_str());
				_exit(78);
			}
			const Outcome o = readBag(path);
			const std::string out = (o.texts ? std::to_string(*o.texts) : "-") + (o.textsIntact && o.textsFromFirst ? "+" : "!") + '\x1e' + o.warnings + '\x1e' + o.error;
			size_t written = 0;
			while (written < out.size())
			{
				const ssize_t n = ::write(fds[1], out.data() + written, out.size() - written);
				if (n <= 0)
					break;
				written += static_cast<size_t>(n);
			}
			_exit(0);
		}
		::close(fds[1]);
		std::string out;
		char buffer[4096];
		for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
			if (n > 0)
				out.append(buffer, static_cast<size_t>(n));
		::close(fds[0]);
		int status = 0;
		waitpid(pid, &status, 0);
		if (chmodded)
			fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
		if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
		{
			why = std::string("cannot make a ") + nameOf(place) + " here";
			return std::nullopt;
		}
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reading child ended with status " << status;
		const size_t a = out.find('\x1e'), b = out.find('\x1e', a == std::string::npos ? a : a + 1);
		if (b == std::string::npos)
			return std::nullopt;
		Outcome o;
		const std::string count = out.substr(0, a - 1);
		if (count != "-")
			o.texts = std::stoul(count);
		o.textsIntact = out[a - 1] == '+';
		o.warnings = out.substr(a + 1, b - a - 1);
		o.error = out.substr(b + 1);
		return o;
	}
}

TEST(BagWriteAheadLog, BagCopiesReadAsWhatTheyHoldAndSaySoWhenTheirLogIsMissing)
{
	bag_test::TempDir dir;
	// Readable by another user: the folders are made for the owner alone otherwise.
	fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
	const fs::path held = dir / "held.db3", few = dir / "few.db3";
	const fs::path heldFile = storageFile(held), fewFile = storageFile(few);
	// Both recordings wait for the program that holds their file; side by side, they wait once.
	auto pending = std::async(std::launch::async, [&] { return recordHeld(few, kFew, true); });
	auto heldBy = recordHeld(held, kMany, false);
	auto fewHeldBy = pending.get();
	ASSERT_TRUE(fs::exists(heldFile.string() + "-wal") && fs::exists(heldFile.string() + "-shm"));
	ASSERT_TRUE(fs::exists(fewFile.string() + "-wal"));

	// Copies made while the other programs still hold the files.
	const fs::path afterConnection = dir / "after-connection", afterTransaction = dir / "after-transaction",
				   withoutIndex = dir / "without-index", unreadableLog = dir / "unreadable-log", indexWithoutLog = dir / "index-without-log",
				   lone = dir / "lone";
	copyInto(afterConnection, {held / "metadata.yaml", heldFile});
	copyInto(afterTransaction, {few / "metadata.yaml", fewFile});
	copyInto(withoutIndex, {held / "metadata.yaml", heldFile, heldFile.string() + "-wal"});
	copyInto(unreadableLog, {held / "metadata.yaml", heldFile, heldFile.string() + "-wal"});
	fs::permissions(unreadableLog / (heldFile.filename().string() + "-wal"), fs::perms::none);
	copyInto(indexWithoutLog, {heldFile, heldFile.string() + "-shm"});
	heldBy.reset();
	fewHeldBy.reset();
	// The log is folded back in and gone, the header still names it.
	ASSERT_FALSE(fs::exists(heldFile.string() + "-wal"));
	ASSERT_TRUE(headerNamesLog(heldFile));
	copyInto(lone, {heldFile});
	// The same, then read by another tool, which leaves an empty log and its index beside them.
	const fs::path toolAfterConnection = dir / "tool-after-connection", toolLone = dir / "tool-lone", toolHeld = dir / "tool-held",
				   edited = dir / "edited";
	copyInto(toolAfterConnection, {afterConnection / "metadata.yaml", afterConnection / heldFile.filename()});
	copyInto(toolLone, {heldFile});
	copyInto(toolHeld, {held / "metadata.yaml", heldFile});
	for (const fs::path& folder : {toolAfterConnection, toolLone, toolHeld})
	{
		const fs::path file = folder / heldFile.filename();
		readByAnotherTool(file);
		ASSERT_TRUE(fs::exists(file.string() + "-wal") && fs::file_size(file.string() + "-wal") == 0 && fs::exists(file.string() + "-shm"));
	}
	// A whole bag in one file whose messages another tool deleted in part: metadata.yaml lists more.
	copyInto(edited, {held / "metadata.yaml", heldFile});
	editWithAnotherTool(edited / heldFile.filename(), "PRAGMA journal_mode = DELETE; DELETE FROM messages WHERE id > 60");
	ASSERT_FALSE(headerNamesLog(edited / heldFile.filename()));

	const std::string copiedFile = heldFile.filename().string();
	struct Case
	{
		std::string name;
		std::vector<fs::path> paths; // a bag folder and a storage file in it, or a lone file
		Place place;
		int texts;                          // how many are read: -1 none (an error), 0 fewer than written
		std::vector<std::string> warning;   // parts of the one warning; "{n}" is the number read
		std::vector<std::string> error;     // parts of the error
	};
	const std::vector<Case> cases = {
		{"log folded back in", {held, heldFile}, Place::Writable, kMany, {}, {}},
		{"log folded back in, read by another tool", {toolHeld, toolHeld / copiedFile}, Place::Writable, kMany, {}, {}},
		// Nothing vouches for a lone file in write-ahead-log mode: it may be a copy made during a recording.
		{"log folded back in, lone file", {lone / copiedFile}, Place::Writable, kMany, {copiedFile + "-wal", "may be missing"}, {}},
		{"log folded back in, lone file read by another tool", {toolLone / copiedFile}, Place::Writable, kMany,
			{copiedFile + "-wal is empty", "may be missing"}, {}},
		{"log missing after a connection", {afterConnection, afterConnection / copiedFile}, Place::Writable, 0,
			{copiedFile + "-wal", "{n} of 100 messages"}, {}},
		{"log missing, then read by another tool", {toolAfterConnection, toolAfterConnection / copiedFile}, Place::Writable, 0,
			{copiedFile + "-wal is empty", "{n} of 100 messages"}, {}},
		{"messages deleted by another tool", {edited, edited / copiedFile}, Place::Writable, 60,
			{"fewer messages than the metadata.yaml beside it lists: 60 of 100 messages are read"}, {}},
		{"log missing after a read transaction", {afterTransaction, afterTransaction / fewFile.filename()}, Place::Writable, -1, {},
			{fewFile.filename().string() + "-wal", "not beside it"}},
		{"log missing, its index left, lone file", {indexWithoutLog / copiedFile}, Place::Writable, 0,
			{copiedFile + "-wal", "may be missing"}, {}},
		{"read-only mount without the index", {withoutIndex, withoutIndex / copiedFile}, Place::ReadOnlyMount, kMany, {}, {}},
		{"another user's folder without the index", {withoutIndex, withoutIndex / copiedFile}, Place::OtherUser, kMany, {}, {}},
		{"another user's folder without the index, the log unreadable", {unreadableLog, unreadableLog / copiedFile}, Place::OtherUser, -1, {},
			{copiedFile + "-wal' holds its last messages and cannot be read (Permission denied", "-shm"}},
	};
	for (const Case& c : cases)
		for (const fs::path& path : c.paths)
		{
			SCOPED_TRACE(c.name + ": " + path.string());
			const fs::path folder = fs::is_directory(path) ? path : path.parent_path();
			const auto before = entries(folder);
			std::string why;
			const auto read = readFrom(c.place, folder, path.string(), why);
			if (!read)
			{
				if (!why.empty())
					std::printf("[  SKIPPED  ] %s: %s\n", c.name.c_str(), why.c_str());
				else
					ADD_FAILURE() << "the reading child said nothing";
				continue;
			}
			const Outcome& o = *read;
			if (c.texts < 0)
				EXPECT_FALSE(o.texts.has_value());
			else if (c.texts > 0)
				EXPECT_EQ(o.texts, std::optional<size_t>(c.texts));
			else
				EXPECT_TRUE(o.texts && *o.texts > 0 && *o.texts < kMany) << (o.texts ? *o.texts : 0);
			EXPECT_TRUE(o.textsIntact && o.textsFromFirst);
			const std::string n = o.texts ? std::to_string(*o.texts) : "?";
			for (std::string part : c.warning)
			{
				if (const size_t at = part.find("{n}"); at != std::string::npos)
					part.replace(at, 3, n);
				EXPECT_NE(o.warnings.find(part), std::string::npos) << part << " in: " << o.warnings;
			}
			EXPECT_EQ(std::count(o.warnings.begin(), o.warnings.end(), '\n'), c.warning.empty() ? 0 : 1) << o.warnings;
			for (const std::string& part : c.error)
				EXPECT_NE(o.error.find(part), std::string::npos) << part << " in: " << o.error;
			EXPECT_EQ(o.error.empty(), c.error.empty()) << o.error;
			EXPECT_EQ(o.error.find("not a rosbag2 bag"), std::string::npos) << o.error;
			// Reading leaves the place as it was (no index made beside a log it cannot hold).
			if (c.place != Place::Writable)
			{
				EXPECT_EQ(entries(folder), before);
			}
		}
}

namespace
{
	/// One value of `sql` on `file`, read as immutable (nothing is made beside it).
	int64_t valueOf(const fs::path& file, const std::string& sql)
	{
		sqlite3* db = nullptr;
		int64_t value = -1;
		const std::string uri = "file:" + file.string() + "?immutable=1";
		if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
		{
			sqlite3_stmt* statement = nullptr;
			if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
				value = sqlite3_column_int64(statement, 0);
			sqlite3_finalize(statement);
		}
		sqlite3_close(db);
		return value;
	}

	std::string pageOf(const fs::path& file, int64_t page, int64_t pageSize)
	{
		std::ifstream in(file, std::ios::binary);
		in.seekg((page - 1) * pageSize);
		std::string bytes(static_cast<size_t>(pageSize), '\0');
		in.read(bytes.data(), pageSize);
		return bytes;
	}

	void writePage(const fs::path& file, int64_t page, int64_t pageSize, const std::string& bytes)
	{
		std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
		out.seekp((page - 1) * pageSize);
		out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	}

}

// A storage file copied alone while it was recorded, in write-ahead-log mode with its log left
// behind: as it is, and torn (its time index from a moment before its table, a page of a
// message's payload from another moment), as a copy made while the log was folded back leaves it.
TEST(BagWriteAheadLog, ALoneFileCopiedDuringARecordingSaysItsLastMessagesMayBeMissingAndReadsWhatItsPagesHold)
{
	bag_test::TempDir dir;
	const fs::path bag = dir / "recording.db3", copied = dir / "copied.db3";
	Outcome whileRecorded;
	{
		ROSBagWriter writer(bag.string());
		for (int i = 0; i < kMany; ++i)
		{
			writer.writeString(kTopic, std::chrono::milliseconds(i + 1), textOf(i));
			if (i == 90)
			{
				fs::copy_file(storageFile(bag), copied);
				whileRecorded = readBag(storageFile(bag).string());
			}
		}
		writer.close();
	}
	// The file being recorded reads with its log, all of it so far and without a word.
	EXPECT_EQ(whileRecorded.texts, std::optional<size_t>(91));
	EXPECT_TRUE(whileRecorded.textsIntact && whileRecorded.textsFromFirst);
	EXPECT_EQ(whileRecorded.warnings + whileRecorded.error, "");
	ASSERT_TRUE(headerNamesLog(copied));
	const int64_t held = valueOf(copied, "SELECT COUNT(*) FROM messages");
	ASSERT_GT(held, 10) << "the log was folded into the file once before the copy";
	ASSERT_LT(held, 91);
	const int64_t pageSize = valueOf(copied, "PRAGMA page_size");
	const int64_t indexPage = valueOf(copied, "SELECT rootpage FROM sqlite_master WHERE name = 'timestamp_idx'");
	ASSERT_EQ(valueOf(copied, "SELECT COUNT(*) FROM dbstat WHERE name = 'timestamp_idx'"), 1) << "the index is one page";
	// The index as it was three messages earlier.
	const fs::path earlier = dir / "earlier" / "copied.db3";
	copyInto(earlier.parent_path(), {copied});
	editWithAnotherTool(earlier, "DELETE FROM messages WHERE id > (SELECT MAX(id) - 3 FROM messages)");
	const std::string earlierIndex = pageOf(earlier, indexPage, pageSize);
	const fs::path indexBehind = dir / "index-behind" / "copied.db3", torn = dir / "torn" / "copied.db3";
	copyInto(indexBehind.parent_path(), {copied});
	writePage(indexBehind, indexPage, pageSize, earlierIndex);
	copyInto(torn.parent_path(), {indexBehind});
	// A page in the middle of a payload that points nowhere.
	const int64_t overflowPage = valueOf(copied,
		"SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'overflow' ORDER BY pageno LIMIT 1 OFFSET "
		"(SELECT COUNT(*) / 2 FROM dbstat WHERE name = 'messages' AND pagetype = 'overflow')");
	ASSERT_GT(overflowPage, 1);
	std::string page = pageOf(torn, overflowPage, pageSize);
	page.replace(0, 4, "\xff\xff\xff\xff");
	writePage(torn, overflowPage, pageSize, page);

	struct Case
	{
		std::string name;
		fs::path file;
		int64_t texts;
		std::vector<std::string> warning; // parts of the one warning
	};
	const std::string mayBeMissing = "if it was copied during a recording, its last messages may be missing";
	const std::vector<Case> cases = {
		{"copied during the recording", copied, held, {"copied.db3-wal", mayBeMissing}},
		{"its index behind its table", indexBehind, held,
			{mayBeMissing, "its table holds " + std::to_string(held) + " messages, its time index lists " + std::to_string(held - 3),
				"all its " + std::to_string(held) + " messages are read"}},
		{"torn", torn, held - 1, {mayBeMissing, "1 of its messages could not be read, the " + std::to_string(held - 1) + " others are read"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto before = entries(c.file.parent_path());
		const auto bytes = pageOf(c.file, 1, static_cast<int64_t>(fs::file_size(c.file)));
		const Outcome r = readBag(c.file.string());
		EXPECT_EQ(r.error, "");
		EXPECT_EQ(r.texts, std::optional<size_t>(static_cast<size_t>(c.texts)));
		EXPECT_TRUE(r.textsIntact);
		for (const std::string& part : c.warning)
			EXPECT_NE(r.warnings.find(part), std::string::npos) << part << " in: " << r.warnings;
		EXPECT_EQ(std::count(r.warnings.begin(), r.warnings.end(), '\n'), 1) << r.warnings;
		// The user's file is left as it was, and nothing is made beside it.
		EXPECT_EQ(entries(c.file.parent_path()), before);
		EXPECT_TRUE(pageOf(c.file, 1, static_cast<int64_t>(fs::file_size(c.file))) == bytes);
	}
}

namespace
{
	/// A bag of `kFew` texts, split into files of about 3 texts for sqlite3.
	fs::path writeTexts(const fs::path& bag, const std::string& storage)
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		rosbag2_storage::StorageOptions options;
		options.uri = bag.string();
		options.storage_id = storage;
		options.max_bagfile_size = storage == "sqlite3" ? 3 * 48 * 1024 : 0;
		writer.open(options, {"cdr", "cdr"});
		writer.create_topic({kTopic, "std_msgs/msg/String", "cdr", ""});
		for (int i = 0; i < kFew; ++i)
		{
			std_msgs::msg::String text;
			text.data = textOf(i);
			const auto bytes = bag_test::serialize(text);
			auto message = std::make_shared<rosbag2_storage::SerializedBagMessage>();
			message->topic_name = kTopic;
			message->time_stamp = (i + 1) * 1000000;
			message->serialized_data = rosbag2_storage::make_serialized_data(bytes.data(), bytes.size());
			writer.write(message);
		}
		writer.close();
		return bag;
	}
}

// A metadata.yaml lists each storage file's messages (split bags per file): what a file holds
// is compared with that, for either storage, and the files that hold less are named.
TEST(BagWriteAheadLog, BagsWhoseFilesHoldFewerMessagesThanTheirMetadataListsSaySo)
{
	bag_test::TempDir dir;
	const fs::path split = writeTexts(dir / "split", "sqlite3"), mcap = writeTexts(dir / "mcap", "mcap");
	rosbag2_storage::MetadataIo io;
	const auto splitFiles = io.read_metadata(split.string()).files;
	ASSERT_GE(splitFiles.size(), 3u);
	const fs::path second = split / fs::path(splitFiles[1].path).filename();
	const size_t secondListed = splitFiles[1].message_count;
	ASSERT_GE(secondListed, 2u);
	// The split bag with the last two messages of its second file deleted by another tool.
	const fs::path splitShort = dir / "split-short";
	fs::copy(split, splitShort);
	editWithAnotherTool(splitShort / second.filename(), "DELETE FROM messages WHERE id > (SELECT MAX(id) - 2 FROM messages)");
	// The MCAP bag with a metadata.yaml that lists three messages more than its file holds.
	const fs::path mcapShort = dir / "mcap-short";
	fs::copy(mcap, mcapShort);
	auto metadata = io.read_metadata(mcapShort.string());
	metadata.message_count += 3;
	metadata.files.at(0).message_count += 3;
	metadata.topics_with_message_count.at(0).message_count += 3;
	io.write_metadata(mcapShort.string(), metadata);
	const std::string mcapFile = fs::path(metadata.files.at(0).path).filename().string();

	struct Case
	{
		std::string name;
		std::vector<fs::path> paths;
		size_t texts;
		std::string warning;
	};
	const std::vector<Case> cases = {
		{"split bag", {split, second}, kFew, ""},
		{"MCAP bag", {mcap, mcap / mcapFile}, kFew, ""},
		{"split bag, a file short", {splitShort, splitShort / second.filename()}, kFew - 2,
			(splitShort / second.filename()).string() + " holds fewer messages than the metadata.yaml beside it lists: " +
				std::to_string(secondListed - 2) + " of " + std::to_string(secondListed) + " messages are read"},
		{"MCAP bag, its file short", {mcapShort, mcapShort / mcapFile}, kFew,
			"holds fewer messages than its metadata.yaml lists: " + std::to_string(kFew) + " of " + std::to_string(kFew + 3) + " messages are read"},
	};
	for (const Case& c : cases)
		for (const fs::path& path : c.paths)
		{
			SCOPED_TRACE(c.name + ": " + path.string());
			const Outcome o = readBag(path.string());
			EXPECT_EQ(o.error, "");
			EXPECT_EQ(o.texts, std::optional<size_t>(c.texts));
			EXPECT_TRUE(o.textsIntact);
			EXPECT_EQ(std::count(o.warnings.begin(), o.warnings.end(), '\n'), c.warning.empty() ? 0 : 1) << o.warnings;
			EXPECT_NE(o.warnings.find(c.warning), std::string::npos) << o.warnings;
		}
}
