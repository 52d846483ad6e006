// What our writer writes, our reader reads back byte for byte, in time order, with the
// metadata rosbag2 keeps, in every storage format and MCAP writer variant.
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/mcap/record_reader.hpp>
#include <rosbag2_storage/mcap/writer.hpp>
#include <rosbag2_storage/metadata_io.hpp>

#include "bag_test_helpers.hpp"

namespace fs = std::filesystem;

namespace
{
	// One storage setup per parameter; name becomes the test name suffix.
	struct Variant
	{
		std::string name;
		std::string storage_id;
		// When set, it is written to writer.yaml in the test's temporary directory and passed as
		// storage_config_uri.
		std::string config;  // MCAP writer options as YAML; empty for the defaults
	};

	// chatter carries a QoS string and camera an empty one, so both cases go through the writer
	// and reader.
	const rosbag2_storage::TopicMetadata chatter{"/chatter", "std_msgs/msg/String", "cdr", "- history: 3\n  depth: 0\n"};
	const rosbag2_storage::TopicMetadata camera{"/camera/image", "sensor_msgs/msg/Image", "cdr", ""};

	// One message as the tests write it, kept so that what is read back can be compared field by
	// field.
	struct Written
	{
		std::string topic;
		int64_t time;
		std::vector<uint8_t> bytes;
	};

	/// Messages of two topics, with times that go back and forth so that chunks overlap.
	std::vector<Written> sample_messages()
	{
		std::vector<Written> out;
		for (int i = 0; i < 300; ++i)
		{
			// Because 37 and 300 share no factor, (i * 37) % 300 reaches each value 0 to 299
			// exactly once. The 300 times are therefore distinct and 1000 apart, but written out
			// of order: i=1 gives offset 37,000, and i=9 gives 333 % 300 = 33, so 33,000.
			const int64_t time = 1'000'000'000 + ((i * 37) % 300) * 1000;
			// Every third payload is large (i=0 gives 5000 bytes, i=3 gives 5003) and the rest are
			// i bytes long. Each payload is filled with i truncated to a byte, and the four bytes
			// inserted next come before it.
			std::vector<uint8_t> bytes(static_cast<size_t>(i % 3 == 0 ? 5000 + i : i), static_cast<uint8_t>(i));
			bytes.insert(bytes.begin(), {0, 1, 0, 0});
			// Odd i goes to chatter, so each of the two topics gets 150 messages.
			out.push_back({i % 2 ? chatter.name : camera.name, time, bytes});
		}
		return out;
	}

	class RoundTrip : public ::testing::TestWithParam<Variant>
	{
	protected:
		// Builds the storage options for the current parameter. writer.yaml is rewritten on each
		// call whenever the variant has a config.
		rosbag2_storage::StorageOptions options(const fs::path& uri)
		{
			rosbag2_storage::StorageOptions o;
			o.uri = uri.string();
			o.storage_id = GetParam().storage_id;
			if (!GetParam().config.empty())
			{
				const auto config = dir / "writer.yaml";
				std::ofstream(config) << GetParam().config;
				o.storage_config_uri = config.string();
			}
			return o;
		}

		// The writer is destroyed when this returns, which closes the bag before any test reads
		// it.
		void write_bag(const fs::path& uri, const std::vector<Written>& messages)
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			writer.open(options(uri), {"cdr", "cdr"});
			writer.create_topic(chatter);
			writer.create_topic(camera);
			writer.create_topic(chatter);  // again: no effect
			for (const auto& m : messages)
				writer.write(bag_test::message(m.topic, m.time, m.bytes));
		}

		// A fresh temporary directory for each test instance; bags and writer.yaml are created
		// inside it.
		bag_test::TempDir dir;
	};

	std::string extension(const std::string& storage_id)
	{
		// Any id other than "mcap" gets the sqlite3 extension.
		return storage_id == "mcap" ? ".mcap" : ".db3";
	}
}

TEST_P(RoundTrip, ReadsBackEveryMessageInTimeOrderWithMetadata)
{
	const auto messages = sample_messages();
	const auto bag = dir / "my_bag";
	write_bag(bag, messages);

	// Humble's layout: the directory, one storage file named after it, metadata.yaml.
	const auto file = bag / ("my_bag_0" + extension(GetParam().storage_id));
	ASSERT_TRUE(fs::is_regular_file(file));
	ASSERT_TRUE(fs::is_regular_file(bag / "metadata.yaml"));

	auto expected = messages;
	// The reader returns messages in time order, so the reference is sorted by time. With all
	// times distinct the order is fully determined.
	std::stable_sort(expected.begin(), expected.end(), [](const Written& a, const Written& b) { return a.time < b.time; });

	// The storage id given, or none: it is then taken from metadata.yaml or the file itself.
	for (const auto& [uri, storage_id] : {std::pair{bag, GetParam().storage_id}, std::pair{file, GetParam().storage_id},
			 std::pair{bag, std::string()}, std::pair{file, std::string()}})
	{
		// Marks failures with the current combination of uri and storage id.
		SCOPED_TRACE(uri.string() + " storage id '" + storage_id + "'");
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({uri.string(), storage_id}, {"cdr", "cdr"});
		// The times from the indexes, asked before and while reading, list what is read.
		const auto times = reader.get_message_times();
		const auto& metadata = reader.get_metadata();
		EXPECT_EQ(metadata.message_count, messages.size());
		// The smallest time is offset 0, i.e. 1,000,000,000, and the duration runs to offset
		// 299,000.
		EXPECT_EQ(metadata.starting_time.time_since_epoch().count(), expected.front().time);
		EXPECT_EQ(metadata.duration.count(), expected.back().time - expected.front().time);
		std::map<std::string, rosbag2_storage::TopicInformation> topics;
		for (const auto& t : metadata.topics_with_message_count)
			topics[t.topic_metadata.name] = t;
		ASSERT_EQ(topics.size(), 2u);
		EXPECT_EQ(topics[chatter.name].topic_metadata, chatter);
		EXPECT_EQ(topics[camera.name].topic_metadata, camera);
		// 150 is the number of odd indices among 0 to 299.
		EXPECT_EQ(topics[chatter.name].message_count, 150u);

		// Payloads read earlier stay valid while later ones are read.
		std::vector<std::shared_ptr<rosbag2_storage::SerializedBagMessage>> read;
		while (reader.has_next())
			read.push_back(reader.read_next());
		ASSERT_EQ(read.size(), expected.size());
		ASSERT_EQ(times.size(), expected.size());
		for (size_t i = 0; i < read.size(); ++i)
		{
			EXPECT_EQ(read[i]->time_stamp, expected[i].time) << i;
			EXPECT_EQ(read[i]->topic_name, expected[i].topic) << i;
			EXPECT_EQ(bag_test::payload(*read[i]), expected[i].bytes) << i;
			EXPECT_EQ(times[i], (rosbag2_storage::MessageTime{read[i]->time_stamp, read[i]->topic_name})) << i;
		}
		// Reading past the end throws instead of returning an empty message.
		EXPECT_THROW(reader.read_next(), std::runtime_error);
		// Asked again after everything is read, the times must be unchanged.
		EXPECT_EQ(reader.get_message_times(), times);
		// A bag closed normally leaves no truncated files.
		EXPECT_TRUE(reader.get_truncated_files().empty());
	}
}

TEST_P(RoundTrip, FilterAndSeek)
{
	const auto messages = sample_messages();
	write_bag(dir / "bag", messages);
	rosbag2_cpp::readers::SequentialReader reader;
	reader.open({(dir / "bag").string(), GetParam().storage_id}, {"cdr", "cdr"});

	// Only chatter's 150 messages may come through, although they are spread across chunks with
	// camera's.
	reader.set_filter({{chatter.name}});
	size_t n = 0;
	while (reader.has_next())
	{
		EXPECT_EQ(reader.read_next()->topic_name, chatter.name);
		++n;
	}
	EXPECT_EQ(n, 150u);

	reader.reset_filter();
	// from is 1,000,150,000. Offsets run from 0 to 299 thousand, so offsets 150 to 299 thousand,
	// 150 messages, lie at or after it.
	const int64_t from = 1'000'000'000 + 150 * 1000;
	reader.seek(from);
	n = 0;
	// Starting at from makes the first message read also check that the seek skipped everything
	// earlier.
	int64_t previous = from;
	while (reader.has_next())
	{
		const auto m = reader.read_next();
		EXPECT_GE(m->time_stamp, previous);
		previous = m->time_stamp;
		++n;
	}
	EXPECT_EQ(n, 150u);
}

// The mcap variants cover LZ4, zstd and no compression, chunk sizes smaller than many payloads, no
// chunking, and files written without a summary.
INSTANTIATE_TEST_SUITE_P(Storages, RoundTrip,
	::testing::Values(Variant{"sqlite3", "sqlite3", ""}, Variant{"mcap_default", "mcap", ""},
		Variant{"mcap_lz4_small_chunks", "mcap", "compression: Lz4\nchunkSize: 4000\n"},
		Variant{"mcap_uncompressed_small_chunks", "mcap", "compression: None\nchunkSize: 2000\n"},
		Variant{"mcap_zstd_no_summary", "mcap", "compression: Zstd\nchunkSize: 3000\nnoSummary: true\n"},
		Variant{"mcap_unchunked", "mcap", "noChunking: true\n"},
		Variant{"mcap_unchunked_no_summary", "mcap", "noChunking: true\nnoSummary: true\n"}),
	[](const auto& info) { return info.param.name; });

TEST(McapReading, CameraSizedMessagesReadBackWholeInEveryChunkForm)
{
	// Chunks and lone messages of a megabyte and more are read in place from the mapped file,
	// and messages share the chunk: each must stay intact while later ones are read.
	for (const std::string config :
		{"compression: None\n", "compression: Zstd\n", "compression: Lz4\n", "compression: None\nchunkSize: 8000000\n", "noChunking: true\n"})
	{
		SCOPED_TRACE(config);
		bag_test::TempDir dir;
		std::ofstream(dir / "writer.yaml") << config;
		rosbag2_storage::StorageOptions options{(dir / "bag").string(), "mcap"};
		options.storage_config_uri = (dir / "writer.yaml").string();
		std::vector<std::vector<uint8_t>> written;
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			writer.open(options, {"cdr", "cdr"});
			writer.create_topic(camera);
			writer.create_topic(chatter);
			for (int i = 0; i < 6; ++i)
			{
				// Each image is about 1.3 MB and differs by index. Its bytes vary with position,
				// so a shifted, truncated or swapped payload fails the comparison.
				std::vector<uint8_t> image(1'300'000 + static_cast<size_t>(i) * 1000);
				for (size_t k = 0; k < image.size(); ++k)
					image[k] = static_cast<uint8_t>(k * 31 + static_cast<size_t>(i) * 7 + (k >> 12));
				// Both topics share time 1000 + i and camera is written first; the test expects
				// the reader to return them in the order written.
				writer.write(bag_test::message(camera.name, 1000 + i, image));
				writer.write(bag_test::message(chatter.name, 1000 + i, {1, 2, static_cast<uint8_t>(i)}));
				written.push_back(image);
				written.push_back({1, 2, static_cast<uint8_t>(i)});
			}
		}
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({(dir / "bag").string(), ""}, {"cdr", "cdr"});
		std::vector<std::shared_ptr<rosbag2_storage::SerializedBagMessage>> read;
		while (reader.has_next())
			read.push_back(reader.read_next());
		ASSERT_EQ(read.size(), written.size());
		for (size_t i = 0; i < read.size(); ++i)
			EXPECT_TRUE(bag_test::payload(*read[i]) == written[i]) << i;
		// A payload belongs to its reader, who may write into it (decoding in place); the bag
		// file stays as it was.
		const auto before = bag_test::read_file(dir / "bag" / "bag_0.mcap");
		// Every payload is overwritten with 0xEE, and the file is then compared with the copy read
		// before.
		for (auto& m : read)
			std::fill(m->serialized_data->buffer, m->serialized_data->buffer + m->serialized_data->buffer_length, 0xEE);
		// The messages are released before the file is read again.
		read.clear();
		EXPECT_TRUE(bag_test::read_file(dir / "bag" / "bag_0.mcap") == before);
	}
}

TEST(McapReading, FileWithoutSummaryFindsATopicDefinedInAChunkOfOtherMessages)
{
	// Without a summary, chunks are listed from their message indexes without being opened;
	// a topic created mid-recording is defined in a chunk that holds only older topics'
	// messages, and its own messages come later.
	bag_test::TempDir dir;
	// A chunk size of 150 is smaller than one 200-byte camera payload, and the file gets no
	// summary.
	std::ofstream(dir / "writer.yaml") << "compression: Zstd\nchunkSize: 150\nnoSummary: true\n";
	rosbag2_storage::StorageOptions options{(dir / "bag").string(), "mcap"};
	options.storage_config_uri = (dir / "writer.yaml").string();
	const std::vector<uint8_t> big(200, 7), small{1, 2, 3};
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open(options, {"cdr", "cdr"});
		writer.create_topic(camera);
		for (int i = 1; i <= 3; ++i)
			writer.write(bag_test::message(camera.name, i, big));
		// chatter is created only after three camera messages, so its definition follows older
		// messages in the file.
		writer.create_topic(chatter);
		writer.write(bag_test::message(camera.name, 4, big));
		writer.write(bag_test::message(chatter.name, 5, small));
		writer.write(bag_test::message(chatter.name, 6, small));
	}
	// The bag is opened both as its directory and as its storage file.
	for (const auto& uri : {dir / "bag", dir / "bag" / "bag_0.mcap"})
	{
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({uri.string(), ""}, {"cdr", "cdr"});
		EXPECT_EQ(reader.get_metadata().message_count, 6u);
		std::vector<rosbag2_storage::MessageTime> read;
		while (reader.has_next())
		{
			const auto m = reader.read_next();
			read.push_back({m->time_stamp, m->topic_name});
		}
		const std::vector<rosbag2_storage::MessageTime> expected{{1, camera.name}, {2, camera.name}, {3, camera.name},
			{4, camera.name}, {5, chatter.name}, {6, chatter.name}};
		EXPECT_EQ(read, expected);
		EXPECT_EQ(reader.get_message_times(), expected);
		// Both topics must be known, chatter included, though it was created partway through.
		EXPECT_EQ(reader.get_all_topics_and_types().size(), 2u);
	}
}

TEST(SequentialWriter, RefusesAnExistingPathAndUncreatedTopics)
{
	bag_test::TempDir dir;
	rosbag2_cpp::writers::SequentialWriter writer;
	// The temporary directory already exists, so opening it as a new bag throws.
	EXPECT_THROW(writer.open({dir.path().string(), "mcap"}, {"cdr", "cdr"}), std::runtime_error);
	std::ofstream(dir / "file") << "x";
	EXPECT_THROW(writer.open({(dir / "file").string(), "sqlite3"}, {"cdr", "cdr"}), std::runtime_error);
	// Writing before any successful open throws.
	EXPECT_THROW(writer.write(bag_test::message("/a", 1, {1})), std::runtime_error);

	writer.open({(dir / "bag").string(), "sqlite3"}, {"cdr", "cdr"});
	// Even after a successful open, a topic that was never created is refused.
	EXPECT_THROW(writer.write(bag_test::message("/never_created", 1, {1})), std::runtime_error);
}

TEST(SequentialWriter, UnknownStorageIdIsAnErrorAndNoneWritesTheDefault)
{
	bag_test::TempDir dir;
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		EXPECT_THROW(writer.open({(dir / "bad").string(), "rosbag_v1"}, {"cdr", "cdr"}), std::runtime_error);
		// With no storage id the writer falls back to sqlite3, as the .db3 file checked below
		// shows.
		writer.open({(dir / "bag").string(), ""}, {"cdr", "cdr"});
	}
	EXPECT_TRUE(fs::is_regular_file(dir / "bag" / "bag_0.db3"));
	rosbag2_cpp::readers::SequentialReader reader;
	EXPECT_THROW(reader.open({(dir / "bag").string(), "rosbag_v1"}, {"cdr", "cdr"}), std::runtime_error);
	// A single file of no known format, with no storage id to go by.
	std::ofstream(dir / "notes.txt") << "not a bag at all";
	// Opening a single file with no storage id relies on recognizing the file's format, so an
	// unknown format throws.
	EXPECT_THROW(reader.open({(dir / "notes.txt").string(), ""}, {"cdr", "cdr"}), std::runtime_error);
}

TEST(SequentialReader, ReadingBeforeOpenThrows)
{
	rosbag2_cpp::readers::SequentialReader reader;
	EXPECT_THROW(reader.has_next(), std::runtime_error);
	EXPECT_THROW(reader.read_next(), std::runtime_error);
	EXPECT_THROW(reader.seek(0), std::runtime_error);
}

TEST(SequentialWriter, SplitsBySizeAndTheSplitBagReadsAsOne)
{
	for (const std::string id : {"sqlite3", "mcap"})
	{
		bag_test::TempDir dir;
		const auto bag = dir / "split";
		rosbag2_storage::StorageOptions options{bag.string(), id};
		// The 100 payloads of 10,000 bytes total about 1,000,000 bytes, far over the 200 KiB
		// limit, so the writer must split.
		options.max_bagfile_size = 200 * 1024;
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			writer.open(options, {"cdr", "cdr"});
			writer.create_topic(chatter);
			for (int i = 0; i < 100; ++i)
				writer.write(bag_test::message(chatter.name, 1000 + i, std::vector<uint8_t>(10000, static_cast<uint8_t>(i))));
		}
		const auto metadata = rosbag2_storage::MetadataIo().read_metadata(bag.string());
		EXPECT_GT(metadata.relative_file_paths.size(), 1u) << id;
		// metadata.yaml must hold one file entry per file path, and the per-file message counts
		// must add up to all 100.
		ASSERT_EQ(metadata.files.size(), metadata.relative_file_paths.size());
		size_t per_file = 0;
		for (const auto& f : metadata.files)
			per_file += f.message_count;
		EXPECT_EQ(per_file, 100u);
		// Split files take the bag's name with an increasing index, so the second is split_1.
		EXPECT_EQ(metadata.relative_file_paths[1], "split_1" + extension(id));

		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({bag.string(), id}, {"cdr", "cdr"});
		for (int i = 0; i < 100; ++i)
		{
			ASSERT_TRUE(reader.has_next()) << id;
			const auto m = reader.read_next();
			EXPECT_EQ(m->time_stamp, 1000 + i);
			// Payloads are filled with i, so the first byte shows which message arrived.
			EXPECT_EQ(m->serialized_data->buffer[0], static_cast<uint8_t>(i));
		}
		EXPECT_FALSE(reader.has_next());
	}
}

TEST(SequentialWriter, EmptyBagHasZeroTimes)
{
	bag_test::TempDir dir;
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open({(dir / "empty").string(), "mcap"}, {"cdr", "cdr"});
		writer.create_topic(chatter);
	}
	rosbag2_cpp::readers::SequentialReader reader;
	reader.open({(dir / "empty").string(), "mcap"}, {"cdr", "cdr"});
	EXPECT_EQ(reader.get_metadata().message_count, 0u);
	// With no messages the starting time reads as 0, and the created topic is still listed.
	EXPECT_EQ(reader.get_metadata().starting_time.time_since_epoch().count(), 0);
	EXPECT_EQ(reader.get_all_topics_and_types().size(), 1u);
	EXPECT_FALSE(reader.has_next());
}

TEST(McapWriter, FileCarriesTheRos2ProfileAndChannelQos)
{
	bag_test::TempDir dir;
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open({(dir / "bag").string(), "mcap"}, {"cdr", "cdr"});
		writer.create_topic(chatter);
		writer.write(bag_test::message(chatter.name, 5, {0, 1, 0, 0, 1, 0, 0, 0, 0}));
	}
	namespace mcap = rosbag2_storage::mcap;
	// Walks the file's raw records directly instead of going through rosbag2, to check the records
	// the writer produced.
	mcap::RecordReader reader((dir / "bag" / "bag_0.mcap").string());
	std::vector<std::string> order;
	bool saw_statistics = false;
	while (auto record = reader.next())
	{
		if (auto* h = std::get_if<mcap::Header>(&*record))
		{
			EXPECT_EQ(h->profile, "ros2");
		}
		if (auto* c = std::get_if<mcap::Channel>(&*record))
		{
			EXPECT_EQ(c->message_encoding, "cdr");
			EXPECT_EQ(c->metadata.at("offered_qos_profiles"), chatter.offered_qos_profiles);
		}
		if (auto* s = std::get_if<mcap::Schema>(&*record))
		{
			EXPECT_EQ(s->name, chatter.type);
		}
		if (auto* st = std::get_if<mcap::Statistics>(&*record))
		{
			saw_statistics = true;
			// One message with default options yields exactly one chunk, and the default
			// compression recorded in the chunk index is zstd.
			EXPECT_EQ(st->message_count, 1u);
			EXPECT_EQ(st->chunk_count, 1u);
		}
		if (auto* ci = std::get_if<mcap::ChunkIndex>(&*record))
		{
			EXPECT_EQ(ci->compression, "zstd");
		}
	}
	EXPECT_TRUE(saw_statistics);
}

namespace
{
	/// Output of the sqlite3 command line tool for one query, or nothing when it is missing.
	std::optional<std::string> sqlite3_cli(const fs::path& db, const std::string& query)
	{
		// Checks through the shell whether a sqlite3 binary is on PATH; without one the caller
		// skips.
		if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
			return std::nullopt;
		// The database path is quoted with single quotes and the query with double quotes, so
		// queries here use only single quotes.
		const std::string command = "sqlite3 -readonly '" + db.string() + "' \"" + query + "\"";
		std::FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return std::nullopt;
		std::string out;
		char buffer[4096];
		// fread returns 0 at end of output, which ends the loop.
		while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
			out.append(buffer, n);
		pclose(pipe);
		return out;
	}
}

TEST(SqliteWriter, TablesReadByTheSqliteCommandLineTool)
{
	bag_test::TempDir dir;
	const auto bag = dir / "cli";
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open({bag.string(), "sqlite3"}, {"cdr", "cdr"});
		writer.create_topic(chatter);
		writer.create_topic(camera);
		writer.write(bag_test::message(camera.name, 20, {0xCA, 0xFE}));
		writer.write(bag_test::message(chatter.name, 10, {0x01}));
	}
	const auto db = bag / "cli_0.db3";
	const auto schema = sqlite3_cli(db, "SELECT schema_version, ros_distro FROM schema");
	if (!schema)
		GTEST_SKIP() << "sqlite3 command line tool not available";
	// The schema table holds schema version 3 and the distribution name humble.
	EXPECT_EQ(*schema, "3|humble\n");
	// Topic ids follow creation order. The QoS column length equals chatter's QoS string length,
	// and 0 for camera's empty string.
	EXPECT_EQ(*sqlite3_cli(db, "SELECT id, name, type, serialization_format, length(offered_qos_profiles) FROM topics ORDER BY id"),
		"1|/chatter|std_msgs/msg/String|cdr|" + std::to_string(chatter.offered_qos_profiles.size()) + "\n2|/camera/image|sensor_msgs/msg/Image|cdr|0\n");
	// Sorted by timestamp, chatter's message at 10 comes first although it was written second.
	EXPECT_EQ(*sqlite3_cli(db, "SELECT topic_id, timestamp, hex(data) FROM messages ORDER BY timestamp"), "1|10|01\n2|20|CAFE\n");
	// timestamp_idx is the only index in the database.
	EXPECT_EQ(*sqlite3_cli(db, "SELECT name FROM sqlite_master WHERE type = 'index'"), "timestamp_idx\n");
}

TEST(McapWriter, AFileThatCannotBeWrittenIsReportedWhenMade)
{
	// Writes to /dev/full fail because the device reports no space left; without it the test
	// skips.
	if (!fs::exists("/dev/full"))
		GTEST_SKIP() << "/dev/full not available";
	// The header reaches the file at once, so a full disk is found before any message.
	EXPECT_THROW(rosbag2_storage::mcap::Writer("/dev/full", {}), rosbag2_storage::mcap::McapError);
}

TEST(SqliteWriter, PresetProfiles)
{
	bag_test::TempDir dir;
	rosbag2_storage::StorageOptions options{(dir / "resilient").string(), "sqlite3"};
	// The resilient preset must still give a bag that reads back.
	options.storage_preset_profile = "resilient";
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open(options, {"cdr", "cdr"});
		writer.create_topic(chatter);
		writer.write(bag_test::message(chatter.name, 7, {1, 2, 3}));
	}
	rosbag2_cpp::readers::SequentialReader reader;
	reader.open({(dir / "resilient").string(), "sqlite3"}, {"cdr", "cdr"});
	ASSERT_TRUE(reader.has_next());
	EXPECT_EQ(bag_test::payload(*reader.read_next()), (std::vector<uint8_t>{1, 2, 3}));

	options.uri = (dir / "unknown").string();
	options.storage_preset_profile = "turbo";
	rosbag2_cpp::writers::SequentialWriter writer;
	// An unknown preset name makes open throw.
	EXPECT_THROW(writer.open(options, {"cdr", "cdr"}), std::runtime_error);
}
