// An MCAP file cut short (a recorder that was killed) reads as the messages of its whole
// records before the cut, wherever the cut falls, and says so: a warning once per file and
// SequentialReader::get_truncated_files().
#include <fstream>
#include <mutex>

#include <rcutils/logging.h>
#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>

#include "bag_test_helpers.hpp"

namespace fs = std::filesystem;

namespace
{
	using bag_test::read_file;
	using bag_test::write_file;

	std::mutex log_mutex;
	std::vector<std::string> warnings;
	void capture(const char* name, int severity, long long, const char* message)
	{
		std::lock_guard<std::mutex> lock(log_mutex);
		if (severity == RCUTILS_LOG_SEVERITY_WARN && std::string(name) == "rosbag2_storage")
			warnings.push_back(message);
	}
	size_t warning_count()
	{
		std::lock_guard<std::mutex> lock(log_mutex);
		return warnings.size();
	}

	struct Read
	{
		std::vector<std::vector<uint8_t>> payloads;
		std::vector<rosbag2_storage::MessageTime> times;
		std::vector<rosbag2_storage::MessageTime> indexed_times;
		std::vector<std::string> truncated_files;
	};

	Read read_all(const fs::path& path)
	{
		Read r;
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({path.string(), ""}, {"cdr", "cdr"});
		r.indexed_times = reader.get_message_times();
		while (reader.has_next())
		{
			const auto m = reader.read_next();
			r.payloads.push_back(bag_test::payload(*m));
			r.times.push_back({m->time_stamp, m->topic_name});
		}
		r.truncated_files = reader.get_truncated_files();
		return r;
	}

	/// End offsets of the top-level records of a whole MCAP file.
	std::vector<size_t> record_ends(const std::vector<uint8_t>& bytes)
	{
		std::vector<size_t> ends;
		size_t pos = 8;
		while (pos + 9 <= bytes.size() - 8)
		{
			uint64_t length;
			memcpy(&length, bytes.data() + pos + 1, 8);
			pos += 9 + static_cast<size_t>(length);
			ends.push_back(pos);
		}
		return ends;
	}

	class TruncatedMcap : public ::testing::TestWithParam<std::string>
	{
	protected:
		void SetUp() override { rcutils_logging_set_output_handler(capture); }
		void TearDown() override { rcutils_logging_set_output_handler(nullptr); }
	};
}

TEST_P(TruncatedMcap, EveryCutReadsTheWholeRecordsBeforeItAndIsReported)
{
	bag_test::TempDir dir;
	const auto config = dir / "config.yaml";
	std::ofstream(config) << GetParam();
	rosbag2_storage::StorageOptions options{(dir / "source").string(), "mcap"};
	options.storage_config_uri = config.string();
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open(options, {"cdr", "cdr"});
		writer.create_topic({"/a", "std_msgs/msg/String", "cdr", ""});
		writer.create_topic({"/b", "std_msgs/msg/String", "cdr", ""});
		for (int i = 0; i < 10; ++i)
			writer.write(bag_test::message(i % 3 ? "/a" : "/b", 1000 + i, std::vector<uint8_t>(30 + i, static_cast<uint8_t>(i))));
	}
	const auto whole = read_file(dir / "source" / "source_0.mcap");
	const Read full = read_all(dir / "source" / "source_0.mcap");
	ASSERT_EQ(full.payloads.size(), 10u);
	ASSERT_TRUE(full.truncated_files.empty());

	const auto ends = record_ends(whole);
	size_t last_count = 0;
	size_t boundary = 8;  // the last record end at or before the cut
	for (size_t length = 8; length < whole.size(); ++length)
	{
		SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
		const auto path = dir / "cut.mcap";
		write_file(path, whole, length);
		const bool at_boundary = std::find(ends.begin(), ends.end(), length) != ends.end();
		const size_t before = warning_count();
		Read r;
		ASSERT_NO_THROW(r = read_all(path));
		// The file is reported as cut, once, however often it is opened.
		ASSERT_EQ(r.truncated_files, std::vector<std::string>{path.string()});
		EXPECT_EQ(warning_count(), before + 1);
		if (at_boundary)
		{
			read_all(path);
			EXPECT_EQ(warning_count(), before + 1);
		}
		// What is read is the start of the bag, and the indexes list the same.
		ASSERT_LE(r.payloads.size(), full.payloads.size());
		for (size_t i = 0; i < r.payloads.size(); ++i)
		{
			EXPECT_EQ(r.payloads[i], full.payloads[i]) << i;
			EXPECT_EQ(r.times[i], full.times[i]) << i;
		}
		EXPECT_EQ(r.indexed_times, r.times);
		// A cut inside a record reads what the cut at the record's start reads.
		if (at_boundary)
		{
			EXPECT_GE(r.payloads.size(), last_count);
			boundary = length;
			last_count = r.payloads.size();
		}
		else
		{
			EXPECT_EQ(r.payloads.size(), last_count) << "last whole record ends at " << boundary;
		}
	}
	// Once the data section is whole, every message is there.
	EXPECT_EQ(last_count, full.payloads.size());
}

INSTANTIATE_TEST_SUITE_P(WriterVariants, TruncatedMcap,
	::testing::Values("compression: Zstd\nchunkSize: 150\n", "compression: None\nchunkSize: 150\n", "noChunking: true\n"),
	[](const auto& info) { return std::string(info.index == 0 ? "zstd_chunks" : info.index == 1 ? "plain_chunks" : "no_chunks"); });
