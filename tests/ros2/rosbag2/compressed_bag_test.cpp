// Bags compressed the way rosbag2's recorder compresses them (zstd, per message or per file,
// metadata.yaml naming format and mode) read as the plain bag they were made from.
#include <zstd.h>

#include <cstdlib>
#include <fstream>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/metadata_io.hpp>

#include "bag_test_helpers.hpp"

namespace fs = std::filesystem;

namespace
{
	using bag_test::read_file;
	using bag_test::write_file;

	// Level 3 compression into a buffer of ZSTD_compressBound size, then shrunk to the size
	// actually produced; an error is reported through EXPECT_FALSE rather than thrown.
	std::vector<uint8_t> zstd(const std::vector<uint8_t>& in)
	{
		std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
		const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
		EXPECT_FALSE(ZSTD_isError(n));
		out.resize(n);
		return out;
	}

	struct Sample
	{
		std::string topic;
		int64_t time;
		std::vector<uint8_t> bytes;
	};

	// Forty samples: every fourth payload (i = 0, 4, 8, …) is 3000 bytes and the rest are 10 + i
	// bytes. The first byte is i * 7, so no two payloads are alike. Odd i go to /a and even i to
	// /b. Times step by 100 minus at most 40 (i = 0 gives 5000, 1 gives 5090, 4 gives 5360, 5
	// gives 5500), so they always increase.
	std::vector<Sample> samples()
	{
		std::vector<Sample> out;
		for (int i = 0; i < 40; ++i)
		{
			std::vector<uint8_t> bytes(static_cast<size_t>(i % 4 == 0 ? 3000 : 10 + i), static_cast<uint8_t>(i));
			bytes[0] = static_cast<uint8_t>(i * 7);
			out.push_back({i % 2 ? "/a" : "/b", 5000 - (i % 5) * 10 + i * 100, bytes});
		}
		return out;
	}

	struct Case
	{
		std::string storage_id;
		std::string mode;  // as metadata.yaml writes it
	};

	/// Writes the sample bag, split into several files, compressed as the recorder does; with
	/// `wal_header`, sqlite3 files still name a write-ahead log in their header, as a recorder
	/// that keeps that mode closes them.
	void write_compressed_bag(const fs::path& bag, const Case& c, bool wal_header = false)
	{
		// Any other mode string is treated as per-file compression.
		const bool per_message = c.mode == "MESSAGE" || c.mode == "message";
		{
			rosbag2_storage::StorageOptions options{bag.string(), c.storage_id};
			// Small size limits make the writer split the bag into several files; the per-file
			// test asserts that it did.
			options.max_bagfile_size = c.storage_id == "mcap" ? 3000 : 20000;
			rosbag2_cpp::writers::SequentialWriter writer;
			writer.open(options, {"cdr", "cdr"});
			writer.create_topic({"/a", "std_msgs/msg/String", "cdr", ""});
			writer.create_topic({"/b", "std_msgs/msg/String", "cdr", ""});
			for (const auto& s : samples())
				writer.write(bag_test::message(s.topic, s.time, per_message ? zstd(s.bytes) : s.bytes));
		}
		rosbag2_storage::MetadataIo io;
		// Reads back the metadata the writer produced and adds the compression fields the recorder
		// would write.
		auto metadata = io.read_metadata(bag.string());
		metadata.compression_format = "zstd";
		metadata.compression_mode = c.mode;
		if (!per_message)
		{
			for (auto& path : metadata.relative_file_paths)
			{
				auto bytes = read_file(bag / path);
				if (wal_header && c.storage_id == "sqlite3")
					bytes.at(18) = bytes.at(19) = 2;
				write_file(bag / (path + ".zstd"), zstd(bytes));
				fs::remove(bag / path);
				// Both relative_file_paths and each files entry get the ".zstd" suffix, and the
				// plain file is removed, so only compressed files remain.
				path += ".zstd";
			}
			for (auto& file : metadata.files)
				file.path += ".zstd";
		}
		io.write_metadata(bag.string(), metadata);
	}

	// Each entry becomes "name:size", with 0 for anything that is not a regular file, sorted so
	// two listings compare equal regardless of directory order.
	std::vector<std::string> listing(const fs::path& dir)
	{
		std::vector<std::string> names;
		for (const auto& entry : fs::directory_iterator(dir))
			names.push_back(entry.path().filename().string() + ":" + std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
		std::sort(names.begin(), names.end());
		return names;
	}

	class CompressedBags : public ::testing::TestWithParam<Case>
	{
	protected:
		void SetUp() override
		{
			// Decompressed copies go to the temporary directory: this test's own, to see them go.
			const char* old = std::getenv("TMPDIR");
			// An unset TMPDIR and an empty one are both recorded as empty, and TearDown unsets the
			// variable in both cases.
			old_tmpdir_ = old ? old : "";
			fs::create_directories(dir_ / "tmp");
			setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
		}
		void TearDown() override
		{
			if (old_tmpdir_.empty())
				unsetenv("TMPDIR");
			else
				setenv("TMPDIR", old_tmpdir_.c_str(), 1);
		}
		bag_test::TempDir dir_;
		std::string old_tmpdir_;
	};
}

TEST_P(CompressedBags, ReadAsThePlainBagWithoutTouchingTheFolder)
{
	const auto bag = dir_ / "bag";
	write_compressed_bag(bag, GetParam());
	const auto before = listing(bag);
	// Per file, each split file is its own compressed file.
	if (GetParam().mode == "FILE" || GetParam().mode == "file")
	{
		ASSERT_GT(rosbag2_storage::MetadataIo().read_metadata(bag.string()).relative_file_paths.size(), 1u) << "not split";
	}

	auto expected = samples();
	// A stable sort by time keeps write order among equal times; this is the order the reader must
	// return.
	std::stable_sort(expected.begin(), expected.end(), [](const Sample& a, const Sample& b) { return a.time < b.time; });
	{
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({bag.string(), ""}, {"cdr", "cdr"});
		EXPECT_EQ(reader.get_metadata().message_count, expected.size());
		const auto times = reader.get_message_times();
		ASSERT_EQ(times.size(), expected.size());
		size_t i = 0;
		while (reader.has_next())
		{
			const auto m = reader.read_next();
			ASSERT_LT(i, expected.size());
			EXPECT_EQ(m->time_stamp, expected[i].time) << i;
			EXPECT_EQ(m->topic_name, expected[i].topic) << i;
			EXPECT_EQ(bag_test::payload(*m), expected[i].bytes) << i;
			// get_message_times must list, index by index, the same time and topic as the messages
			// that are read.
			EXPECT_EQ(times[i], (rosbag2_storage::MessageTime{m->time_stamp, m->topic_name})) << i;
			++i;
		}
		EXPECT_EQ(i, expected.size());
		// Seeking back works through the decompressed files again.
		reader.seek(expected[expected.size() / 2].time);
		ASSERT_TRUE(reader.has_next());
		EXPECT_EQ(reader.read_next()->time_stamp, expected[expected.size() / 2].time);
	}
	// Reading must not add, remove or resize anything in the bag folder.
	EXPECT_EQ(listing(bag), before);
	EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "decompressed copies left behind";
}

// The decompressed copy of a file is compared with what metadata.yaml lists for the compressed
// file: a file in write-ahead-log mode reads without a word when it holds that, and one that
// holds less is named as the compressed file with how many are read.
TEST_F(CompressedBags, FilesAreComparedWithWhatTheMetadataListsForThem)
{
	const auto bag = dir_ / "bag";
	// SQLite files whose headers still mark write-ahead-log mode, compressed per file.
	write_compressed_bag(bag, {"sqlite3", "FILE"}, true);
	const auto first = (bag / rosbag2_storage::MetadataIo().read_metadata(bag.string()).relative_file_paths.at(0)).string();
	for (const bool listsMore : {false, true})
	{
		SCOPED_TRACE(listsMore ? "metadata.yaml lists 2 more for the first file" : "as written");
		rosbag2_storage::MetadataIo io;
		auto metadata = io.read_metadata(bag.string());
		// The first pass rewrites the recorded count unchanged; the second raises it by 2 over the
		// original, since the first pass wrote it back unchanged.
		const size_t listed = metadata.files.at(0).message_count + (listsMore ? 2 : 0);
		metadata.files.at(0).message_count = listed;
		io.write_metadata(bag.string(), metadata);
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({bag.string(), ""}, {"cdr", "cdr"});
		EXPECT_EQ(reader.get_message_times().size(), samples().size());
		if (!listsMore)
		{
			EXPECT_EQ(reader.get_file_warnings(), std::vector<std::string>{});
			EXPECT_EQ(reader.get_truncated_files(), std::vector<std::string>{});
			continue;
		}
		ASSERT_EQ(reader.get_file_warnings().size(), 1u);
		const std::string& warning = reader.get_file_warnings().front();
		// The warning must start with the compressed file's path, not the path of its decompressed
		// copy.
		EXPECT_EQ(warning.find("The bag file " + first + " "), 0u) << warning;
		// For a file that holds N messages, listed is N + 2 and the warning must say "N of N+2
		// messages are read".
		EXPECT_NE(warning.find(std::to_string(listed - 2) + " of " + std::to_string(listed) + " messages are read"), std::string::npos) << warning;
		EXPECT_EQ(reader.get_truncated_files(), std::vector<std::string>{first});
	}
}

INSTANTIATE_TEST_SUITE_P(Modes, CompressedBags,
	::testing::Values(Case{"sqlite3", "MESSAGE"}, Case{"sqlite3", "FILE"}, Case{"mcap", "message"}, Case{"mcap", "file"}),
	[](const auto& info) { return info.param.storage_id + "_" + info.param.mode; });

TEST_F(CompressedBags, ASingleCompressedStorageFileOpensAlone)
{
	for (const std::string id : {"sqlite3", "mcap"})
	{
		const auto bag = dir_ / ("bag_" + id);
		write_compressed_bag(bag, {id, "FILE"});
		const auto files = rosbag2_storage::MetadataIo().read_metadata(bag.string()).relative_file_paths;
		rosbag2_cpp::readers::SequentialReader reader;
		// Opens one compressed storage file directly; its metadata then lists that full path as
		// the only file.
		reader.open({(bag / files[0]).string(), ""}, {"cdr", "cdr"});
		EXPECT_EQ(reader.get_metadata().compression_format, "zstd");
		EXPECT_EQ(reader.get_metadata().relative_file_paths, std::vector<std::string>{(bag / files[0]).string()});
		size_t n = 0;
		while (reader.has_next())
		{
			reader.read_next();
			++n;
		}
		EXPECT_GT(n, 0u);
		EXPECT_EQ(n, reader.get_metadata().message_count);
	}
}

TEST_F(CompressedBags, BrokenCompressionGivesAnErrorAndLeavesNothingBehind)
{
	// One table row per breakage: the bag to write and the edit made to its files or metadata
	// before reading.
	struct Breakage
	{
		std::string name;
		Case c;
		std::function<void(const fs::path& bag, rosbag2_storage::BagMetadata& metadata)> apply;
	};
	const std::vector<Breakage> table = {
		{"unknown format", {"sqlite3", "FILE"}, [](const fs::path&, rosbag2_storage::BagMetadata& m) { m.compression_format = "brotli"; }},
		{"unknown mode", {"mcap", "FILE"}, [](const fs::path&, rosbag2_storage::BagMetadata& m) { m.compression_mode = "CHUNK"; }},
		{"format without mode", {"mcap", "FILE"}, [](const fs::path&, rosbag2_storage::BagMetadata& m) { m.compression_mode = ""; }},
		{"compressed file cut short", {"sqlite3", "FILE"},
			[](const fs::path& bag, rosbag2_storage::BagMetadata& m) {
				const auto path = bag / m.relative_file_paths[0];
				auto bytes = read_file(path);
				bytes.resize(bytes.size() / 2);
				write_file(path, bytes);
			}},
		{"file that is not zstd", {"mcap", "FILE"},
			[](const fs::path& bag, rosbag2_storage::BagMetadata& m) { write_file(bag / m.relative_file_paths[0], {'M', 'C', 'A', 'P', 1, 2, 3, 4, 5}); }},
		{"file mode over plain files", {"sqlite3", "MESSAGE"}, [](const fs::path&, rosbag2_storage::BagMetadata& m) { m.compression_mode = "FILE"; }},
		{"message mode over plain payloads", {"mcap", "FILE"},
			[](const fs::path& bag, rosbag2_storage::BagMetadata& m) {
				// The files decompressed in place but the metadata says per message.
				for (auto& path : m.relative_file_paths)
				{
					// Strips the 5-character ".zstd" suffix.
					const std::string plain = path.substr(0, path.size() - 5);
					// The frame's recorded content size sizes the output buffer for the plain
					// copy.
					std::vector<uint8_t> bytes(ZSTD_getFrameContentSize(read_file(bag / path).data(), read_file(bag / path).size()));
					const auto compressed = read_file(bag / path);
					ZSTD_decompress(bytes.data(), bytes.size(), compressed.data(), compressed.size());
					write_file(bag / plain, bytes);
					path = plain;
				}
				m.compression_mode = "MESSAGE";
			}},
	};
	for (const auto& b : table)
	{
		SCOPED_TRACE(b.name);
		// The row's index in the table names its folder, so each breakage gets a fresh bag.
		const auto bag = dir_ / ("broken_" + std::to_string(&b - table.data()));
		write_compressed_bag(bag, b.c);
		rosbag2_storage::MetadataIo io;
		auto metadata = io.read_metadata(bag.string());
		b.apply(bag, metadata);
		io.write_metadata(bag.string(), metadata);
		rosbag2_cpp::readers::SequentialReader reader;
		EXPECT_THROW(
			{
				reader.open({bag.string(), ""}, {"cdr", "cdr"});
				while (reader.has_next())
					reader.read_next();
			},
			std::runtime_error);
		// Closing before the check lets any decompressed copies be removed; tmp must be empty even
		// after a failed open.
		reader.close();
		EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
	}
}
