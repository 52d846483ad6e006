// What the bag writer leaves on disk when it does not get to finish: a process killed while
// writing, a bag that could not be made, a bag given up, a bag that runs out of space; and the
// plain file a finished sqlite3 bag written through its write-ahead log is.

#include "bag_test_helpers.hpp"

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/metadata_io.hpp>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
	rosbag2_storage::StorageOptions options(const fs::path& uri, const std::string& storage, const std::string& preset = "")
	{
		rosbag2_storage::StorageOptions o;
		o.uri = uri.string();
		o.storage_id = storage;
		o.storage_preset_profile = preset;
		return o;
	}

	void openWithTopic(rosbag2_cpp::writers::SequentialWriter& writer, const rosbag2_storage::StorageOptions& o)
	{
		writer.open(o, {"cdr", "cdr"});
		writer.create_topic({"/data", "std_msgs/String", "cdr", ""});
	}

	std::vector<uint8_t> payload(size_t size, int i)
	{
		std::vector<uint8_t> bytes(size);
		for (size_t k = 0; k < size; ++k)
			bytes[k] = static_cast<uint8_t>(k * 7 + static_cast<size_t>(i));
		return bytes;
	}

	/// Bytes no compression makes much smaller.
	std::vector<uint8_t> noise(size_t size, int i)
	{
		std::vector<uint8_t> bytes(size);
		uint32_t state = 2654435761u * static_cast<uint32_t>(i + 1);
		for (auto& b : bytes)
			b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
		return bytes;
	}

	std::vector<std::shared_ptr<rosbag2_storage::SerializedBagMessage>> readAll(const fs::path& uri)
	{
		rosbag2_cpp::readers::SequentialReader reader;
		rosbag2_storage::StorageOptions o;
		o.uri = uri.string();
		reader.open(o, {"cdr", "cdr"});
		std::vector<std::shared_ptr<rosbag2_storage::SerializedBagMessage>> out;
		while (reader.has_next())
			out.push_back(reader.read_next());
		return out;
	}
}

TEST(BagWriterSurvival, AKilledWriterLeavesAStorageFileThatReadsAsTheMessagesWritten)
{
	struct Case
	{
		std::string name;
		std::string storage;
		std::string preset;
		size_t size;      // bytes per message
		int count;        // messages written before the kill
		int pauseAfterMs; // pause after each message but the last
	};
	const std::vector<Case> cases = {
		// Every message committed through the log.
		{"sqlite3 log", "sqlite3", "resilient", 2000, 5, 0},
		// Each message fills a chunk of its own.
		{"mcap full chunks", "mcap", "", 800 * 1024, 3, 0},
		// A slow writer's chunk is written out after a second.
		{"mcap slow messages", "mcap", "", 100, 2, 1100},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		bag_test::TempDir dir;
		const fs::path bag = dir / "killed";
		const pid_t pid = fork();
		if (pid == 0)
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			openWithTopic(writer, options(bag, c.storage, c.preset));
			for (int i = 0; i < c.count; ++i)
			{
				writer.write(bag_test::message("/data", 1000 + i, payload(c.size, i)));
				if (i + 1 < c.count && c.pauseAfterMs)
					std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseAfterMs));
			}
			raise(SIGKILL);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		ASSERT_TRUE(WIFSIGNALED(status));
		EXPECT_FALSE(fs::exists(bag / "metadata.yaml"));
		const auto messages = readAll(bag / ("killed_0." + std::string(c.storage == "mcap" ? "mcap" : "db3")));
		ASSERT_EQ(messages.size(), static_cast<size_t>(c.count));
		for (int i = 0; i < c.count; ++i)
		{
			EXPECT_EQ(messages[static_cast<size_t>(i)]->time_stamp, 1000 + i);
			const auto expected = payload(c.size, i);
			ASSERT_EQ(messages[static_cast<size_t>(i)]->serialized_data->buffer_length, expected.size());
			EXPECT_TRUE(std::equal(expected.begin(), expected.end(), messages[static_cast<size_t>(i)]->serialized_data->buffer));
		}
	}
}

TEST(BagWriterSurvival, ABagThatCannotBeMadeLeavesNothingAndALongPathIsRefusedOnlyBySqlite)
{
	bag_test::TempDir dir;
	// The folder's name fits; the storage file's name in it, 6 characters longer, does not.
	const fs::path longName = dir / (std::string(250, 'n'));
	fs::path deep = dir.path();
	while (deep.string().size() < 500)
		deep /= std::string(60, 'd');
	fs::create_directories(deep);
	struct Case
	{
		fs::path uri;
		std::string storage;
		std::string error; // empty: the bag is made
	};
	const std::vector<Case> cases = {
		{longName, "sqlite3", "File name too long"},
		{longName, "mcap", "File name too long"},
		{deep / "bag", "sqlite3", "more than the 504 SQLite accepts"},
		{deep / "bag", "mcap", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.storage + " " + c.uri.string());
		rosbag2_cpp::writers::SequentialWriter writer;
		if (c.error.empty())
		{
			openWithTopic(writer, options(c.uri, c.storage));
			writer.write(bag_test::message("/data", 5, payload(10, 0)));
			writer.close();
			EXPECT_EQ(readAll(c.uri).size(), 1u);
			continue;
		}
		try
		{
			writer.open(options(c.uri, c.storage), {"cdr", "cdr"});
			ADD_FAILURE() << "opened";
		}
		catch (const std::runtime_error& e)
		{
			EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
		}
		EXPECT_FALSE(fs::exists(c.uri));
	}
}

TEST(BagWriterSurvival, AnAbandonedBagKeepsWhatItHoldsAndOnlyAnEmptyOneIsRemoved)
{
	bag_test::TempDir dir;
	for (const std::string storage : {"sqlite3", "mcap"})
	{
		SCOPED_TRACE(storage);
		const std::string preset = storage == "sqlite3" ? "resilient" : "";
		rosbag2_cpp::writers::SequentialWriter writer;
		const fs::path bag = dir / ("abandoned-" + storage);
		openWithTopic(writer, options(bag, storage, preset));
		writer.write(bag_test::message("/data", 5, payload(10, 0)));
		writer.write(bag_test::message("/data", 6, payload(10, 1)));
		writer.abandon();
		EXPECT_THROW(writer.write(bag_test::message("/data", 7, payload(10, 2))), std::runtime_error);
		EXPECT_EQ(readAll(bag).size(), 2u);

		// A bag that never got a message is removed, and only what the writer made.
		rosbag2_cpp::writers::SequentialWriter empty;
		const fs::path nothing = dir / ("empty-" + storage);
		openWithTopic(empty, options(nothing, storage, preset));
		empty.abandon();
		EXPECT_FALSE(fs::exists(nothing));
	}
}

TEST(BagWriterSurvival, ABagThatRunsOutOfSpaceKeepsWhatWasWrittenAndSaysSo)
{
	for (const std::string storage : {"sqlite3", "mcap"})
	{
		SCOPED_TRACE(storage);
		bag_test::TempDir dir;
		const fs::path bag = dir / "full";
		const pid_t pid = fork();
		if (pid == 0)
		{
			// Files may not grow past 2 MB (a few MCAP chunks): a write beyond fails as on a full disk.
			std::signal(SIGXFSZ, SIG_IGN);
			const rlimit limit{2048 * 1024, 2048 * 1024};
			setrlimit(RLIMIT_FSIZE, &limit);
			rosbag2_cpp::writers::SequentialWriter writer;
			openWithTopic(writer, options(bag, storage, storage == "sqlite3" ? "resilient" : ""));
			int written = 0;
			try
			{
				for (; written < 300; ++written)
					writer.write(bag_test::message("/data", 1000 + written, noise(20000, written)));
			}
			catch (const std::exception&)
			{
			}
			try
			{
				writer.close();
			}
			catch (const std::exception& e)
			{
				std::fprintf(stderr, "close: %s\n", e.what());
			}
			std::_Exit(written < 300 ? 0 : 1);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		ASSERT_TRUE(WIFEXITED(status));
		ASSERT_EQ(WEXITSTATUS(status), 0) << "the limit was not reached";
		// The file reads as whole messages, finished (MCAP: with its summary, which fits once
		// the chunk that failed is taken back), and the metadata lists exactly those.
		const fs::path file = bag / ("full_0." + std::string(storage == "mcap" ? "mcap" : "db3"));
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open(options(file, ""), {"cdr", "cdr"});
		EXPECT_TRUE(reader.get_truncated_files().empty());
		const auto messages = readAll(file);
		ASSERT_GT(messages.size(), 3u);
		for (size_t i = 0; i < messages.size(); ++i)
		{
			EXPECT_EQ(messages[i]->time_stamp, 1000 + static_cast<int64_t>(i));
			EXPECT_EQ(bag_test::payload(*messages[i]), noise(20000, static_cast<int>(i)));
		}
		ASSERT_TRUE(fs::exists(bag / "metadata.yaml"));
		EXPECT_EQ(rosbag2_storage::MetadataIo().read_metadata(bag.string()).message_count, messages.size());
		EXPECT_EQ(readAll(bag).size(), messages.size());
	}
}

TEST(BagWriterSurvival, AFinishedLoggedBagIsOnePlainFile)
{
	bag_test::TempDir dir;
	const fs::path bag = dir / "finished";
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		openWithTopic(writer, options(bag, "sqlite3", "resilient"));
		for (int i = 0; i < 3; ++i)
			writer.write(bag_test::message("/data", i, payload(100, i)));
	}
	const fs::path file = bag / "finished_0.db3";
	EXPECT_FALSE(fs::exists(file.string() + "-wal"));
	sqlite3* db = nullptr;
	ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
	sqlite3_stmt* statement = nullptr;
	ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
	ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
	EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "delete");
	sqlite3_finalize(statement);
	sqlite3_close(db);
	EXPECT_EQ(readAll(bag).size(), 3u);
}
