// Messages that cannot be decompressed or decoded cost only themselves, in topic scans and in
// seekable sources, on both storages; a topic of which nothing can be read, errors of the
// consumer and files cut before their first message are errors.

#include "BagTestSupport.h"
#include "CompressedBagSupport.h"

#include "bag/ROSBagReader.h"

#include <Tessaryn/Core/Log.h>

#include <sensor_msgs/msg/image.hpp>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>

using namespace Tessaryn;
using namespace Tessaryn::ROS;

namespace
{
	// Number of messages written on each topic by writeBag.
	constexpr int kCount = 8;

	using bag_test::twoPixelImage;

	/// A bag folder of `count` whole images on /images, image i at (i + 1) s.
	std::string writeWholeImages(const bag_test::TempDir& dir, const std::string& name, const std::string& storage, int count)
	{
		// The path is a bag folder that RawBagWriter creates with the given storage, holding a
		// single /images topic.
		const std::string path = (dir / name).string();
		bag_test::RawBagWriter w(path, storage);
		w.addTopic("/images", "sensor_msgs/msg/Image");
		for (int i = 0; i < count; ++i)
			w.write("/images", (i + 1) * 1'000'000'000LL, twoPixelImage(static_cast<std::uint8_t>(i)));
		return path;
	}

	// One test parameter: the storage plugin name and whether payloads are stored as separate zstd
	// frames.
	struct Layout
	{
		std::string storage;
		bool compressed; ///< payloads zstd-compressed one by one
	};

	// Builds the name suffix of each instantiation, for example sqlite3_plain or
	// mcap_zstd_messages.
	std::string layoutName(const ::testing::TestParamInfo<Layout>& info)
	{
		return info.param.storage + (info.param.compressed ? "_zstd_messages" : "_plain");
	}

	class DamagedMessages : public ::testing::TestWithParam<Layout>
	{
	protected:
		/// /images: pixel value i at i seconds, the messages in `damaged` cut short (CDR) or
		/// their zstd frame cut in half; /other whole, in between.
		std::string writeBag(const std::set<int>& damaged, const std::string& name = "bag")
		{
			const auto path = dir / name;
			{
				bag_test::RawBagWriter w(path.string(), GetParam().storage);
				w.addTopic("/images", "sensor_msgs/msg/Image");
				w.addTopic("/other", "sensor_msgs/msg/Image");
				for (int i = 0; i < kCount; ++i)
				{
					auto bytes = bag_test::serialize(twoPixelImage(static_cast<std::uint8_t>(i)));
					// /other always holds pixel value 200 and is never damaged, so it shows that
					// one topic's damage does not spread to another.
					auto other = bag_test::serialize(twoPixelImage(200));
					const bool broken = damaged.count(i) > 0;
					if (GetParam().compressed)
					{
						// With compression, damage cuts the zstd frame and leaves the CDR inside
						// intact; decompression is the step that fails.
						bytes = broken ? bag_test::cutZstdFrame(bytes) : bag_test::zstdFrame(bytes);
						other = bag_test::zstdFrame(other);
					}
					else if (broken)
						bytes.resize(12);
					w.writeBytes("/images", (i + 1) * 1'000'000'000LL, bytes);
					// Stamped 1 ns after each /images message, so messages of the two topics
					// alternate in time.
					w.writeBytes("/other", (i + 1) * 1'000'000'000LL + 1, other);
				}
			}
			if (GetParam().compressed)
				bag_test::markCompressedPerMessage(path);
			return path.string();
		}

		// The first data byte of each image equals its index i, so the returned list shows exactly
		// which messages were read.
		static std::vector<int> pixels(ROSBagReaderImpl& impl)
		{
			return impl.readTopicTyped("/images",
				std::function<int(const sensor_msgs::msg::Image&)>([](const sensor_msgs::msg::Image& m) { return int(m.data.at(0)); }),
				ROSBagSelection(), nullptr);
		}

		bag_test::TempDir dir;
	};
}

TEST_P(DamagedMessages, AScanSkipsOnlyTheDamagedMessage)
{
	ROSBagReader reader(writeBag({5}));
	Log::CapturingSink log;
	// Index 5 is missing and every other message is present.
	EXPECT_EQ(pixels(reader.impl()), (std::vector<int>{0, 1, 2, 3, 4, 6, 7}));
	// Message 5 was written at (5 + 1) × 1e9 = 6000000000 ns, the time the error reports.
	EXPECT_EQ(log.count("Skipped message 5 of topic /images (recorded at 6000000000 ns)", Log::Error), 1u);
	// One message skipped and the other 7 read; the counts come from the selection.
	EXPECT_EQ(log.count("Skipped 1 message of topic /images that could not be decoded; the other 7 selected were read", Log::Warning), 1u);
	// The other topic of the bag reads whole afterwards.
	EXPECT_EQ(reader.impl().readTopicTyped("/other",
		std::function<int(const sensor_msgs::msg::Image&)>([](const sensor_msgs::msg::Image& m) { return int(m.data.at(0)); }),
		ROSBagSelection(), nullptr).size(), size_t(kCount));
}

TEST_P(DamagedMessages, AScanThatReadsNothingIsAnError)
{
	ROSBagReader reader(writeBag({0, 1, 2, 3, 4, 5, 6, 7}));
	Log::CapturingSink log;
	try
	{
		pixels(reader.impl());
		ADD_FAILURE() << "no error";
	}
	catch (const std::runtime_error& e)
	{
		// When every selected message fails, the scan throws instead of returning an empty list,
		// and the error names the topic and the count of 8.
		EXPECT_NE(std::string(e.what()).find("None of the selected messages of topic /images could be read (8 messages"), std::string::npos)
			<< e.what();
	}
	// No partial-read warning is logged, because nothing was read.
	EXPECT_EQ(log.count("the other"), 0u);

	// A selection of only whole messages of the same topic reads.
	ROSBagReader partly(writeBag({0, 2, 4, 6}, "even_damaged"));
	// Range 1..7 with skip 1 takes every other message from the first taken one: 1, 3, 5 and 7,
	// exactly the whole ones, so no error occurs.
	ROSBagSelection odd;
	odd.range = ROSBagSelection::IndexRange(1, 7);
	odd.skip = 1;
	EXPECT_EQ(partly.impl().readTopicTyped("/images",
		std::function<int(const sensor_msgs::msg::Image&)>([](const sensor_msgs::msg::Image& m) { return int(m.data.at(0)); }),
		odd, nullptr), (std::vector<int>{1, 3, 5, 7}));
}

TEST_P(DamagedMessages, ASeekableLosesOnlyTheDamagedElement)
{
	ROSBagReader reader(writeBag({5}));
	// The seekable source counts all eight messages, including the damaged one.
	const auto source = reader.sharedImageSetSeekable("/images", ROSBagSelection());
	ASSERT_EQ(source->size(), std::uint64_t(kCount));
	// Reads the first byte of the first image held by element i.
	auto value = [&](int i) { return int(*static_cast<const std::uint8_t*>(source->get(i)->mem(0)->data())); };
	// Read on in order, as a replay does: the damaged one throws, the next good one follows.
	for (int i = 0; i < kCount; ++i)
	{
		SCOPED_TRACE(i);
		if (i == 5)
			EXPECT_THROW(source->get(i), std::exception);
		else
			EXPECT_EQ(value(i), i);
	}
	// Seeking to it and past it.
	EXPECT_THROW(source->get(5), std::exception);
	EXPECT_EQ(value(6), 6);
	EXPECT_EQ(value(2), 2);
	EXPECT_EQ(value(7), 7);
}

// Runs every DamagedMessages test for both storages, each with plain and with per-message
// compressed payloads.
INSTANTIATE_TEST_SUITE_P(Layouts, DamagedMessages,
	::testing::Values(Layout{"sqlite3", false}, Layout{"mcap", false}, Layout{"sqlite3", true}, Layout{"mcap", true}), layoutName);

TEST(DamagedMessages, ErrorsOfTheConsumerEndTheScan)
{
	bag_test::TempDir dir;
	ROSBagReader reader(writeWholeImages(dir, "bag", "mcap", 3));
	using Convert = std::function<int(const sensor_msgs::msg::Image&)>;
	Log::CapturingSink log;
	// An exception thrown by the converter passed in reaches the caller with its own type and is
	// not counted as a skipped message.
	EXPECT_THROW(reader.impl().readTopicTyped("/images", Convert([](const auto&) -> int { throw std::runtime_error("consumer"); }),
					 ROSBagSelection(), nullptr),
		std::runtime_error);
	EXPECT_THROW(
		reader.impl().readTopicTyped("/images", Convert([](const auto&) -> int { throw std::bad_alloc(); }), ROSBagSelection(), nullptr),
		std::bad_alloc);
	// Neither consumer error produced a skip message.
	EXPECT_EQ(log.count("Skipped"), 0u);
	// The reader is still usable after either.
	EXPECT_EQ(reader.impl().readTopicTyped("/images", Convert([](const auto& m) { return int(m.data.at(0)); }), ROSBagSelection(), nullptr),
		(std::vector<int>{0, 1, 2}));
}

TEST(DamagedMessages, AnMcapFileCutBeforeItsFirstMessageIsNoBag)
{
	bag_test::TempDir dir;
	const std::string path = writeWholeImages(dir, "whole", "mcap", 20);
	std::filesystem::path file;
	// Picks the single .mcap storage file out of the bag folder.
	for (const auto& entry : std::filesystem::directory_iterator(path))
		if (entry.path().extension() == ".mcap")
			file = entry.path();
	const auto bytes = bag_test::read_file(file);
	for (size_t cut : {size_t(8), size_t(100), size_t(300)})
	{
		SCOPED_TRACE(cut);
		const auto cutPath = dir / ("cut" + std::to_string(cut) + ".mcap");
		// Writes only the first cut bytes of the file; each of these lengths is expected to end
		// before the first message.
		bag_test::write_file(cutPath, bytes, cut);
		try
		{
			// A lone .mcap file path is opened directly, without a bag folder.
			ROSBagReader reader(cutPath.string());
			ADD_FAILURE() << "opened with " << reader.topicMetadata().size() << " topics";
		}
		catch (const std::runtime_error& e)
		{
			EXPECT_NE(std::string(e.what()).find("is cut short before its first message"), std::string::npos) << e.what();
		}
	}
	// Cut after some messages: those are read, with the warning.
	const auto cutPath = dir / "cut_late.mcap";
	// A cut at two thirds of the file leaves some messages readable.
	bag_test::write_file(cutPath, bytes, bytes.size() * 2 / 3);
	Log::CapturingSink log;
	ROSBagReader reader(cutPath.string());
	EXPECT_GT(reader.topicMetadata().at("/images").times.size(), 0u);
	EXPECT_EQ(log.count("is cut short; the messages before the cut are read", Log::Warning), 1u);
}

TEST(DamagedMessages, AFolderWithoutMetadataNamesWhatIsMissing)
{
	bag_test::TempDir dir;
	const std::string path = writeWholeImages(dir, "bag", "sqlite3", 1);
	// Removing metadata.yaml leaves only the storage file bag_0.db3 in the folder, which the error
	// message is expected to name.
	std::filesystem::remove(dir / "bag" / "metadata.yaml");
	try
	{
		ROSBagReader reader(path);
		ADD_FAILURE() << "opened";
	}
	catch (const std::runtime_error& e)
	{
		const std::string what = e.what();
		EXPECT_NE(what.find("The bag folder '" + path + "' has no metadata.yaml; its storage files can be opened one by one: '" + path +
					  "/bag_0.db3'"),
			std::string::npos)
			<< what;
	}
}

// The talker bag recorded by ROS 2's own recorder, its third /topic message damaged in place
// with SQL: cut short, or, with every payload zstd-compressed as the recorder's per-message mode
// stores them, its frame cut.
TEST(DamagedMessages, ADamagedMessageOfARecordedBagCostsOnlyItself)
{
	REQUIRE_TESTDATA("rosbag2/sqlite3/talker");
	std::vector<std::string> recorded;
	{
		ROSBagReader reader(testdata_path.string());
		recorded = reader.readString("/topic", ROSBagSelection(), nullptr);
	}
	ASSERT_EQ(recorded.size(), 10u);
	std::vector<std::string> expected = recorded;
	// The third /topic message (index 2) is the one that will be damaged, so it is left out of the
	// expected result.
	expected.erase(expected.begin() + 2);

	for (const bool compressed : {false, true})
	{
		SCOPED_TRACE(compressed ? "compressed per message" : "plain");
		bag_test::TempDir dir;
		const auto bag = dir / "talker";
		std::filesystem::create_directories(bag);
		for (const std::string name : {"metadata.yaml", "talker.db3"})
		{
			std::filesystem::copy_file(testdata_path / name, bag / name);
			// copy_file keeps the source permissions, so owner write access is added so that
			// sqlite can update the copy.
			std::filesystem::permissions(bag / name, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
		}
		sqlite3* db = nullptr;
		ASSERT_EQ(sqlite3_open((bag / "talker.db3").c_str(), &db), SQLITE_OK);
		struct Row
		{
			std::int64_t id;
			std::vector<std::uint8_t> data;
			bool damaged;
		};
		std::vector<Row> rows;
		sqlite3_stmt* select = nullptr;
		// The third column flags the row that is third by timestamp within /topic, the one to
		// damage.
		sqlite3_prepare_v2(db,
			"SELECT m.id, m.data, m.id = (SELECT id FROM messages WHERE topic_id = t.id ORDER BY timestamp LIMIT 1 OFFSET 2)"
			" FROM messages m JOIN topics t ON m.topic_id = t.id AND t.name = '/topic'",
			-1, &select, nullptr);
		while (sqlite3_step(select) == SQLITE_ROW)
		{
			const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 1));
			rows.push_back({sqlite3_column_int64(select, 0),
				std::vector<std::uint8_t>(blob, blob + sqlite3_column_bytes(select, 1)), sqlite3_column_int(select, 2) != 0});
		}
		sqlite3_finalize(select);
		ASSERT_EQ(rows.size(), 10u);
		sqlite3_stmt* update = nullptr;
		sqlite3_prepare_v2(db, "UPDATE messages SET data = ? WHERE id = ?", -1, &update, nullptr);
		for (auto& row : rows)
		{
			if (compressed)
				row.data = row.damaged ? bag_test::cutZstdFrame(row.data) : bag_test::zstdFrame(row.data);
			else if (row.damaged)
				row.data.resize(6);
			// SQLITE_TRANSIENT makes sqlite copy the blob, so row.data may change after binding.
			sqlite3_bind_blob(update, 1, row.data.data(), static_cast<int>(row.data.size()), SQLITE_TRANSIENT);
			sqlite3_bind_int64(update, 2, row.id);
			EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
			// Resets the statement so it can be bound and stepped again for the next row.
			sqlite3_reset(update);
		}
		sqlite3_finalize(update);
		sqlite3_close(db);
		if (compressed)
		{
			// Only the messages of /topic were compressed: the bag is read for /topic alone.
			bag_test::markCompressedPerMessage(bag);
		}

		ROSBagReader reader(bag.string());
		Log::CapturingSink log;
		EXPECT_EQ(reader.readString("/topic", ROSBagSelection(), nullptr), expected);
		// The skipped message is reported by its zero-based index within /topic.
		EXPECT_EQ(log.count("Skipped message 2 of topic /topic", Log::Error), 1u);
	}
}
