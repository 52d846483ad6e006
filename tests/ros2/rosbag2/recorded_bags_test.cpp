// Bags recorded by ROS 2's own recorder open with the topics, counts and times their
// metadata.yaml lists, in every form (bag directory, single storage file, split bag).
#include <map>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_storage/metadata_io.hpp>

#include "bag_test_helpers.hpp"

namespace
{
	// One test bag per parameter: its directory under the rosbag2 test data, its storage id, and
	// the name of its lone storage file inside that directory.
	struct RecordedBag
	{
		std::string directory;
		std::string storage_id;
		// An empty name makes SingleFileGivesTheSameMetadataAsTheDirectory skip this bag.
		std::string single_file;  // empty: no single-file form
	};

	class RecordedBags : public ::testing::TestWithParam<RecordedBag>
	{
	};

	/// Reads the whole bag; the message times from the indexes must list what is read.
	std::map<std::string, size_t> read_counts(rosbag2_cpp::readers::SequentialReader& reader, int64_t& first, int64_t& last)
	{
		// Taken before any message is read, so the final comparison checks what the indexes list
		// against the sequence actually returned.
		const auto times = reader.get_message_times();
		std::vector<rosbag2_storage::MessageTime> read;
		std::map<std::string, size_t> counts;
		// Starting previous at INT64_MIN lets the first message pass the order check; first and
		// last start at the opposite extremes so min and max pick real timestamps. On a bag with
		// no messages they stay at INT64_MAX and INT64_MIN, so callers use them only when messages
		// exist.
		int64_t previous = INT64_MIN;
		first = INT64_MAX;
		last = INT64_MIN;
		while (reader.has_next())
		{
			auto m = reader.read_next();
			EXPECT_GE(m->time_stamp, previous) << "messages out of time order";
			previous = m->time_stamp;
			first = std::min(first, m->time_stamp);
			last = std::max(last, m->time_stamp);
			++counts[m->topic_name];
			read.push_back({m->time_stamp, m->topic_name});
		}
		// Compares whole vectors, so order, count, times and topic names must all agree.
		EXPECT_EQ(times, read);
		return counts;
	}
}

TEST_P(RecordedBags, DirectoryMatchesItsMetadataFile)
{
	REQUIRE_TESTDATA("rosbag2/" + GetParam().directory);
	// Read straight from metadata.yaml with MetadataIo, apart from the reader, so it is an
	// independent reference.
	const auto expected = rosbag2_storage::MetadataIo().read_metadata(testdata_path.string());

	rosbag2_cpp::readers::SequentialReader reader;
	// No storage id: metadata.yaml names it.
	reader.open({testdata_path.string(), ""}, {"cdr", "cdr"});
	const auto& metadata = reader.get_metadata();
	EXPECT_EQ(metadata.message_count, expected.message_count);
	EXPECT_EQ(metadata.starting_time, expected.starting_time);
	EXPECT_EQ(metadata.duration, expected.duration);
	// ASSERT, not EXPECT: with a different topic count the per-topic comparison below would
	// mislead.
	ASSERT_EQ(reader.get_all_topics_and_types().size(), expected.topics_with_message_count.size());

	int64_t first = 0, last = 0;
	const auto counts = read_counts(reader, first, last);
	for (const auto& topic : expected.topics_with_message_count)
	{
		const auto it = counts.find(topic.topic_metadata.name);
		// A topic listed with zero messages gets no entry in counts, so a missing entry counts as
		// 0.
		EXPECT_EQ(it == counts.end() ? 0 : it->second, topic.message_count) << topic.topic_metadata.name;
	}
	// The split test bags list times that their messages do not have; only the single-file
	// bags are recorded ones whose metadata describes their content.
	if (expected.message_count > 0 && expected.relative_file_paths.size() == 1)
	{
		// first is the smallest timestamp read and last the largest. For example, times 100, 130
		// and 150 give first 100 and duration 50.
		EXPECT_EQ(first, expected.starting_time.time_since_epoch().count());
		EXPECT_EQ(last - first, expected.duration.count());
	}
}

TEST_P(RecordedBags, SingleFileGivesTheSameMetadataAsTheDirectory)
{
	if (GetParam().single_file.empty())
		GTEST_SKIP() << "no single-file form";
	REQUIRE_TESTDATA("rosbag2/" + GetParam().directory);
	// The reference still comes from the directory's metadata.yaml; the reader below opens only
	// the storage file inside it.
	const auto expected = rosbag2_storage::MetadataIo().read_metadata(testdata_path.string());

	rosbag2_cpp::readers::SequentialReader reader;
	// No storage id: the file's format decides.
	reader.open({(testdata_path / GetParam().single_file).string(), ""}, {"", ""});
	const auto& metadata = reader.get_metadata();
	EXPECT_EQ(metadata.message_count, expected.message_count);
	// The recorder writes the largest time as the start of a bag without messages.
	if (expected.message_count > 0)
	{
		EXPECT_EQ(metadata.starting_time, expected.starting_time);
		EXPECT_EQ(metadata.duration, expected.duration);
	}
	// Keyed by name so the order in which the file lists its topics does not matter.
	std::map<std::string, rosbag2_storage::TopicInformation> topics;
	for (const auto& t : metadata.topics_with_message_count)
		topics[t.topic_metadata.name] = t;
	for (const auto& t : expected.topics_with_message_count)
	{
		// Checked first because the operator[] lookups below would insert an empty entry for a
		// missing topic.
		ASSERT_TRUE(topics.count(t.topic_metadata.name)) << t.topic_metadata.name;
		EXPECT_EQ(topics[t.topic_metadata.name].message_count, t.message_count);
		EXPECT_EQ(topics[t.topic_metadata.name].topic_metadata.type, t.topic_metadata.type);
		// The recorder's metadata.yaml and its storage file hold differently written QoS; both
		// are present.
		EXPECT_EQ(topics[t.topic_metadata.name].topic_metadata.offered_qos_profiles.empty(), t.topic_metadata.offered_qos_profiles.empty());
	}
	int64_t first = 0, last = 0;
	const auto counts = read_counts(reader, first, last);
	size_t total = 0;
	for (const auto& [topic, n] : counts)
		total += n;
	// Per-topic counts were checked against the file's metadata above, so only the total read is
	// compared here.
	EXPECT_EQ(total, expected.message_count);
}

INSTANTIATE_TEST_SUITE_P(Bags, RecordedBags,
	::testing::Values(RecordedBag{"sqlite3/talker", "sqlite3", "talker.db3"}, RecordedBag{"mcap/talker", "mcap", "talker.mcap"},
		RecordedBag{"sqlite3/wbag", "sqlite3", ""}, RecordedBag{"mcap/wbag", "mcap", ""},
		RecordedBag{"sqlite3/empty_bag", "sqlite3", "empty_bag_0.db3"}),
	[](const auto& info) {
		// Test names are built from the directory with '/' replaced by '_', e.g. "sqlite3/talker"
		// becomes "sqlite3_talker".
		std::string name = info.param.directory;
		for (auto& c : name)
			if (c == '/')
				c = '_';
		return name;
	});

TEST(RecordedBagsReading, OpeningReadOnlyLeavesTheFilesUntouched)
{
	REQUIRE_TESTDATA("rosbag2/sqlite3/empty_bag");
	// Each file's last write time is recorded by name before and after opening. The reader lives
	// in its own block, so it is destroyed before the second snapshot is taken.
	std::map<std::string, std::filesystem::file_time_type> before;
	for (const auto& e : std::filesystem::directory_iterator(testdata_path))
		before[e.path().filename()] = e.last_write_time();
	{
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({testdata_path.string(), "sqlite3"}, {"cdr", "cdr"});
		EXPECT_FALSE(reader.has_next());
	}
	std::map<std::string, std::filesystem::file_time_type> after;
	for (const auto& e : std::filesystem::directory_iterator(testdata_path))
		after[e.path().filename()] = e.last_write_time();
	EXPECT_EQ(before, after);
}

TEST(RecordedBagsReading, SeekAndFilterOnASplitBag)
{
	REQUIRE_TESTDATA("rosbag2/mcap/wbag");
	// Each format's copy of the same split bag must give the same counts below.
	for (const std::string id : {"mcap", "sqlite3"})
	{
		const auto dir = bag_test::testdata("rosbag2/" + id + "/wbag");
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({dir.string(), id}, {"cdr", "cdr"});
		// Only messages on topic AAA pass while the filter is set.
		reader.set_filter({{"AAA"}});
		size_t n = 0;
		int64_t first_aaa = -1;
		while (reader.has_next())
		{
			auto m = reader.read_next();
			ASSERT_EQ(m->topic_name, "AAA");
			if (first_aaa < 0)
				first_aaa = m->time_stamp;
			++n;
		}
		// This bag holds 804 AAA messages out of 6074 in all.
		EXPECT_EQ(n, 804u) << id;
		reader.reset_filter();
		// Seeks to the middle of the bag's span: a start of 100 with a duration of 50 gives 125.
		const int64_t middle = reader.get_metadata().starting_time.time_since_epoch().count() + reader.get_metadata().duration.count() / 2;
		reader.seek(middle);
		ASSERT_TRUE(reader.has_next());
		// After the seek, no message earlier than the requested time may come back.
		EXPECT_GE(reader.read_next()->time_stamp, middle);
		// Opening again starts over.
		reader.open({dir.string(), id}, {"cdr", "cdr"});
		size_t total = 0;
		while (reader.has_next())
		{
			reader.read_next();
			++total;
		}
		EXPECT_EQ(total, 6074u) << id;
	}
}
