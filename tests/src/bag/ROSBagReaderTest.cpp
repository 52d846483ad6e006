/*
 * Tests ROSBagReader on bags written here by bag_test::RawBagWriter, in both sqlite3 and mcap
 * storage, and on recorded test data. The tests cover how a storage id is detected from a path or
 * from file content, and what a failed or damaged open leaves behind and logs. They also check the
 * topic table of types, counts and times, and how readString scans with a selection, skip and
 * progress task. The typed reads into tracking sequences, image sets and camera calibration are
 * checked too, including the pixel order of converted images. Each parameterised test writes into
 * its own TempDir, then opens a reader on what it wrote.
 */
#include "BagTestSupport.h"

#include "bag/ROSBagReader.h"

#include <Tessaryn/Core/Log.h>

#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
namespace fs = std::filesystem;

namespace
{
	// Builds the String payload that writeTextBag stores and that readString later returns as
	// plain text.
	std_msgs::msg::String text(const std::string& s)
	{
		std_msgs::msg::String m;
		m.data = s;
		return m;
	}

	/// /a: "a0".."a9" at 1 s + i * 100 ms, interleaved with /b: "b0".."b4".
	void writeTextBag(const std::string& path, const std::string& storage)
	{
		// The writer is a local, so the bag is complete once this function returns and can be
		// opened right away.
		bag_test::RawBagWriter w(path, storage);
		w.addTopic("/a", "std_msgs/msg/String");
		w.addTopic("/b", "std_msgs/msg/String");
		for (int i = 0; i < 10; ++i)
		{
			w.write("/a", 1'000'000'000LL + i * 100'000'000LL, text("a" + std::to_string(i)));
			// /b gets a message only on even i, 50 ms after that /a message, so "b<n>" is written
			// at 1 s + n * 200 ms + 50 ms. For example, b2 is written at 1.45 s.
			if (i % 2 == 0)
				w.write("/b", 1'000'000'000LL + i * 100'000'000LL + 50'000'000LL, text("b" + std::to_string(i / 2)));
		}
	}

	// Turns indices into the "a<i>" texts that writeTextBag stored on /a, so an expected scan
	// reads as an index list. For example, {0, 3} gives {"a0", "a3"}.
	std::vector<std::string> texts(std::initializer_list<int> indices)
	{
		std::vector<std::string> out;
		for (int i : indices)
			out.push_back("a" + std::to_string(i));
		return out;
	}

	void writeFile(const std::string& path, const std::string& content)
	{
		// The temporary stream writes and closes within this statement, and binary mode keeps the
		// bytes as given.
		std::ofstream(path, std::ios::binary) << content;
	}

	// Parameterised by the storage id ("sqlite3" or "mcap", see the instantiation below). Each
	// test gets a fresh TempDir with the bag at dir/bag.
	class ReaderOnStorage : public ::testing::TestWithParam<std::string>
	{
	protected:
		std::string bagPath() const { return dir / "bag"; }
		bag_test::TempDir dir;
	};
}

// ---- Storage ids ------------------------------------------------------------------------------

TEST(StorageIdForPath, ExtensionsAndFolders)
{
	// The files hold only "x", so none of these folders is a readable bag and the ids below can
	// only come from names and layout.
	bag_test::TempDir dir;
	fs::create_directories(dir / "db3bag");
	writeFile(dir / "db3bag/metadata.yaml", "x");
	writeFile(dir / "db3bag/db3bag_0.db3", "x");
	fs::create_directories(dir / "mcapbag");
	writeFile(dir / "mcapbag/metadata.yaml", "x");
	writeFile(dir / "mcapbag/mcapbag_0.mcap", "x");
	fs::create_directories(dir / "yamlonly");
	writeFile(dir / "yamlonly/metadata.yaml", "x");

	// Per these cases, extensions match case-sensitively ("x.MCAP" gives ""), and a path that does
	// not exist falls back to sqlite3. A folder goes by the storage file it holds, and a folder
	// with only metadata.yaml gives "".
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"x.mcap", "mcap"},
		{"x.db3", "sqlite3"},
		{"x.MCAP", ""},
		{"x.yaml", ""},
		{dir / "missing", "sqlite3"},
		{dir / "db3bag", "sqlite3"},
		{dir / "mcapbag", "mcap"},
		{dir / "yamlonly", ""},
	};
	for (const auto& [path, id] : cases)
		EXPECT_EQ(storageIdForPath(Filesystem::Path(path)), id) << path;
}

// Real storage files under misleading names or no extension must be recognised by their bytes, not
// their suffix.
TEST(StorageIdForPath, StorageFilesGoByTheirContentWhateverTheirName)
{
	bag_test::TempDir dir;
	writeTextBag(dir / "m", "mcap");
	writeTextBag(dir / "s", "sqlite3");
	// An mcap file named .db3, a sqlite file named .mcap, and one with no extension at all.
	fs::copy_file(dir / "m/m_0.mcap", dir / "mcap_named.db3");
	fs::copy_file(dir / "s/s_0.db3", dir / "sqlite_named.mcap");
	fs::copy_file(dir / "s/s_0.db3", dir / "sqlite_unnamed");
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"mcap_named.db3", "mcap"}, {"sqlite_named.mcap", "sqlite3"}, {"sqlite_unnamed", "sqlite3"}};
	for (const auto& [name, id] : cases)
	{
		SCOPED_TRACE(name);
		EXPECT_EQ(storageIdForPath(Filesystem::Path(dir / name)), id);
		ROSBagReader reader(dir / name);
		ASSERT_TRUE(reader.isOpen());
		// Reading all ten /a texts shows the reader opened each file with the id detected from its
		// content, not from its name.
		EXPECT_EQ(reader.readString("/a", {}, nullptr), texts({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
	}
}

// ---- Opening ------------------------------------------------------------------------------------

TEST(ROSBagReader, MissingPathAndRos1BagLeaveAClosedReaderWithALogLine)
{
	bag_test::TempDir dir;
	// A ROS1 bag header line, enough for the reader to tell the format apart.
	writeFile(dir / "old.bag", "#ROSBAG V2.0\n");
	struct Case
	{
		std::string path, message;
	};
	// Each case pairs a path with the exact error text that must be logged once, at Error level,
	// in the ROSBagReader category.
	for (const Case& c : {Case{dir / "nothing.db3", "File not found at path: " + (dir / "nothing.db3").string()},
			 Case{dir / "old.bag", "This bag is in ROS1 format, but this version of Tessaryn was compiled with ROS2 support instead"}})
	{
		Log::CapturingSink log;
		ROSBagReader reader(c.path);
		EXPECT_FALSE(reader.isOpen());
		EXPECT_TRUE(reader.topicMetadata().empty());
		// A closed reader reports zero for both the start and the duration instead of failing.
		EXPECT_EQ(reader.startingTime(), 0);
		EXPECT_EQ(reader.duration(), 0);
		ASSERT_EQ(log.find(c.message, Log::Error).size(), 1u) << c.path;
		EXPECT_EQ(log.find(c.message)[0].category, "ROSBagReader");
		// topicType on a closed reader returns an empty type and logs "Bag is not open" exactly
		// once.
		EXPECT_EQ(std::string(reader.topicType("/a")), "");
		EXPECT_EQ(log.count("Bag is not open", Log::Error), 1u);
		EXPECT_TRUE(reader.topicsOfTypeAmong({"std_msgs/String"}).empty());
		// A scan of a closed reader is the bag library's error.
		EXPECT_THROW(reader.readString("/a", {}, nullptr), std::exception);
	}
}

// Each damaged or foreign file must either throw an exception with a non-empty message, or open
// and list only what it can read.
TEST(ROSBagReader, ForeignAndDamagedFilesGiveAClearErrorOrARecovery)
{
	bag_test::TempDir dir;
	writeTextBag(dir / "good", "mcap");
	const std::string goodMcap = dir / "good/good_0.mcap";
	std::string mcapBytes;
	{
		std::ifstream in(goodMcap, std::ios::binary);
		mcapBytes.assign(std::istreambuf_iterator<char>(in), {});
	}
	std::string flipped = mcapBytes;
	// Inverts every 97th byte from offset 40 on, so the first 40 bytes still match the valid mcap
	// and damage lies further in.
	for (size_t i = 40; i < flipped.size(); i += 97)
		flipped[i] = static_cast<char>(~flipped[i]);

	// Covers non-bag text, empty files, a file cut in half, one holding just the first 8 bytes,
	// and the flipped copy.
	const std::vector<std::pair<std::string, std::string>> files = {
		{"text.mcap", "this is not a bag"},
		{"text.db3", "this is not a database either, but long enough to look like a header.........."},
		{"empty.mcap", ""},
		{"empty.db3", ""},
		{"cut.mcap", mcapBytes.substr(0, mcapBytes.size() / 2)},
		{"magic_only.mcap", mcapBytes.substr(0, 8)},
		{"flipped.mcap", flipped},
	};
	for (const auto& [name, content] : files)
	{
		SCOPED_TRACE(name);
		writeFile(dir / name, content);
		// Both outcomes are accepted: the try branch checks a recovered reader and the catch
		// branch checks the message.
		try
		{
			ROSBagReader reader(dir / name);
			// A recovery reads what is intact: whatever it lists, it can read.
			for (const auto& [topic, metadata] : reader.topicMetadata())
				EXPECT_LE(reader.readString(topic, {}, nullptr).size(), metadata.times.size());
		}
		catch (const std::exception& e)
		{
			EXPECT_STRNE(e.what(), "");
		}
	}

	// A valid mcap next to a metadata.yaml that does not parse must make the constructor throw.
	fs::create_directories(dir / "broken_yaml");
	fs::copy_file(goodMcap, dir / "broken_yaml/good_0.mcap");
	writeFile(dir / "broken_yaml/metadata.yaml", "rosbag2_bagfile_information: [unclosed");
	EXPECT_THROW(ROSBagReader(dir / "broken_yaml"), std::exception);
}

TEST(ROSBagReader, BagsBeforeVersion4OpenByTheirStorageFile)
{
	// Bags before version 4 list their files with the folder's name in front; some list the
	// bare file name all the same, which the folder cannot resolve, so the file is read alone.
	struct Case
	{
		std::string name;
		std::filesystem::path source; // a recorded bag to copy; empty: a bag written here
		// The storage file name as the metadata lists it.
		std::string file;
		bool folderPrefix;
		// Whether opening the folder, and not just the file, is expected to read the ten messages.
		bool folderOpens;
	};
	// "bare" keeps the plain file entry, which the folder cannot resolve. "prefixed" gets the
	// folder-name prefix, so its folder opens as well.
	std::vector<Case> cases = {{"bare", {}, "bare_0.db3", false, false}, {"prefixed", {}, "prefixed_0.db3", true, true}};
	const auto talker = bag_test::testdata("rosbag2/sqlite3/talker");
	// The recorded talker bag is only added when that test data exists.
	if (!talker.empty() && fs::exists(talker))
		cases.push_back({"cdr_test", talker, "talker.db3", false, false});
	bag_test::TempDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const fs::path folder = dir / c.name;
		if (c.source.empty())
			writeTextBag(folder, "sqlite3");
		else
		{
			fs::create_directories(folder);
			// Only the metadata and the one storage file are copied, which is all the reader
			// needs.
			for (const char* name : {"metadata.yaml", "talker.db3"})
				fs::copy_file(c.source / name, folder / name);
		}
		std::string yaml;
		{
			std::ifstream in(folder / "metadata.yaml");
			yaml.assign(std::istreambuf_iterator<char>(in), {});
		}
		// The replace covers "version: " up to the end of that line, so for example "version: 8"
		// becomes "version: 3" whatever the number was.
		const auto version = yaml.find("version: ");
		ASSERT_NE(version, std::string::npos);
		yaml.replace(version, yaml.find('\n', version) - version, "version: 3");
		if (c.folderPrefix)
			yaml.replace(yaml.find("- " + c.file), 2 + c.file.size(), "- " + c.name + "/" + c.file);
		writeFile(folder / "metadata.yaml", yaml);

		// Bags written here carry the ten /a messages; the talker bag carries its ten messages on
		// /topic.
		const std::string topic = c.source.empty() ? "/a" : "/topic";
		// Opening by the storage file must work in every case, prefixed or not.
		ROSBagReader fromFile((folder / c.file).string());
		ASSERT_TRUE(fromFile.isOpen());
		EXPECT_EQ(fromFile.topicMetadata().at(topic).messageCount, 10u);
		EXPECT_EQ(fromFile.readString(topic, {}, nullptr).size(), 10u);
		if (c.folderOpens)
			EXPECT_EQ(ROSBagReader(folder.string()).readString(topic, {}, nullptr).size(), 10u);
	}
}

// Each storage must yield a topic table with normalised types, counts, and per-message times in
// bag order.
TEST_P(ReaderOnStorage, TopicTableHoldsTypesCountsAndTimesInBagOrder)
{
	{
		bag_test::RawBagWriter w(bagPath(), GetParam());
		w.addTopic("/many", "std_msgs/msg/String");
		// Registered already without "msg"; the table below expects both topics as
		// "std_msgs/String", so both spellings end up the same.
		w.addTopic("/few", "std_msgs/String");
		for (int i = 0; i < 120; ++i)
		{
			// /many is written every 1 ms from 5 s (120 messages). /few is written on every fourth
			// i, 1 ns later (30 messages).
			w.write("/many", 5'000'000'000LL + i * 1'000'000LL, text("m"));
			if (i % 4 == 0)
				w.write("/few", 5'000'000'000LL + i * 1'000'000LL + 1, text("f"));
		}
	}
	ROSBagReader reader(bagPath());
	ASSERT_TRUE(reader.isOpen());
	const auto& table = reader.topicMetadata();
	ASSERT_EQ(table.size(), 2u);
	EXPECT_EQ(std::string(table.at("/many").type), "std_msgs/String");
	EXPECT_EQ(std::string(table.at("/few").type), "std_msgs/String");
	EXPECT_EQ(table.at("/many").messageCount, 120u);
	EXPECT_EQ(table.at("/few").messageCount, 30u);
	ASSERT_EQ(table.at("/many").times.size(), 120u);
	ASSERT_EQ(table.at("/few").times.size(), 30u);
	for (size_t i = 0; i < 120; ++i)
		EXPECT_EQ(table.at("/many").times[i].count(), 5'000'000'000LL + static_cast<long long>(i) * 1'000'000LL);
	// The last /few message is at i = 116: 5 s + 116 ms + 1 ns.
	EXPECT_EQ(table.at("/few").times[29].count(), 5'000'000'000LL + 116 * 1'000'000LL + 1);
	EXPECT_EQ(reader.startingTime(), 5'000'000'000LL);
	// The duration runs from the first to the last message: /many at 5.119 s is later than /few's
	// last at 5.116 s, giving 119 ms.
	EXPECT_EQ(reader.duration(), 119'000'000LL);
	// Only topics whose type is in the list are returned; listed types with no topic add nothing.
	EXPECT_EQ(reader.topicsOfTypeAmong({"std_msgs/String", "sensor_msgs/Image"}), (std::unordered_set<std::string>{"/many", "/few"}));
	EXPECT_TRUE(reader.topicsOfTypeAmong({"sensor_msgs/Image"}).empty());
	EXPECT_FALSE(reader.hasTfData());

	// Progress size: the whole topic, whatever the selection.
	ROSBagSelection tenToNineteen;
	tenToNineteen.range = ROSBagSelection::IndexRange(10, 19);
	EXPECT_EQ(reader.numberOfMessagesInRange(ROSBagImportSpecification("/many", tenToNineteen)), 120u);
	Log::CapturingSink log;
	// A topic that is not in the bag counts zero and logs one error per call.
	EXPECT_EQ(reader.numberOfMessagesInRange(ROSBagImportSpecification("/none")), 0u);
	EXPECT_EQ(log.count("Topic /none not found in bag", Log::Error), 1u);
	// A bag without TF data says that of "/tf", not that its options lack frames.
	EXPECT_EQ(reader.numberOfMessagesInRange(ROSBagImportSpecification("/tf")), 0u);
	EXPECT_EQ(log.count("Topic /tf not found in bag", Log::Error), 1u);
	// An empty text matches every line, so exactly the two errors above were logged and nothing
	// else.
	EXPECT_EQ(log.count("", Log::Error), 2u);
}

TEST_P(ReaderOnStorage, ScanTakesTheSelectionCountingSkipFromTheFirstTakenMessage)
{
	writeTextBag(bagPath(), GetParam());
	ROSBagReader reader(bagPath());
	// Used as a skip, the largest value leaves only the first taken message.
	const auto all = std::numeric_limits<unsigned long>::max();
	struct Case
	{
		std::optional<ROSBagSelection::IndexRange> range;
		unsigned long skip;
		std::vector<std::string> expected;
		// Progress steps the scan should advance. The cases show skip + 1 steps per taken message:
		// skip 2 takes 4 messages and advances 12 steps.
		int steps;
	};
	// Index ranges are inclusive: (2, 5) takes 2..5. A range end past the last message stops at
	// message 9. A range start past it takes nothing. With range (3, 9) and skip 1, skipping
	// counts from message 3, giving 3, 5, 7, 9.
	const std::vector<Case> cases = {
		{std::nullopt, 0, texts({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 10},
		{std::nullopt, 2, texts({0, 3, 6, 9}), 12},
		{ROSBagSelection::IndexRange(2, 5), 0, texts({2, 3, 4, 5}), 4},
		{ROSBagSelection::IndexRange(3, 9), 1, texts({3, 5, 7, 9}), 8},
		{ROSBagSelection::IndexRange(8, 40), 0, texts({8, 9}), 2},
		{ROSBagSelection::IndexRange(12, 40), 0, {}, 0},
		{std::nullopt, all, texts({0}), std::numeric_limits<int>::max()},
		{ROSBagSelection::IndexRange(4, 9), all, texts({4}), std::numeric_limits<int>::max()},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << "skip " << c.skip << (c.range ? " with range" : ""));
		ROSBagSelection selection;
		if (c.range)
			selection.range = *c.range;
		selection.skip = c.skip;
		Progress progress;
		// The task has 100 steps, so the min on the next check caps the expected step count for
		// the skip-all cases.
		Progress::Task task(&progress, 100, "read");
		EXPECT_EQ(reader.readString("/a", selection, &task), c.expected);
		EXPECT_EQ(task.currentStep(), std::min(c.steps, task.steps()));
	}
	// A time range is no limit for a topic read.
	ROSBagSelection timeRange;
	// A time range set on a topic read leaves all ten messages in place.
	timeRange.range = ROSBagSelection::TimeRange(0, 1);
	EXPECT_EQ(reader.readString("/a", timeRange, nullptr).size(), 10u);
	// Each scan starts again at the first message; other topics are read on their own.
	EXPECT_EQ(reader.readString("/b", {}, nullptr), (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
	EXPECT_EQ(reader.readString("/b", {}, nullptr).size(), 5u);
	// An unknown topic gives an empty result, not an exception.
	EXPECT_TRUE(reader.readString("/not_in_bag", {}, nullptr).empty());
}

TEST_P(ReaderOnStorage, CancellingAfterTheThirdTakenMessageReturnsThree)
{
	writeTextBag(bagPath(), GetParam());
	ROSBagReader reader(bagPath());
	// Per the test name, the scan is cancelled after its third taken message and returns the three
	// texts it had.
	bag_test::CancellingProgress progress(3);
	Progress::Task task(&progress, 10, "read");
	EXPECT_EQ(reader.readString("/a", {}, &task), texts({0, 1, 2}));
}

// Typed reads must convert what they can and log a warning or error for each thing they cannot.
TEST_P(ReaderOnStorage, TypedReadsLogWhatTheyCannotConvert)
{
	{
		bag_test::RawBagWriter w(bagPath(), GetParam());
		w.addTopic("/pose", "geometry_msgs/msg/Pose");
		w.addTopic("/pose_stamped", "geometry_msgs/msg/PoseStamped");
		w.addTopic("/image", "sensor_msgs/msg/Image");
		geometry_msgs::msg::Pose pose;
		// Identity orientation with y = 0.002 m. The check of matrix(1)(1, 3) expects 2.0, so
		// translations come out in millimetres.
		pose.orientation.w = 1.0;
		pose.position.y = 0.002;
		// A Pose has no header, so the expected timestamps of 7.0 s and 7.5 s are these record
		// times.
		w.write("/pose", 7'000'000'000LL, pose);
		w.write("/pose", 7'500'000'000LL, pose);
		geometry_msgs::msg::PoseStamped stamped;
		stamped.pose = pose;
		// The header stamp of 3 s is used as-is, and the check after it expects no log lines at
		// all.
		stamped.header.stamp.sec = 3;
		w.write("/pose_stamped", 7'000'000'000LL, stamped);
		sensor_msgs::msg::Image image;
		image.width = image.height = 1;
		image.encoding = "mono8";
		image.step = 1;
		image.data = {42};
		w.write("/image", 7'000'000'000LL, image);
	}
	ROSBagReader reader(bagPath());
	{
		// Unstamped poses are placed at their record time in the bag, not at the import's clock.
		Log::CapturingSink log;
		auto sequence = reader.readTrackingSequence(ROSBagImportSpecification("/pose"), nullptr);
		ASSERT_TRUE(sequence);
		EXPECT_EQ(sequence->name(), "/pose");
		ASSERT_EQ(sequence->size(), 2);
		EXPECT_DOUBLE_EQ(sequence->timestamp(0), 7.0);
		EXPECT_DOUBLE_EQ(sequence->timestamp(1), 7.5);
		EXPECT_DOUBLE_EQ(sequence->matrix(1)(1, 3), 2.0);
		const auto warnings = log.find("The bag does not contain timestamps for topic /pose; they will be set to the arrival time");
		ASSERT_EQ(warnings.size(), 1u);
		EXPECT_EQ(warnings[0].level, Log::Warning);
		EXPECT_EQ(warnings[0].category, "RosBagReader");
	}
	{
		Log::CapturingSink log;
		auto sequence = reader.readTrackingSequence(ROSBagImportSpecification("/pose_stamped"), nullptr);
		ASSERT_TRUE(sequence);
		EXPECT_DOUBLE_EQ(sequence->timestamp(0), 3.0);
		EXPECT_TRUE(log.records().empty());
	}
	{
		Log::CapturingSink log;
		// Read as tracking, the image topic first warns about missing stamps and then fails on its
		// converter.
		EXPECT_FALSE(reader.readTrackingSequence(ROSBagImportSpecification("/image"), nullptr));
		EXPECT_EQ(log.count("The bag does not contain timestamps for topic /image", Log::Warning), 1u);
		EXPECT_EQ(log.count("The converter for sensor_msgs/Image does not return a tracking sequence", Log::Error), 1u);
	}
	{
		Log::CapturingSink log;
		EXPECT_FALSE(reader.readTrackingSequence(ROSBagImportSpecification("/missing"), nullptr));
		EXPECT_EQ(log.count("The bag does not contain timestamps for topic /missing", Log::Warning), 1u);
		// The missing topic has no type, so the expected text ends right after "type " and has an
		// empty category.
		const auto error = log.find("No converter found for topic type ", Log::Error);
		ASSERT_EQ(error.size(), 1u);
		EXPECT_EQ(error[0].text, "No converter found for topic type ");
		EXPECT_EQ(error[0].category, "");
	}
	{
		Log::CapturingSink log;
		// The expected messages for the missing topic and for /pose both name sensor_msgs/Image,
		// as the reader logs them.
		EXPECT_FALSE(reader.readSharedImageSet(ROSBagImportSpecification("/missing"), nullptr));
		EXPECT_EQ(log.count("No image converter found for sensor_msgs/Image", Log::Error), 1u);
		EXPECT_FALSE(reader.readSharedImageSet(ROSBagImportSpecification("/pose"), nullptr));
		EXPECT_EQ(log.count("The image converter for sensor_msgs/Image does not return an image set", Log::Error), 1u);
		auto images = reader.readSharedImageSet(ROSBagImportSpecification("/image"), nullptr);
		ASSERT_TRUE(images);
		ASSERT_EQ(images->size(), 1);
		// The single mono8 pixel written above.
		EXPECT_EQ(*static_cast<const std::uint8_t*>(images->mem(0)->data()), 42);
		EXPECT_DOUBLE_EQ(images->timestamp(0), 0.0); // the header stamp, which is zero
	}
}

TEST_P(ReaderOnStorage, CameraInfoBecomesCalibrationComponents)
{
	{
		bag_test::RawBagWriter w(bagPath(), GetParam());
		w.addTopic("/info", "sensor_msgs/msg/CameraInfo");
		sensor_msgs::msg::CameraInfo info;
		info.width = 640;
		info.height = 480;
		// K is row-major, so (0, 2) is 320 and (1, 1) is 510.
		info.k = {500, 0, 320, 0, 510, 240, 0, 0, 1};
		// The first message has no distortion coefficients; the second, written after d is set,
		// has eight.
		w.write("/info", 1, info);
		info.d = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
		w.write("/info", 2, info);
	}
	ROSBagReader reader(bagPath());
	// Pre-sized to five entries; after the read it must hold exactly one entry per message.
	std::vector<CameraCalibrationDataComponent> out(5);
	Log::CapturingSink log;
	reader.readCameraCalibrationDataComponent("/info", out, {}, nullptr);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(out[0].imageSize.value(), Eigen::Vector2i(640, 480));
	EXPECT_EQ(out[0].K.value()(0, 2), 320);
	EXPECT_EQ(out[0].K.value()(1, 1), 510);
	// An empty d keeps the default distortion and logs the length error once. The
	// eight-coefficient message is accepted, and its first five values are kept.
	EXPECT_EQ(out[0].distortion.value(), out[0].distortion.defaultValue());
	EXPECT_EQ(log.count("ROSBag: error, wrong length of distortion vector.", Log::Error), 1u);
	EXPECT_EQ(out[1].distortion.value(), (Eigen::Matrix<double, 5, 1>() << 0.1, 0.2, 0.3, 0.4, 0.5).finished());
}

TEST_P(ReaderOnStorage, KeptAndConvertedImagesInOneImportKeepTheirPixels)
{
	// Runs of colour-reordered images (their payloads converted and let go, so the import's
	// memory is filled again) around more images kept in place than one slab holds.
	constexpr std::uint32_t width = 640, height = 480, row = width * 3;
	// bgr8 for the first 20 and last 20 images, rgb8 for the 80 in between.
	auto encodingOf = [](int i) { return i < 20 || i >= 100 ? "bgr8" : "rgb8"; };
	// The byte value depends on both the image index and the byte offset, so a byte taken from
	// another image or position is caught.
	auto pixel = [](int i, std::size_t k) { return static_cast<std::uint8_t>(i * 13 + k * 7 + (k >> 11)); };
	{
		bag_test::RawBagWriter w(bagPath(), GetParam());
		w.addTopic("/camera", "sensor_msgs/msg/Image");
		for (int i = 0; i < 120; ++i)
		{
			sensor_msgs::msg::Image m;
			m.header.stamp.sec = 100 + i;
			m.width = width;
			m.height = height;
			m.step = row;
			m.encoding = encodingOf(i);
			// 640 * 480 * 3 = 921600 bytes per message.
			m.data.resize(static_cast<std::size_t>(row) * height);
			for (std::size_t k = 0; k < m.data.size(); ++k)
				m.data[k] = pixel(i, k);
			w.write("/camera", (100LL + i) * 1'000'000'000LL, m);
		}
	}
	std::unique_ptr<SharedImageSet> images;
	{
		// The reader is destroyed and the bag deleted before any check, so the images must own
		// their pixel memory.
		ROSBagReader reader(bagPath());
		images = reader.readSharedImageSet(ROSBagImportSpecification("/camera"), nullptr);
	}
	fs::remove_all(bagPath());
	ASSERT_TRUE(images);
	ASSERT_EQ(images->size(), 120);
	for (int i = 0; i < 120; ++i)
	{
		const auto* p = static_cast<const std::uint8_t*>(images->mem(i)->data());
		// The bgr8 images are the reordered ones; rgb8 images must match the message byte for
		// byte.
		const bool reordered = std::string(encodingOf(i)) == "bgr8";
		for (std::size_t k = 0; k < static_cast<std::size_t>(row) * height; ++k)
		{
			// A reordered pixel's red comes from the message's third byte and so on.
			const std::size_t from = reordered ? k - k % 3 + (2 - k % 3) : k;
			if (p[k] != pixel(i, from))
			{
				ADD_FAILURE() << "image " << i << " differs at byte " << k;
				// Stops at the first wrong byte of an image so one bad image adds one failure, not
				// a million.
				break;
			}
		}
	}
}

TEST_P(ReaderOnStorage, FourChannelImagesImportInRedGreenBlueAlphaOrder)
{
	// Pixel k of each message holds (R, G, B, A) = (10k + 1, 10k + 2, 10k + 3, 10k + 4) in the
	// byte order its encoding names.
	const std::vector<std::pair<std::string, std::vector<int>>> encodings = {{"rgba8", {0, 1, 2, 3}}, {"bgra8", {2, 1, 0, 3}}};
	constexpr std::uint32_t width = 3, height = 2;
	{
		bag_test::RawBagWriter w(bagPath(), GetParam());
		for (const auto& [encoding, order] : encodings)
		{
			w.addTopic("/" + encoding, "sensor_msgs/msg/Image");
			sensor_msgs::msg::Image m;
			m.width = width;
			m.height = height;
			// Four bytes per pixel with no row padding.
			m.step = width * 4;
			m.encoding = encoding;
			for (std::uint32_t k = 0; k < width * height; ++k)
				for (int c : order)
					m.data.push_back(static_cast<std::uint8_t>(10 * k + c + 1));
			w.write("/" + encoding, 1'000'000'000LL, m);
		}
	}
	ROSBagReader reader(bagPath());
	for (const auto& [encoding, order] : encodings)
	{
		SCOPED_TRACE(encoding);
		auto images = reader.readSharedImageSet(ROSBagImportSpecification("/" + encoding), nullptr);
		ASSERT_TRUE(images);
		ASSERT_EQ(images->size(), 1);
		const MemImage* image = images->mem(0);
		ASSERT_EQ(image->channels(), 4);
		ASSERT_EQ(image->type(), PixelType::UByte);
		const auto* p = static_cast<const std::uint8_t*>(image->data());
		for (std::uint32_t k = 0; k < width * height; ++k)
			for (int c = 0; c < 4; ++c)
				EXPECT_EQ(p[4 * k + c], 10 * k + c + 1) << "pixel " << k << " channel " << c;
	}
}

// Runs every ReaderOnStorage test once for sqlite3 and once for mcap.
INSTANTIATE_TEST_SUITE_P(BothStorages, ReaderOnStorage, ::testing::Values("sqlite3", "mcap"));

// ---- Recorded bags ----------------------------------------------------------------------------

class RecordedBag : public ::testing::TestWithParam<std::string>
{
};

TEST_P(RecordedBag, TalkerReadsAsRecorded)
{
	// The folder named here is what testdata_path refers to below.
	REQUIRE_TESTDATA("rosbag2/" + GetParam() + "/talker");
	// The folder and its single storage file must both open and read the same way.
	for (const std::string& path : {testdata_path.string(), (testdata_path / (GetParam() == "mcap" ? "talker.mcap" : "talker.db3")).string()})
	{
		SCOPED_TRACE(path);
		ROSBagReader reader(path);
		ASSERT_TRUE(reader.isOpen());
		const auto& table = reader.topicMetadata();
		ASSERT_EQ(table.count("/topic"), 1u);
		EXPECT_EQ(std::string(table.at("/topic").type), "std_msgs/String");
		EXPECT_EQ(std::string(table.at("/rosout").type), "rcl_interfaces/Log");
		EXPECT_EQ(table.at("/topic").messageCount, 10u);
		EXPECT_EQ(table.at("/topic").times.size(), 10u);
		// The per-message times must come out in non-decreasing order.
		EXPECT_TRUE(std::is_sorted(table.at("/topic").times.begin(), table.at("/topic").times.end()));
		EXPECT_EQ(reader.startingTime(), 1585866235112411371LL);
		const auto messages = reader.readString("/topic", {}, nullptr);
		ASSERT_EQ(messages.size(), 10u);
		EXPECT_EQ(messages.front(), "Hello, world! 0");
		for (const auto& m : messages)
			EXPECT_EQ(m.rfind("Hello, world! ", 0), 0u) << m;
	}
}

TEST_P(RecordedBag, SplitBagReadsAllItsFiles)
{
	REQUIRE_TESTDATA("rosbag2/" + GetParam() + "/wbag");
	ROSBagReader reader(testdata_path.string());
	ASSERT_TRUE(reader.isOpen());
	std::uint64_t total = 0;
	for (const auto& [topic, metadata] : reader.topicMetadata())
	{
		// For each topic, the number of times listed must equal its message count across all the
		// split files.
		EXPECT_EQ(metadata.times.size(), metadata.messageCount) << topic;
		total += metadata.messageCount;
	}
	// The total over all topics of the recorded split bag.
	EXPECT_EQ(total, 6074u);
	// One storage file of the bag opens the whole bag its metadata describes.
	ROSBagReader fromFile((testdata_path / (GetParam() == "mcap" ? "wbag_2.mcap" : "wbag_2.db3")).string());
	ASSERT_TRUE(fromFile.isOpen());
	// Opening one split file must give the same counts as opening the folder.
	EXPECT_EQ(fromFile.topicMetadata().at("HHH").messageCount, reader.topicMetadata().at("HHH").messageCount);
	EXPECT_EQ(reader.readString("HHH", {}, nullptr).size(), reader.topicMetadata().at("HHH").messageCount);
}

INSTANTIATE_TEST_SUITE_P(BothStorages, RecordedBag, ::testing::Values("sqlite3", "mcap"));

TEST(RecordedBag, EmptyBagHasTopicsWithoutMessages)
{
	REQUIRE_TESTDATA("rosbag2/sqlite3/empty_bag");
	bag_test::TempDir dir;
	// Opening may touch the -wal/-shm files: work on a copy.
	fs::copy(testdata_path, dir / "empty_bag");
	ROSBagReader reader(dir / "empty_bag");
	ASSERT_TRUE(reader.isOpen());
	for (const auto& [topic, metadata] : reader.topicMetadata())
	{
		EXPECT_EQ(metadata.messageCount, 0u) << topic;
		EXPECT_TRUE(metadata.times.empty());
	}
	// A topic with no messages reads as empty without an error.
	EXPECT_TRUE(reader.readString("/rosout", {}, nullptr).empty());
}
