// tessaryn-host reading bag files as users meet them: a sqlite3 file that another program is
// still recording into (a rollback journal in memory, a write-ahead log emptied at each
// checkpoint), files torn or cut short (copied during a recording, cut in half, one file of a
// split MCAP bag cut), and locations whose names look like SQLite URIs, written and read.

#include "StreamsTestSupport.h"
#include "TestEnv.h"

#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/metadata_io.hpp>
#include <rclcpp/serialization.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using Tessaryn::ROS::test::startPeer;
namespace fs = std::filesystem;

namespace
{
	std::string hostProgram() { return std::getenv("TESSARYN_HOST") ? std::getenv("TESSARYN_HOST") : "tessaryn-host"; }

	int runHost(const std::string& args, std::string& output) { return HostTest::runCommand(hostProgram() + " " + args, output); }

	std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

	/// The image count of the import's line for /cam, or -1 when there is none.
	long camImages(const std::string& out)
	{
		std::smatch match;
		return std::regex_search(out, match, std::regex("/cam: image set, (\\d+) image\\(s\\)")) ? std::stol(match[1]) : -1;
	}

	std::vector<std::uint8_t> imageBytes(int i, int width)
	{
		sensor_msgs::msg::Image image;
		image.header.stamp.sec = 1000 + i;
		image.width = static_cast<std::uint32_t>(width);
		image.height = 8;
		image.encoding = "rgb8";
		image.step = image.width * 3;
		image.data.assign(image.step * image.height, static_cast<std::uint8_t>(i));
		rclcpp::SerializedMessage bytes;
		rclcpp::Serialization<sensor_msgs::msg::Image>().serialize_message(&image, &bytes);
		const auto& raw = bytes.get_rcl_serialized_message();
		return std::vector<std::uint8_t>(raw.buffer, raw.buffer + raw.buffer_length);
	}

	/// A storage file with the Humble tables and `count` images on /cam, in the journal mode
	/// given (as a recorder leaves it: "wal" keeps the mode in the file's header).
	void writeImages(sqlite3* db, int first, int count, int width)
	{
		sqlite3_stmt* insert = nullptr;
		ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO messages (topic_id, timestamp, data) VALUES (1, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
		for (int i = first; i < first + count; ++i)
		{
			const auto bytes = imageBytes(i, width);
			sqlite3_bind_int64(insert, 1, (1000LL + i) * 1000000000LL);
			sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
			ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
			sqlite3_reset(insert);
		}
		sqlite3_finalize(insert);
	}

	sqlite3* makeBagFile(const fs::path& file, const std::string& journal)
	{
		sqlite3* db = nullptr;
		EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
		const std::string sql = "PRAGMA journal_mode = " + journal +
			";"
			"CREATE TABLE schema(schema_version INTEGER PRIMARY KEY, ros_distro TEXT NOT NULL);"
			"CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL,"
			" serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL);"
			"CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL);"
			"CREATE INDEX timestamp_idx ON messages (timestamp ASC);"
			"INSERT INTO schema VALUES (3, 'humble');"
			"INSERT INTO topics VALUES (1, '/cam', 'sensor_msgs/msg/Image', 'cdr', '');";
		EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
		return db;
	}

	std::string fileBytes(const fs::path& file)
	{
		std::ifstream in(file, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), {});
	}

	void writeBytes(const fs::path& file, const std::string& bytes)
	{
		std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	}

	/// The writer program of this suite, recording into `file` until it is told to stop.
	class LiveWriter
	{
	public:
		LiveWriter(const fs::path& file, const std::string& mode) : m_file(file)
		{
			const std::string command = std::string(std::getenv("LIVE_BAG_WRITER")) + " " + quoted(file) + " " + mode + " 64 1 100000";
			m_pipe = popen(command.c_str(), "r");
		}
		bool ready() const
		{
			const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (!fs::exists(m_file.string() + ".ready"))
			{
				if (std::chrono::steady_clock::now() > end)
					return false;
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
			return true;
		}
		/// Stops it: its exit code and its summary line.
		int stop(std::string& summary)
		{
			writeBytes(m_file.string() + ".stop", "\n");
			char buffer[256];
			while (std::fgets(buffer, sizeof buffer, m_pipe))
				summary += buffer;
			const int status = pclose(m_pipe);
			m_pipe = nullptr;
			return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		}
		~LiveWriter()
		{
			if (m_pipe)
			{
				std::string ignored;
				stop(ignored);
			}
		}

	private:
		fs::path m_file;
		FILE* m_pipe = nullptr;
	};
}

// A file that another program records into is read as what was committed when it was opened,
// whole, in every import; the recording never fails for it.
TEST(HostBagFiles, AFileAnotherProgramRecordsIntoReadsWholeAndItsRecordingGoesOn)
{
	for (const std::string mode : {"memory", "wal"})
	{
		SCOPED_TRACE(mode);
		const fs::path file = HostTest::freshBuildFolder("host-bag-files-live-" + mode) / "live.db3";
		LiveWriter writer(file, mode);
		ASSERT_TRUE(writer.ready());
		long last = 0;
		// Before, nearly every import beside this writer failed; a few tell.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(12);
		for (int import = 0; import < 6 && (import < 3 || std::chrono::steady_clock::now() < end); ++import)
		{
			std::string out;
			EXPECT_EQ(runHost("run ROS.ROSBag location=" + quoted(file), out), 0) << out;
			for (const char* fault : {"malformed", "damaged", "cut short", "could not be read", "no such rowid"})
				EXPECT_EQ(out.find(fault), std::string::npos) << out;
			const long images = camImages(out);
			EXPECT_GE(images, 20) << out;
			// Each import sees a later commit than the one before, or the same.
			EXPECT_GE(images, last) << out;
			last = images;
		}
		std::string summary;
		EXPECT_EQ(writer.stop(summary), 0) << summary;
		EXPECT_NE(summary.find(" failed 0"), std::string::npos) << summary;
	}
}

// What can be read of a damaged file is read, with one line that says how much, whatever its
// journal: a copy torn by a recording in rollback-journal mode, a lone write-ahead-log file cut
// in half at a page boundary or inside a page.
TEST(HostBagFiles, WhatCanBeReadOfATornOrCutFileIsReadAndCounted)
{
	const fs::path dir = HostTest::freshBuildFolder("host-bag-files-damaged");
	// A recording of small images in rollback-journal mode at two moments, 600 images and
	// 200 more: a copy made meanwhile has its first pages from the earlier one and the rest
	// from the later one, its trees pointing at pages and rows it does not have.
	constexpr int kEarlier = 600, kLater = 200;
	const fs::path recording = dir / "recording.db3";
	sqlite3* db = makeBagFile(recording, "MEMORY");
	writeImages(db, 0, kEarlier, 8);
	const std::string before = fileBytes(recording);
	writeImages(db, kEarlier, kLater, 8);
	sqlite3_close(db);
	const std::string after = fileBytes(recording);
	// A lone file whose header keeps the write-ahead-log mode (its log folded back in at close).
	constexpr int kLogged = 200;
	const fs::path walFile = dir / "wal-source.db3";
	db = makeBagFile(walFile, "WAL");
	writeImages(db, 0, kLogged, 64);
	sqlite3_close(db);
	ASSERT_FALSE(fs::exists(walFile.string() + "-wal"));
	const std::string wal = fileBytes(walFile);
	const size_t page = 4096;
	const auto torn = [&](size_t pages) { return before.substr(0, pages * page) + after.substr(pages * page); };

	struct Case
	{
		std::string name;
		std::string bytes;
		int whole;
	};
	const std::vector<Case> cases = {
		{"torn-after-its-first-page", torn(1), kEarlier + kLater},
		{"torn-in-the-middle", torn(before.size() / page / 2), kEarlier + kLater},
		{"wal-cut-at-a-page", wal.substr(0, wal.size() / 2 / page * page), kLogged},
		{"wal-cut-inside-a-page", wal.substr(0, wal.size() / 2 / page * page + 1000), kLogged},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const fs::path file = dir / (c.name + ".db3");
		writeBytes(file, c.bytes);
		std::string out;
		EXPECT_EQ(runHost("run ROS.ROSBag location=" + quoted(file), out), 0) << out;
		EXPECT_EQ(out.find("malformed"), std::string::npos) << out;
		const long images = camImages(out);
		EXPECT_GT(images, 0) << out;
		EXPECT_LT(images, c.whole) << out;
		// The line names the finding and how many of the messages it names are read.
		std::smatch match;
		ASSERT_TRUE(std::regex_search(out, match, std::regex("is damaged \\(SQLite's check of its pages: [^)]+\\): (\\d+) of its messages could not be read, the (\\d+) others are read")))
			<< out;
		EXPECT_EQ(std::stol(match[2]), images) << out;
		// Nothing is made beside the file, and the file is as it was.
		EXPECT_FALSE(fs::exists(file.string() + "-wal"));
		EXPECT_FALSE(fs::exists(file.string() + "-shm"));
		EXPECT_EQ(fileBytes(file), c.bytes);
	}
}

// A split MCAP bag with one file cut short says how many of that file's listed messages are read.
TEST(HostBagFiles, ASplitMcapBagWithAFileCutShortSaysHowManyOfItsMessagesAreRead)
{
	const fs::path dir = HostTest::freshBuildFolder("host-bag-files-split");
	// Messages outside chunks: a cut keeps those before it.
	const fs::path config = dir / "unchunked.yaml";
	writeBytes(config, "noChunking: true\n");
	const fs::path bag = dir / "split";
	constexpr int kImages = 48;
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		rosbag2_storage::StorageOptions options;
		options.uri = bag.string();
		options.storage_id = "mcap";
		options.storage_config_uri = config.string();
		options.max_bagfile_duration = 8;
		writer.open(options, {"cdr", "cdr"});
		writer.create_topic({"/cam", "sensor_msgs/msg/Image", "cdr", ""});
		for (int i = 0; i < kImages; ++i)
		{
			const auto bytes = imageBytes(i, 64);
			auto message = std::make_shared<rosbag2_storage::SerializedBagMessage>();
			message->topic_name = "/cam";
			message->time_stamp = (1000LL + i) * 1000000000LL;
			message->serialized_data = rosbag2_storage::make_serialized_data(bytes.data(), bytes.size());
			writer.write(message);
		}
		writer.close();
	}
	const auto files = rosbag2_storage::MetadataIo().read_metadata(bag.string()).files;
	ASSERT_GE(files.size(), 3u);
	const fs::path second = bag / fs::path(files[1].path).filename();
	const size_t listed = files[1].message_count;
	ASSERT_GE(listed, 3u);
	const std::string whole = fileBytes(second);
	writeBytes(second, whole.substr(0, whole.size() * 2 / 3));

	std::string out;
	EXPECT_EQ(runHost("run ROS.ROSBag location=" + quoted(bag), out), 0) << out;
	std::smatch match;
	ASSERT_TRUE(std::regex_search(out, match,
		std::regex("The bag file " + second.string() + " is cut short \\(it ends before its footer\\): (\\d+) of " + std::to_string(listed) +
			" messages are read")))
		<< out;
	const long read = std::stol(match[1]);
	EXPECT_LT(read, static_cast<long>(listed));
	EXPECT_EQ(camImages(out), kImages - static_cast<long>(listed) + read) << out;
	EXPECT_EQ(HostTest::countOf(out, "cut short"), 1u) << out;
}

// A location is a path whatever characters it holds: one that reads as a SQLite URI is
// written and read as the file of that name, and a folder its URI would name is left alone.
TEST(HostBagFiles, LocationsThatLookLikeUrisAreWrittenAndReadAsTheirOwnName)
{
	auto camera = startPeer({"images", "/hostbagfiles/image", "16", "8", "rgb8", "reliable", "20", "120"});
	const fs::path dir = HostTest::freshBuildFolder("host-bag-files-names");
	// What "file:rel2.db3" would name as a URI, with a bag of someone else's in it.
	fs::create_directories(dir / "rel2.db3");
	writeBytes(dir / "rel2.db3" / "keep", "someone else's");
	for (const std::string name : {"file:rel2.db3", "file:q?mode=ro.db3", "a#b%41?c.db3"})
	{
		SCOPED_TRACE(name);
		std::string out;
		const std::string cd = "cd " + quoted(dir) + " && ";
		ASSERT_EQ(HostTest::runCommand(cd + hostProgram() + " stream 'ROS Image Stream' topicName=/hostbagfiles/image --frames 3 --seconds 60 "
										   "--start-attempts 20 --save ROS.ROSBag '" + name + "'",
					  out),
			0)
			<< out;
		const fs::path storage = dir / name / (name + "_0.db3");
		ASSERT_TRUE(fs::exists(storage)) << out;
		EXPECT_GT(fs::file_size(storage), 0u);
		out.clear();
		EXPECT_EQ(HostTest::runCommand(cd + hostProgram() + " run ROS.ROSBag 'location=" + name + "'", out), 0) << out;
		EXPECT_NE(out.find("/hostbagfiles/image: image set, 3 image(s)"), std::string::npos) << out;
	}
	std::vector<std::string> beside;
	for (const auto& entry : fs::directory_iterator(dir / "rel2.db3"))
		beside.push_back(entry.path().filename().string());
	EXPECT_EQ(beside, std::vector<std::string>{"keep"});
}
