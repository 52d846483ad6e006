// The MCAP writer's open chunk reaches the file on its own, a second after its first message,
// when no further message comes: a writer killed after its stream went quiet keeps the last
// messages. Writes from several threads, the flusher and a close racing them stay consistent.
// A writer counts a message as in the file only once the file holds it.

#include "bag_test_helpers.hpp"

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/mcap/writer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
	std::vector<uint8_t> payload(int i)
	{
		std::vector<uint8_t> bytes(100);
		for (size_t k = 0; k < bytes.size(); ++k)
			bytes[k] = static_cast<uint8_t>(k * 3 + static_cast<size_t>(i));
		return bytes;
	}

	/// The messages the file holds now (a file still being written reads up to its last whole record).
	std::vector<std::shared_ptr<rosbag2_storage::SerializedBagMessage>> readNow(const fs::path& file)
	{
		std::vector<std::shared_ptr<rosbag2_storage::SerializedBagMessage>> out;
		try
		{
			rosbag2_cpp::readers::SequentialReader reader;
			rosbag2_storage::StorageOptions o;
			o.uri = file.string();
			reader.open(o, {"cdr", "cdr"});
			while (reader.has_next())
				out.push_back(reader.read_next());
		}
		catch (const std::exception&)
		{
			// Not one whole message yet.
		}
		return out;
	}

	/// Polls the file until it holds `count` messages; false when it does not within the bound.
	bool waitForMessages(const fs::path& file, size_t count, std::chrono::seconds bound = std::chrono::seconds(60))
	{
		const auto end = std::chrono::steady_clock::now() + bound;
		while (std::chrono::steady_clock::now() < end)
		{
			if (readNow(file).size() >= count)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return false;
	}
}

TEST(McapOpenChunk, AQuietWritersLastMessagesReachTheFileWithoutAnotherWriteAndSurviveAKill)
{
	for (const std::string preset : {"", "fastwrite"})
	{
		SCOPED_TRACE("preset '" + preset + "'");
		bag_test::TempDir dir;
		const fs::path bag = dir / "quiet";
		const int count = 3;
		const pid_t pid = fork();
		if (pid == 0)
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			rosbag2_storage::StorageOptions o;
			o.uri = bag.string();
			o.storage_id = "mcap";
			o.storage_preset_profile = preset;
			writer.open(o, {"cdr", "cdr"});
			writer.create_topic({"/data", "std_msgs/String", "cdr", ""});
			for (int i = 0; i < count; ++i)
				writer.write(bag_test::message("/data", 1000 + i, payload(i)));
			// Quiet from here on, until killed.
			for (;;)
				pause();
		}
		const fs::path file = bag / "quiet_0.mcap";
		const bool flushed = waitForMessages(file, count);
		kill(pid, SIGKILL);
		int status = 0;
		waitpid(pid, &status, 0);
		ASSERT_TRUE(flushed) << "the file did not get the " << count << " messages written";
		ASSERT_TRUE(WIFSIGNALED(status));
		const auto messages = readNow(file);
		ASSERT_EQ(messages.size(), static_cast<size_t>(count));
		for (int i = 0; i < count; ++i)
		{
			EXPECT_EQ(messages[static_cast<size_t>(i)]->time_stamp, 1000 + i);
			EXPECT_EQ(bag_test::payload(*messages[static_cast<size_t>(i)]), payload(i));
		}
	}
}

TEST(McapOpenChunk, WritesFromSeveralThreadsTheFlusherAndACloseRacingThemLoseNothingWritten)
{
	bag_test::TempDir dir;
	const fs::path file = dir / "threads.mcap";
	rosbag2_storage::mcap::Writer writer(file.string(), {});
	const uint16_t schema = writer.add_schema("std_msgs/String", "", "");
	const uint16_t channel = writer.add_channel("/data", "cdr", schema, {});
	const int threads = 4;
	std::atomic<int> written{0};
	std::atomic<uint64_t> nextTime{1};
	auto burst = [&](int messages) {
		std::vector<std::thread> writers;
		for (int t = 0; t < threads; ++t)
			writers.emplace_back([&, messages] {
				for (int i = 0; i < messages; ++i)
				{
					const uint64_t time = nextTime++;
					const auto bytes = payload(static_cast<int>(time));
					try
					{
						writer.write_message(channel, 0, time, time, bytes.data(), bytes.size());
						++written;
					}
					catch (const std::exception& e)
					{
						EXPECT_NE(std::string(e.what()).find("writer is closed"), std::string::npos) << e.what();
					}
				}
			});
		return writers;
	};

	// A first burst, left to the flusher.
	for (auto& t : burst(25))
		t.join();
	ASSERT_TRUE(waitForMessages(file, static_cast<size_t>(written.load())));
	// A second one with the close in the middle of it: writes after the close are refused.
	auto writers = burst(200);
	while (written.load() < 100 + 25 * threads)
		std::this_thread::yield();
	writer.close();
	for (auto& t : writers)
		t.join();

	const auto messages = readNow(file);
	EXPECT_EQ(messages.size(), static_cast<size_t>(written.load()));
	std::set<int64_t> times;
	for (const auto& m : messages)
	{
		times.insert(m->time_stamp);
		EXPECT_EQ(bag_test::payload(*m), payload(static_cast<int>(m->time_stamp)));
	}
	EXPECT_EQ(times.size(), messages.size());
}

TEST(McapOpenChunk, AMessageIsCountedAsInTheFileOnlyOnceTheFileHoldsIt)
{
	for (const std::string storage : {"mcap", "sqlite3"})
	{
		SCOPED_TRACE(storage);
		bag_test::TempDir dir;
		const fs::path bag = dir / "counted";
		rosbag2_cpp::writers::SequentialWriter writer;
		rosbag2_storage::StorageOptions o;
		o.uri = bag.string();
		o.storage_id = storage;
		writer.open(o, {"cdr", "cdr"});
		writer.create_topic({"/a", "std_msgs/String", "cdr", ""});
		writer.create_topic({"/b", "std_msgs/String", "cdr", ""});
		const fs::path file = bag / (storage == "mcap" ? "counted_0.mcap" : "counted_0.db3");
		auto heldOn = [&file](const std::string& topic) {
			size_t count = 0;
			for (const auto& message : readNow(file))
				count += message->topic_name == topic ? 1 : 0;
			return count;
		};
		const size_t count = 10;
		for (size_t i = 0; i < count; ++i)
		{
			writer.write(bag_test::message("/a", 1000 + static_cast<int64_t>(i), payload(static_cast<int>(i))));
			if (i % 2 == 0)
				writer.write(bag_test::message("/b", 1000 + static_cast<int64_t>(i), payload(static_cast<int>(i))));
			// Counted first, read after: the file only grows in between.
			const size_t a = writer.messages_in_files("/a"), b = writer.messages_in_files("/b");
			EXPECT_LE(a, heldOn("/a")) << i;
			EXPECT_LE(b, heldOn("/b")) << i;
			if (storage == "sqlite3")
			{
				EXPECT_EQ(a, i + 1);
				EXPECT_EQ(b, i / 2 + 1);
			}
		}
		// MCAP writes its open chunk within a second without a further write.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (writer.messages_in_files("/a") < count && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		EXPECT_EQ(writer.messages_in_files("/a"), count);
		EXPECT_EQ(writer.messages_in_files("/b"), count / 2);
		EXPECT_EQ(heldOn("/a"), count);
		EXPECT_EQ(writer.messages_in_files("/nosuch"), 0u);
	}
}
