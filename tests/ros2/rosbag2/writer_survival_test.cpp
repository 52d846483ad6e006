// What the bag writer leaves on disk when it does not get to finish: a process killed while
// writing, a bag that could not be made, a bag given up; and the plain file a finished sqlite3
// bag written through its write-ahead log is.

#include "bag_test_helpers.hpp"

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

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

TEST(BagWriterSurvival, AnAbandonedBagIsRemovedAndAFinishedLoggedOneIsOnePlainFile)
{
	bag_test::TempDir dir;
	for (const std::string storage : {"sqlite3", "mcap"})
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		const fs::path bag = dir / ("abandoned-" + storage);
		openWithTopic(writer, options(bag, storage, storage == "sqlite3" ? "resilient" : ""));
		writer.write(bag_test::message("/data", 5, payload(10, 0)));
		writer.abandon();
		EXPECT_FALSE(fs::exists(bag)) << storage;
		EXPECT_THROW(writer.write(bag_test::message("/data", 6, payload(10, 1))), std::runtime_error);
	}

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
