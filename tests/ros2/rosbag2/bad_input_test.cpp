// A bag is outside input: truncated, corrupted or hostile files give a clear exception that
// names the file, never a crash, a hang or an allocation of a declared size.
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/mcap/record_reader.hpp>

#include "mcap/io.hpp"

#include "bag_test_helpers.hpp"

namespace fs = std::filesystem;

namespace
{
	using bag_test::read_file;
	using bag_test::write_file;

	/// A small MCAP bag written with the given writer options; returns the file's bytes.
	std::vector<uint8_t> small_mcap(const bag_test::TempDir& dir, const std::string& config, size_t payload = 20)
	{
		fs::remove_all(dir / "source");
		const auto yaml = dir / "config.yaml";
		std::ofstream(yaml) << config;
		rosbag2_storage::StorageOptions options{(dir / "source").string(), "mcap"};
		options.storage_config_uri = yaml.string();
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			writer.open(options, {"cdr", "cdr"});
			writer.create_topic({"/a", "std_msgs/msg/String", "cdr", ""});
			writer.create_topic({"/b", "std_msgs/msg/String", "cdr", ""});
			for (int i = 0; i < 12; ++i)
				writer.write(bag_test::message(i % 2 ? "/a" : "/b", 100 - i, std::vector<uint8_t>(payload + i, static_cast<uint8_t>(i))));
		}
		return read_file(dir / "source" / "source_0.mcap");
	}

	/// Everything a reader may do with a file: stream its records, open it as a bag, read it
	/// all. Either it works or it throws a runtime_error that names the file.
	void read_everything(const fs::path& path)
	{
		try
		{
			rosbag2_storage::mcap::RecordReader records(path.string());
			while (records.next())
			{
			}
		}
		catch (const std::runtime_error& e)
		{
			EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
		}
		try
		{
			rosbag2_cpp::readers::SequentialReader reader;
			reader.open({path.string(), "mcap"}, {"cdr", "cdr"});
			reader.get_message_times();
			while (reader.has_next())
				reader.read_next();
		}
		catch (const std::runtime_error& e)
		{
			EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
		}
	}

	void put_u64(std::vector<uint8_t>& bytes, size_t at, uint64_t value)
	{
		memcpy(bytes.data() + at, &value, 8);
	}

	/// Offset of the first record with `opcode` at the top level of an MCAP file.
	size_t find_record(const std::vector<uint8_t>& bytes, uint8_t opcode)
	{
		size_t pos = 8;
		while (pos + 9 <= bytes.size())
		{
			uint64_t length;
			memcpy(&length, bytes.data() + pos + 1, 8);
			if (bytes[pos] == opcode)
				return pos;
			pos += 9 + length;
		}
		return 0;
	}

	class McapCorruption : public ::testing::TestWithParam<std::string>
	{
	};
}

TEST_P(McapCorruption, EveryTruncationAndEveryFlippedByteIsHandled)
{
	bag_test::TempDir dir;
	const auto good = small_mcap(dir, GetParam());
	const auto path = dir / "bad.mcap";
	for (size_t length = 0; length < good.size(); ++length)
	{
		write_file(path, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
		read_everything(path);
	}
	for (size_t at = 0; at < good.size(); ++at)
	{
		auto bad = good;
		bad[at] ^= 0xA5;
		write_file(path, bad);
		read_everything(path);
	}
}

INSTANTIATE_TEST_SUITE_P(WriterVariants, McapCorruption,
	::testing::Values("compression: Zstd\nchunkSize: 200\n", "compression: Lz4\nchunkSize: 200\n", "compression: None\nchunkSize: 200\n",
		"noChunking: true\n", "compression: None\nnoSummary: true\n"));

TEST(McapBadInput, HugeDeclaredSizesAreRefusedWithoutAllocating)
{
	bag_test::TempDir dir;
	const auto path = dir / "huge.mcap";
	for (const std::string config : {"compression: Zstd\n", "compression: Lz4\n", "compression: None\n"})
	{
		auto bytes = small_mcap(dir, config);
		fs::remove_all(dir / "source");
		const size_t chunk = find_record(bytes, 0x06);
		ASSERT_NE(chunk, 0u);
		// uncompressed_size of the chunk: after opcode, length and two times.
		put_u64(bytes, chunk + 9 + 16, uint64_t{1} << 60);
		write_file(path, bytes);
		rosbag2_cpp::readers::SequentialReader reader;
		EXPECT_THROW(
			{
				reader.open({path.string(), "mcap"}, {"cdr", "cdr"});
				while (reader.has_next())
					reader.read_next();
			},
			std::runtime_error)
			<< config;
		// A record length far past the end of the file.
		bytes = small_mcap(dir, config);
		fs::remove_all(dir / "source");
		put_u64(bytes, chunk + 1, uint64_t{1} << 62);
		write_file(path, bytes);
		rosbag2_storage::mcap::RecordReader records(path.string());
		EXPECT_THROW(
			while (records.next()) {},
			rosbag2_storage::mcap::McapError);
	}
}

TEST(McapBadInput, ChunkCrcMismatchIsReported)
{
	bag_test::TempDir dir;
	// Small chunks are copied, chunks of camera-sized messages read in place from the mapped
	// file: both are checked.
	for (const size_t payload : {size_t{20}, size_t{1500000}})
	{
	SCOPED_TRACE(payload);
	auto bytes = small_mcap(dir, "compression: None\nchunkSize: 4000000\n", payload);
	const size_t chunk = find_record(bytes, 0x06);
	// The last byte of the chunk's records is payload data of its last message.
	uint64_t length;
	memcpy(&length, bytes.data() + chunk + 1, 8);
	ASSERT_GE(length, payload);
	bytes[chunk + 9 + length - 1] ^= 0xFF;
	const auto path = dir / "crc.mcap";
	write_file(path, bytes);
	try
	{
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({path.string(), "mcap"}, {"cdr", "cdr"});
		while (reader.has_next())
			reader.read_next();
		FAIL() << "no error for a chunk with a wrong CRC";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
		EXPECT_NE(std::string(e.what()).find("crc.mcap"), std::string::npos) << e.what();
	}
	}
}

TEST(SqliteBadInput, ForeignAndBrokenFilesGiveErrorsNamingTheFile)
{
	bag_test::TempDir dir;
	const auto foreign = dir / "foreign.db3";
	{
		sqlite3* db = nullptr;
		ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
		sqlite3_exec(db, "CREATE TABLE people(name TEXT)", nullptr, nullptr, nullptr);
		sqlite3_close(db);
	}
	const auto garbage = dir / "garbage.db3";
	write_file(garbage, std::vector<uint8_t>(5000, 0x42));
	const auto missing = dir / "missing.db3";
	for (const auto& path : {foreign, garbage, missing})
	{
		rosbag2_cpp::readers::SequentialReader reader;
		try
		{
			reader.open({path.string(), "sqlite3"}, {"cdr", "cdr"});
			FAIL() << "opened " << path;
		}
		catch (const std::runtime_error& e)
		{
			EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
		}
	}
}

TEST(SqliteBadInput, CutDatabaseFilesGiveAnErrorTheWholeBagOrWhatTheirPagesHoldSaidSo)
{
	// What is read is the whole bag (the cut took only unused space), an error, or what the
	// pages left still hold, each message whole and in its place, with a warning that the file
	// is damaged; never other messages, and never fewer without a word.
	bag_test::TempDir dir;
	std::vector<std::vector<uint8_t>> payloads;
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open({(dir / "source").string(), "sqlite3"}, {"cdr", "cdr"});
		writer.create_topic({"/a", "std_msgs/msg/String", "cdr", ""});
		for (int i = 0; i < 30; ++i)
		{
			payloads.emplace_back(static_cast<size_t>(i % 5 == 0 ? 6000 : 40 + i), static_cast<uint8_t>(i));
			writer.write(bag_test::message("/a", 100 + i, payloads.back()));
		}
	}
	const auto whole = read_file(dir / "source" / "source_0.db3");
	const auto path = dir / "cut.db3";
	for (size_t length = 0; length < whole.size(); length += length < 200 ? 7 : 509)
	{
		SCOPED_TRACE(length);
		write_file(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
		std::vector<std::vector<uint8_t>> read;
		std::string warnings;
		try
		{
			rosbag2_cpp::readers::SequentialReader reader;
			reader.open({path.string(), ""}, {"cdr", "cdr"});
			reader.get_message_times();
			while (reader.has_next())
				read.push_back(bag_test::payload(*reader.read_next()));
			for (const auto& warning : reader.get_file_warnings())
				warnings += warning;
		}
		catch (const std::runtime_error&)
		{
			continue;
		}
		if (read == payloads)
			continue;
		EXPECT_NE(warnings.find("is damaged"), std::string::npos) << read.size() << " read";
		auto next = payloads.begin();
		for (const auto& payload : read)
		{
			next = std::find(next, payloads.end(), payload);
			ASSERT_NE(next, payloads.end()) << "a message that is not the bag's, or out of its place";
			++next;
		}
	}
}

TEST(SqliteBadInput, OlderSchemasAndHostileTopicNamesAreRead)
{
	bag_test::TempDir dir;
	const auto path = dir / "old.db3";
	{
		sqlite3* db = nullptr;
		ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
		// The layout before QoS profiles were stored, and no schema table.
		ASSERT_EQ(sqlite3_exec(db,
					  "CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, serialization_format TEXT NOT NULL);"
					  "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL);"
					  "INSERT INTO topics VALUES (1, '/x''); DROP TABLE messages; --', 'std_msgs/msg/String', 'cdr');"
					  "INSERT INTO messages VALUES (1, 1, 20, x'01');"
					  "INSERT INTO messages VALUES (2, 1, 10, x'02');"
					  "INSERT INTO messages VALUES (3, 1, 20, x'03');",
					  nullptr, nullptr, nullptr),
			SQLITE_OK);
		sqlite3_close(db);
	}
	rosbag2_cpp::readers::SequentialReader reader;
	reader.open({path.string(), "sqlite3"}, {"cdr", "cdr"});
	const std::string topic = "/x'); DROP TABLE messages; --";
	ASSERT_EQ(reader.get_all_topics_and_types().size(), 1u);
	EXPECT_EQ(reader.get_all_topics_and_types()[0].name, topic);
	EXPECT_EQ(reader.get_all_topics_and_types()[0].offered_qos_profiles, "");
	reader.set_filter({{topic}});
	// Time stamp order, then insertion order.
	std::vector<uint8_t> order;
	while (reader.has_next())
		order.push_back(reader.read_next()->serialized_data->buffer[0]);
	EXPECT_EQ(order, (std::vector<uint8_t>{2, 1, 3}));
}

TEST(MetadataBadInput, MalformedMetadataFileNamesTheFile)
{
	bag_test::TempDir dir;
	// A file without a version (its paths could resolve against the wrong folder and read
	// another bag) is refused, not taken as the oldest version.
	const std::string no_version = "rosbag2_bagfile_information:\n  storage_identifier: sqlite3\n  relative_file_paths: [" +
		dir.path().filename().string() + "/x_0.db3]\n";
	for (const std::string& text : {std::string("rosbag2_bagfile_information: [unclosed"), std::string("just text"),
			 std::string("rosbag2_bagfile_information:\n  version: 5\n  message_count: many\n"), no_version,
			 std::string("rosbag2_bagfile_information:\n  version: [5]\n  relative_file_paths: [x_0.db3]\n"),
			 std::string("rosbag2_bagfile_information:\n  version: 0\n  relative_file_paths: [x_0.db3]\n")})
	{
		std::ofstream(dir / "metadata.yaml") << text;
		rosbag2_cpp::readers::SequentialReader reader;
		try
		{
			reader.open({dir.path().string(), "sqlite3"}, {"cdr", "cdr"});
			FAIL() << text;
		}
		catch (const std::runtime_error& e)
		{
			EXPECT_NE(std::string(e.what()).find("metadata.yaml"), std::string::npos) << e.what();
		}
	}
}

TEST(McapBadInput, ACompressionBombBeyondTheChunkLimitIsRefused)
{
	namespace mcap = rosbag2_storage::mcap;
	bag_test::TempDir dir;
	auto bytes = small_mcap(dir, "compression: Zstd\n");
	const size_t chunk = find_record(bytes, 0x06);
	put_u64(bytes, chunk + 9 + 16, mcap::max_chunk_size + 1);
	const auto path = dir / "bomb.mcap";
	write_file(path, bytes);
	rosbag2_storage::mcap::RecordReader records(path.string());
	try
	{
		while (records.next())
		{
		}
		FAIL() << "no error";
	}
	catch (const mcap::McapError& e)
	{
		EXPECT_NE(std::string(e.what()).find("more than"), std::string::npos) << e.what();
	}
}

TEST(McapReading, RecordsLongerThanTheirFieldsAreRead)
{
	// Later versions of the format may append fields: every record here gets three extra bytes.
	bag_test::TempDir dir;
	const auto plain = small_mcap(dir, "noChunking: true\nnoSummary: true\n");
	std::vector<uint8_t> padded(plain.begin(), plain.begin() + 8);
	size_t pos = 8;
	while (pos + 9 <= plain.size())
	{
		const uint8_t opcode = plain[pos];
		uint64_t length;
		memcpy(&length, plain.data() + pos + 1, 8);
		const bool pad = opcode != 0x02 && opcode != 0x0F;  // the footer and data end stay as they are
		padded.push_back(opcode);
		const uint64_t new_length = length + (pad ? 3 : 0);
		const auto* l = reinterpret_cast<const uint8_t*>(&new_length);
		padded.insert(padded.end(), l, l + 8);
		padded.insert(padded.end(), plain.begin() + static_cast<std::ptrdiff_t>(pos + 9),
			plain.begin() + static_cast<std::ptrdiff_t>(pos + 9 + length));
		if (opcode == 0x0F)
			std::fill(padded.end() - 4, padded.end(), 0);  // no data section CRC any more
		if (pad)
			padded.insert(padded.end(), {1, 2, 3});
		pos += 9 + length;
	}
	padded.insert(padded.end(), plain.begin() + static_cast<std::ptrdiff_t>(pos), plain.end());
	const auto path = dir / "padded.mcap";
	write_file(path, padded);

	size_t messages = 0;
	rosbag2_storage::mcap::RecordReader records(path.string());
	while (auto record = records.next())
		messages += std::holds_alternative<rosbag2_storage::mcap::Message>(*record);
	EXPECT_EQ(messages, 12u);

	rosbag2_cpp::readers::SequentialReader reader;
	reader.open({path.string(), "mcap"}, {"cdr", "cdr"});
	std::vector<int64_t> times;
	while (reader.has_next())
	{
		const auto m = reader.read_next();
		times.push_back(m->time_stamp);
		// Payloads end where the message record's length says, padding included: the written
		// payloads were 20 + i bytes, so a padded one is 3 longer.
		EXPECT_EQ(m->serialized_data->buffer_length, 20u + static_cast<size_t>(100 - m->time_stamp) + 3u);
	}
	EXPECT_EQ(times.size(), 12u);
	EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}
