// A program recording into a sqlite3 bag file while others read it, as ROS 2's recorder does:
// the Humble tables, one rgb8 image on /cam per commit, a reader holding the file waited for.
//
//   live_bag_writer <file> <memory|wal> <width> <period-ms> <max-messages>
//       memory: rollback journal in memory (the recorder's default); wal: a write-ahead log
//       folded back into the file and emptied (TRUNCATE) after every commit.
//       Writes <file>.ready after its first 20 messages and goes on until <file>.stop exists
//       (or <max-messages> are written, then waits for it); prints
//       "commits N longest-commit-ms M failed F" and exits 1 when a commit failed.

#include <rclcpp/serialization.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{
	bool run(sqlite3* db, const char* sql)
	{
		char* error = nullptr;
		const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
		if (rc != SQLITE_OK)
			std::fprintf(stderr, "live_bag_writer: %s: %s\n", sql, error ? error : sqlite3_errmsg(db));
		sqlite3_free(error);
		return rc == SQLITE_OK;
	}
}

int main(int argc, char** argv)
{
	if (argc != 6)
	{
		std::fprintf(stderr, "usage: live_bag_writer <file> <memory|wal> <width> <period-ms> <max-messages>\n");
		return 2;
	}
	const std::string file = argv[1], mode = argv[2];
	const int width = std::stoi(argv[3]), periodMs = std::stoi(argv[4]), maxMessages = std::stoi(argv[5]);
	sqlite3* db = nullptr;
	if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
		return 2;
	sqlite3_busy_timeout(db, 5000);
	const bool wal = mode == "wal";
	if (!run(db, wal ? "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; PRAGMA synchronous = OFF;"
					 : "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;") ||
		!run(db, "CREATE TABLE schema(schema_version INTEGER PRIMARY KEY, ros_distro TEXT NOT NULL);"
				 "CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL,"
				 " serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL);"
				 "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL);"
				 "CREATE INDEX timestamp_idx ON messages (timestamp ASC);"
				 "INSERT INTO schema VALUES (3, 'humble');"
				 "INSERT INTO topics VALUES (1, '/cam', 'sensor_msgs/msg/Image', 'cdr', '');"))
		return 2;
	sqlite3_stmt* insert = nullptr;
	sqlite3_prepare_v2(db, "INSERT INTO messages (topic_id, timestamp, data) VALUES (1, ?, ?)", -1, &insert, nullptr);

	rclcpp::Serialization<sensor_msgs::msg::Image> serialization;
	sensor_msgs::msg::Image image;
	image.width = static_cast<uint32_t>(width);
	image.height = 8;
	image.encoding = "rgb8";
	image.step = image.width * 3;
	long commits = 0, failed = 0;
	std::chrono::steady_clock::duration longest{};
	for (int i = 0; !std::filesystem::exists(file + ".stop"); ++i)
	{
		if (i >= maxMessages)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			continue;
		}
		image.header.stamp.sec = 1000 + i;
		image.data.assign(image.step * image.height, static_cast<uint8_t>(i));
		rclcpp::SerializedMessage bytes;
		serialization.serialize_message(&image, &bytes);
		const auto& raw = bytes.get_rcl_serialized_message();
		const auto start = std::chrono::steady_clock::now();
		sqlite3_bind_int64(insert, 1, (1000LL + i) * 1000000000LL);
		sqlite3_bind_blob(insert, 2, raw.buffer, static_cast<int>(raw.buffer_length), SQLITE_STATIC);
		const int rc = sqlite3_step(insert);
		sqlite3_reset(insert);
		if (rc != SQLITE_DONE)
		{
			std::fprintf(stderr, "live_bag_writer: commit %d: %s\n", i, sqlite3_errmsg(db));
			++failed;
		}
		if (wal)
			sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
		longest = std::max(longest, std::chrono::steady_clock::now() - start);
		++commits;
		if (i + 1 == 20)
			std::ofstream(file + ".ready").put('\n');
		if (periodMs > 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
	}
	sqlite3_finalize(insert);
	sqlite3_close(db);
	std::printf("commits %ld longest-commit-ms %.1f failed %ld\n", commits,
		std::chrono::duration<double, std::milli>(longest).count(), failed);
	return failed ? 1 : 0;
}
