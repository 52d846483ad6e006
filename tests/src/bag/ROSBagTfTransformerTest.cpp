#include "BagTestSupport.h"
#include "CompressedBagSupport.h"

#include "bag/ROSBagReader.h"
#include "bag/ROSBagTfTransformer.h"

#include <Tessaryn/Core/Log.h>

#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using std::chrono::nanoseconds;
using Transform = geometry_msgs::msg::TransformStamped;
using Spec = ROSBagImportSpecification;

namespace
{
	constexpr std::int64_t kSecond = 1'000'000'000LL;

	Transform tf(const std::string& parent, const std::string& child, std::int64_t stampNs, double x = 0.0)
	{
		Transform t;
		t.header.frame_id = parent;
		t.child_frame_id = child;
		t.header.stamp.sec = static_cast<std::int32_t>(stampNs / kSecond);
		t.header.stamp.nanosec = static_cast<std::uint32_t>(stampNs % kSecond);
		t.transform.translation.x = x;
		t.transform.rotation.w = 1.0;
		return t;
	}

	std::vector<std::int64_t> counts(const std::vector<nanoseconds>& times)
	{
		std::vector<std::int64_t> out;
		for (auto t : times)
			out.push_back(t.count());
		return out;
	}

	Spec tfSpec(const std::string& dest, const std::string& origin, const std::string& triggerDest = {},
		const std::string& triggerOrigin = {})
	{
		Spec::TrackingImportOptions options;
		ROSBagTfSelection selection;
		selection.lookupTransform = FrameTransform(dest, origin, false);
		selection.triggeringTransform = FrameTransform(triggerDest, triggerOrigin, false);
		options.trackingSource = selection;
		return Spec::fromTrackingImportOptions(options);
	}

	/// world -> base static, base -> tool every 100 ms from 1 s to 1.6 s (x = 1 mm per step).
	void loadArm(ROSBagTfTransformer& transformer)
	{
		std::vector<Transform> dynamics;
		for (int i = 0; i < 7; ++i)
			dynamics.push_back(tf("base", "tool", kSecond + i * 100'000'000LL, 0.001 * i));
		transformer.setTransforms({tf("world", "base", 0, 1.0)}, dynamics);
	}

	/// Two branches under base, each from a publisher of its own at 10 Hz: base -> camera at
	/// 100 ms * i (x = 2 mm * i, 22 updates), base -> tool 0.5 ms later (x = 10 mm * i, 21).
	std::vector<Transform> twoBranches()
	{
		std::vector<Transform> out;
		for (int i = 0; i <= 21; ++i)
			out.push_back(tf("base", "camera", kSecond + i * 100'000'000LL, 0.002 * i));
		for (int i = 0; i <= 20; ++i)
			out.push_back(tf("base", "tool", kSecond + i * 100'000'000LL + 500'000LL, 0.01 * i));
		return out;
	}

	/// The tool seen from the camera at update i of the tool (camera interpolated 0.5 %
	/// of the way to its next update), in millimetres.
	double toolFromCameraMm(int i)
	{
		return 10.0 * i - 2.0 * (i + 0.005);
	}

	void expectToolFromCamera(const TrackingSequence* sequence)
	{
		ASSERT_TRUE(sequence);
		ASSERT_EQ(sequence->size(), 21);
		for (int i = 0; i < sequence->size(); ++i)
		{
			EXPECT_NEAR(sequence->timestamp(i), 1.0 + 0.1 * i + 0.0005, 1e-9) << i;
			EXPECT_NEAR(sequence->matrix(i)(0, 3), toolFromCameraMm(i), 1e-6) << i;
		}
	}
}

TEST(ROSBagTfTransformer, ChainsRunThroughTheLowestCommonFrame)
{
	ROSBagTfTransformer transformer;
	EXPECT_TRUE(transformer.frames().empty());
	transformer.setTransforms({tf("world", "base", 0)}, {tf("base", "tool", 5), tf("base", "camera", 5)});
	using V = std::vector<std::string>;
	EXPECT_EQ(transformer.chain("tool", "world"), (V{"world", "base", "tool"}));
	EXPECT_EQ(transformer.chain("world", "tool"), (V{"world", "base", "tool"}));
	EXPECT_EQ(transformer.chain("tool", "camera"), (V{"tool", "base", "camera"}));
	EXPECT_EQ(transformer.chain("tool", "tool"), (V{"tool"}));
	// Frames not in the tree are joined directly.
	EXPECT_EQ(transformer.chain("tool", "moon"), (V{"tool", "base", "world", "moon"}));
	EXPECT_EQ(transformer.frames(), (std::unordered_set<std::string>{"world", "base", "tool", "camera"}));

	const auto hops = transformer.transformFrameChain("world", "tool", true);
	ASSERT_EQ(hops.size(), 1u);
	EXPECT_EQ(hops[0], FrameTransform("base", "tool", false));
	EXPECT_EQ(transformer.transformFrameChain("world", "tool", false).size(), 2u);
}

TEST(ROSBagTfTransformer, CyclicRecordingsEndTheWalk)
{
	ROSBagTfTransformer transformer;
	transformer.setTransforms({}, {tf("a", "b", kSecond), tf("b", "c", kSecond), tf("c", "a", kSecond), tf("x", "y", kSecond)});
	const auto ancestors = transformer.frameAncestor("a", "nowhere");
	EXPECT_EQ(ancestors.size(), 3u);
	EXPECT_EQ(ancestors.back(), "a");
	EXPECT_FALSE(transformer.chain("a", "y").empty());
	EXPECT_FALSE(transformer.transformFrameChain("b", "y", true).empty());
	// The replay of a cycle ends too, with whatever tf2 makes of it.
	Log::CapturingSink log;
	auto sequence = transformer.readToTrackingSequence(tfSpec("a", "c", "c", "a"), nullptr);
	EXPECT_TRUE(!sequence || sequence->size() <= 1);
}

TEST(ROSBagTfTransformer, UpdateTimesAreCutToMillisecondsOnlyForTheEdgeListing)
{
	ROSBagTfTransformer transformer;
	transformer.setTransforms({}, {tf("base", "tool", 5'000'400'000LL), tf("base", "tool", 5'000'900'000LL)});
	EXPECT_EQ(counts(transformer.directTransformUpdateTimes("tool", "base")), (std::vector<std::int64_t>{5'000'000'000LL, 5'000'000'000LL}));
	EXPECT_EQ(counts(transformer.transformUpdateTimes("base", "tool", "", "")), (std::vector<std::int64_t>{5'000'400'000LL, 5'000'900'000LL}));

	Log::CapturingSink log;
	EXPECT_TRUE(transformer.directTransformUpdateTimes("base", "moon").empty());
	EXPECT_EQ(log.count("No update time for the input frames - make sure origFrame moon and dstFrame base are directly connected", Log::Error), 1u);
}

TEST(ROSBagTfTransformer, DynamicTransformsAreOrderedByStampNotByBagOrder)
{
	ROSBagTfTransformer transformer;
	transformer.setTransforms({}, {tf("base", "tool", 3 * kSecond, 0.003), tf("base", "tool", 1 * kSecond, 0.001), tf("base", "tool", 2 * kSecond, 0.002)});
	EXPECT_EQ(counts(transformer.transformUpdateTimes("base", "tool", "", "")), (std::vector<std::int64_t>{kSecond, 2 * kSecond, 3 * kSecond}));
	auto sequence = transformer.readToTrackingSequence(tfSpec("base", "tool"), nullptr);
	ASSERT_TRUE(sequence);
	ASSERT_EQ(sequence->size(), 3);
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_DOUBLE_EQ(sequence->timestamp(i), i + 1.0);
		EXPECT_NEAR(sequence->matrix(i)(0, 3), i + 1.0, 1e-9);
	}
}

TEST(ROSBagTfTransformer, WaitForTransformFindsTheFirstTimeEveryHopIsKnown)
{
	ROSBagTfTransformer transformer;
	EXPECT_FALSE(transformer.waitForTransform("a", "a", std::nullopt));
	transformer.setTransforms({}, {tf("world", "base", 1 * kSecond), tf("world", "base", 2 * kSecond), tf("base", "tool", 3 * kSecond)});
	EXPECT_EQ(transformer.waitForTransform("world", "world", std::nullopt), nanoseconds(kSecond));
	// The last needed edge is first updated by the very last transform.
	EXPECT_EQ(transformer.waitForTransform("world", "tool", std::nullopt), nanoseconds(3 * kSecond));
	EXPECT_EQ(transformer.waitForTransform("world", "base", nanoseconds(1'500'000'000LL)), nanoseconds(2 * kSecond));
	// From 3 s on the world -> base hop is never updated again.
	EXPECT_FALSE(transformer.waitForTransform("world", "tool", nanoseconds(3 * kSecond)));
}

TEST(ROSBagTfTransformer, SelectionAndSkipApplyToTheUpdateTimes)
{
	ROSBagTfTransformer transformer;
	loadArm(transformer);
	struct Case
	{
		std::variant<ROSBagSelection::NoRange, ROSBagSelection::IndexRange, ROSBagSelection::TimeRange> range;
		unsigned long skip;
		std::vector<double> seconds;
	};
	const auto max = std::numeric_limits<unsigned long>::max();
	const std::vector<Case> cases = {
		{ROSBagSelection::IndexRange(2, 4), 0, {1.2, 1.3, 1.4}},
		{ROSBagSelection::IndexRange(2, 4), 1, {1.2, 1.4}},
		{ROSBagSelection::IndexRange(5, 100), 0, {1.5, 1.6}},
		{ROSBagSelection::TimeRange(1'150'000'000LL, 1'400'000'000LL), 0, {1.2, 1.3, 1.4}},
		{ROSBagSelection::TimeRange(1'150'000'000LL, 1'400'000'000LL), 1, {1.2, 1.4}},
		{ROSBagSelection::NoRange{}, 2, {1.0, 1.3, 1.6}},
		{ROSBagSelection::NoRange{}, max, {1.0}},
		{ROSBagSelection::IndexRange(20, 30), 0, {}},
	};
	for (const auto& c : cases)
	{
		Spec spec = tfSpec("world", "tool", "base", "tool");
		spec.selection.range = c.range;
		spec.selection.skip = c.skip;
		auto sequence = transformer.readToTrackingSequence(spec, nullptr);
		ASSERT_TRUE(sequence);
		std::vector<double> seconds;
		for (int i = 0; i < sequence->size(); ++i)
		{
			seconds.push_back(sequence->timestamp(i));
			EXPECT_NEAR(sequence->matrix(i)(0, 3), 1000.0 + (sequence->timestamp(i) - 1.0) * 10.0, 1e-6);
		}
		ASSERT_EQ(seconds.size(), c.seconds.size());
		for (size_t i = 0; i < seconds.size(); ++i)
			EXPECT_NEAR(seconds[i], c.seconds[i], 1e-9);
	}
}

TEST(ROSBagTfTransformer, TriggerEdgeMayBeGivenInEitherDirectionOrLeftEmpty)
{
	ROSBagTfTransformer transformer;
	loadArm(transformer);
	const auto recorded = transformer.transformUpdateTimes("world", "tool", "base", "tool");
	EXPECT_EQ(recorded.size(), 7u);
	EXPECT_EQ(transformer.transformUpdateTimes("world", "tool", "tool", "base"), recorded);
	EXPECT_EQ(transformer.transformUpdateTimes("base", "tool", "", ""), recorded);

	// Lookup frames not directly connected and no trigger: the trigger error, nothing imported.
	Log::CapturingSink log;
	EXPECT_TRUE(transformer.transformUpdateTimes("world", "tool", "", "").empty());
	EXPECT_EQ(log.count("No update time for the input frames or trigger frames", Log::Error), 1u);
	EXPECT_FALSE(transformer.readToTrackingSequence(tfSpec("world", "tool"), nullptr));
}

TEST(ROSBagTfTransformer, SamplesTf2CannotAnswerAreSkippedAndTheImportGoesOn)
{
	// world -> base is only known from 1 s to 1.2 s; base -> tool triggers until 2 s.
	ROSBagTfTransformer transformer;
	std::vector<Transform> dynamics{tf("world", "base", kSecond), tf("world", "base", 1'200'000'000LL)};
	for (int i = 0; i <= 10; ++i)
		dynamics.push_back(tf("base", "tool", kSecond + i * 100'000'000LL));
	transformer.setTransforms({}, dynamics);
	Log::CapturingSink log;
	auto sequence = transformer.readToTrackingSequence(tfSpec("world", "tool", "base", "tool"), nullptr);
	ASSERT_TRUE(sequence);
	EXPECT_EQ(sequence->size(), 3);
	EXPECT_EQ(log.count("Not found", Log::Error), 8u);
}

TEST(ROSBagTfTransformer, SlowEdgesAreInterpolatedWithTheirNextUpdate)
{
	// world -> base every 8 s, base -> tool every second: most samples lie between two
	// updates of the slow edge, the later one beyond the 1 ms the window loads ahead.
	ROSBagTfTransformer transformer;
	std::vector<Transform> dynamics{tf("world", "base", 0, 0.0), tf("world", "base", 8 * kSecond, 0.8), tf("world", "base", 16 * kSecond, 1.6)};
	for (int i = 0; i <= 16; ++i)
		dynamics.push_back(tf("base", "tool", i * kSecond, 0.0));
	transformer.setTransforms({}, dynamics);
	Log::CapturingSink log;
	auto sequence = transformer.readToTrackingSequence(tfSpec("world", "tool", "base", "tool"), nullptr);
	ASSERT_TRUE(sequence);
	EXPECT_EQ(log.count("Not found"), 0u);
	ASSERT_EQ(sequence->size(), 17);
	for (int i = 0; i < sequence->size(); ++i)
		EXPECT_NEAR(sequence->matrix(i)(0, 3), 100.0 * i, 1e-6) << i;
}

TEST(ROSBagTfTransformer, LookupsAcrossTwoBranchesBracketTheEdgesGoingUp)
{
	ROSBagTfTransformer transformer;
	transformer.setTransforms({}, twoBranches());
	const auto hops = transformer.transformFrameChain("camera", "tool", true);
	EXPECT_EQ(hops, (std::vector<FrameTransform>{FrameTransform("base", "camera", false), FrameTransform("base", "tool", false)}));
	EXPECT_EQ(transformer.waitForTransform("camera", "tool", std::nullopt), nanoseconds(kSecond + 500'000LL));

	Log::CapturingSink log;
	expectToolFromCamera(transformer.readToTrackingSequence(tfSpec("camera", "tool", "base", "tool"), nullptr).get());
	EXPECT_EQ(log.count("Not found"), 0u);
	// The other way round: the camera followed from the tool, same samples, opposite offset.
	auto reverse = transformer.readToTrackingSequence(tfSpec("tool", "camera", "base", "tool"), nullptr);
	ASSERT_TRUE(reverse);
	ASSERT_EQ(reverse->size(), 21);
	EXPECT_NEAR(reverse->matrix(20)(0, 3), -toolFromCameraMm(20), 1e-6);
}

TEST(ROSBagTfTransformer, EdgesUpdatedFurtherApartThanTheCacheTimeStillInterpolate)
{
	// world -> base every 12 s (0.1 m/s, so x = 100 mm per second), base -> tool every second.
	ROSBagTfTransformer transformer;
	std::vector<Transform> dynamics;
	for (int i = 0; i <= 2; ++i)
		dynamics.push_back(tf("world", "base", i * 12 * kSecond, 1.2 * i));
	for (int i = 0; i <= 24; ++i)
		dynamics.push_back(tf("base", "tool", i * kSecond));
	transformer.setTransforms({}, dynamics);
	Log::CapturingSink log;
	auto sequence = transformer.readToTrackingSequence(tfSpec("world", "tool", "base", "tool"), nullptr);
	ASSERT_TRUE(sequence);
	EXPECT_EQ(log.count("Not found"), 0u);
	ASSERT_EQ(sequence->size(), 25);
	for (int i = 0; i < sequence->size(); ++i)
		EXPECT_NEAR(sequence->matrix(i)(0, 3), 100.0 * i, 1e-6) << i;
	// A single lookup after the import, back in time and from the tool's side.
	const auto single = transformer.lookupTransform("tool", "world", nanoseconds(17'500'000'000LL));
	ASSERT_TRUE(single);
	EXPECT_NEAR(single->transform.translation.x, -1.75, 1e-9);
}

TEST(ROSBagTfTransformer, LongImportsGiveEverySampleAsInterpolatedBetweenItsUpdates)
{
	// Three chained edges at 100 Hz from their own publishers, 60 s: the window moves on and is
	// emptied along the way; every sample is the sum of its interpolated links.
	ROSBagTfTransformer transformer;
	std::vector<Transform> dynamics;
	const std::vector<std::string> frames{"world", "a", "b", "c"};
	constexpr std::int64_t period = 10'000'000LL;
	for (int i = 0; i < 6000; ++i)
		for (int l = 1; l <= 3; ++l)
		{
			// x of link l grows l mm per second.
			const std::int64_t stamp = kSecond + i * period + l * 1'000'000LL;
			dynamics.push_back(tf(frames[l - 1], frames[l], stamp, 0.001 * l * static_cast<double>(stamp) / kSecond));
		}
	transformer.setTransforms({}, dynamics);
	auto sequence = transformer.readToTrackingSequence(tfSpec("world", "c", "a", "b"), nullptr);
	ASSERT_TRUE(sequence);
	// The first update of a -> b comes before b -> c is known, its last after world -> a's last.
	ASSERT_EQ(sequence->size(), 5998);
	for (int i = 0; i < sequence->size(); ++i)
		ASSERT_NEAR(sequence->matrix(i)(0, 3), 6.0 * sequence->timestamp(i), 1e-6) << i;
}

TEST(ROSBagTfTransformer, WithoutTfOptionsTheReplayLogsAndGivesNull)
{
	ROSBagTfTransformer transformer;
	Log::CapturingSink log;
	EXPECT_FALSE(transformer.readToTrackingSequence(Spec("/tf"), nullptr));
	const auto lines = log.find("No tracking options found for topic /tf", Log::Error);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].category, "ROSBagTfTransformer");
}

class TfFromBag : public ::testing::TestWithParam<std::string>
{
};

namespace
{
	struct TfRecord
	{
		std::string topic;
		std::int64_t time;
		tf2_msgs::msg::TFMessage message;
	};

	/// Writes the records as a bag of the given layout in `dir` and returns the path to open:
	/// "sqlite3" and "mcap" as the bag layer writes them (a folder with metadata), "mcap_zstd"
	/// (zstd chunks of about one message each), "mcap_unchunked", and "db3_humble" (a lone
	/// .db3 file in Humble's schema written with SQL, rows in reverse time order).
	std::string writeTfBag(const bag_test::TempDir& dir, const std::string& layout, const std::vector<TfRecord>& records)
	{
		const std::vector<std::string> topics{"/tf", "/tf_static"};
		if (layout == "db3_humble")
		{
			const std::string path = dir / "recorded.db3";
			sqlite3* db = nullptr;
			sqlite3_open(path.c_str(), &db);
			sqlite3_exec(db,
				"CREATE TABLE schema(schema_version INTEGER PRIMARY KEY, ros_distro TEXT NOT NULL);"
				"INSERT INTO schema VALUES (3, 'humble');"
				"CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL,"
				" serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL);"
				"CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL);"
				"CREATE INDEX timestamp_idx ON messages (timestamp ASC);"
				"INSERT INTO topics VALUES (1, '/tf', 'tf2_msgs/msg/TFMessage', 'cdr', '');"
				"INSERT INTO topics VALUES (2, '/tf_static', 'tf2_msgs/msg/TFMessage', 'cdr', '');",
				nullptr, nullptr, nullptr);
			sqlite3_stmt* insert = nullptr;
			sqlite3_prepare_v2(db, "INSERT INTO messages (topic_id, timestamp, data) VALUES (?, ?, ?)", -1, &insert, nullptr);
			for (auto r = records.rbegin(); r != records.rend(); ++r)
			{
				const auto bytes = bag_test::serialize(r->message);
				sqlite3_bind_int(insert, 1, r->topic == "/tf" ? 1 : 2);
				sqlite3_bind_int64(insert, 2, r->time);
				sqlite3_bind_blob(insert, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
				EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
				sqlite3_reset(insert);
			}
			sqlite3_finalize(insert);
			sqlite3_close(db);
			return path;
		}
		rosbag2_storage::StorageOptions options;
		options.uri = dir / "bag";
		options.storage_id = layout == "sqlite3" ? "sqlite3" : "mcap";
		if (layout == "mcap_unchunked")
			options.storage_preset_profile = "fastwrite";
		if (layout == "mcap_zstd")
		{
			options.storage_config_uri = dir / "zstd.yaml";
			std::ofstream(options.storage_config_uri) << "compression: Zstd\nchunkSize: 64\n";
		}
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open(options, {"cdr", "cdr"});
		for (const auto& topic : topics)
			writer.create_topic({topic, "tf2_msgs/msg/TFMessage", "cdr", ""});
		for (const auto& r : records)
		{
			const auto bytes = bag_test::serialize(r.message);
			auto m = std::make_shared<rosbag2_storage::SerializedBagMessage>();
			m->topic_name = r.topic;
			m->time_stamp = r.time;
			m->serialized_data = rosbag2_storage::make_serialized_data(bytes.data(), bytes.size());
			writer.write(m);
		}
		return dir / "bag";
	}

	/// The arm of loadArm with a camera on the base: both moving edges in one message.
	std::vector<TfRecord> armRecords()
	{
		std::vector<TfRecord> out;
		out.push_back({"/tf_static", kSecond, {}});
		out.back().message.transforms = {tf("world", "base", 0, 1.0)};
		for (int i = 0; i < 7; ++i)
		{
			out.push_back({"/tf", kSecond + i * 100'000'000LL + 5, {}});
			out.back().message.transforms = {
				tf("base", "tool", kSecond + i * 100'000'000LL, 0.001 * i), tf("base", "camera", kSecond + i * 100'000'000LL)};
		}
		return out;
	}
}

TEST_P(TfFromBag, ReaderReplaysTheBagsTfData)
{
	bag_test::TempDir dir;
	ROSBagReader reader(writeTfBag(dir, GetParam(), armRecords()));
	ASSERT_TRUE(reader.hasTfData());
	ROSBagTfTransformer* view = reader.bagTfTransformer();
	ASSERT_NE(view, nullptr);
	EXPECT_EQ(view, reader.bagTfTransformer());
	EXPECT_EQ(view->frames(), (std::unordered_set<std::string>{"world", "base", "tool", "camera"}));

	// Progress size: updates of the trigger edge, or of the lookup edge when the trigger is empty.
	EXPECT_EQ(reader.numberOfMessagesInRange(tfSpec("world", "tool", "base", "tool")), 7u);
	EXPECT_EQ(reader.numberOfMessagesInRange(tfSpec("base", "camera")), 7u);

	auto sequence = reader.readTrackingSequence(tfSpec("world", "tool", "base", "tool"), nullptr);
	ASSERT_TRUE(sequence);
	EXPECT_EQ(sequence->name(), "tool") << "without an instrument name, the looked-up frame";
	ASSERT_EQ(sequence->size(), 7);
	EXPECT_DOUBLE_EQ(sequence->timestamp(6), 1.6);
	EXPECT_NEAR(sequence->matrix(6)(0, 3), 1006.0, 1e-9);
	EXPECT_EQ(view, reader.bagTfTransformer());
}

TEST(ROSBagTfTransformer, AFailedFillIsReportedOnceAndNotReadAgain)
{
	bag_test::TempDir dir;
	ROSBagReader reader(writeTfBag(dir, "mcap", armRecords()));
	// The storage file is overwritten between opening and the first TF request (the MCAP
	// reader opens it again for every scan): the fill fails. Its bytes coming back later
	// changes nothing: the bag is not read again for it.
	std::filesystem::path storage;
	for (const auto& entry : std::filesystem::directory_iterator(dir / "bag"))
		if (entry.path().extension() != ".yaml")
			storage = entry.path();
	const auto bytes = bag_test::read_file(storage);
	const auto overwrite = [&](const std::vector<uint8_t>& data)
	{
		std::fstream file(storage, std::ios::in | std::ios::out | std::ios::binary);
		file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
	};
	overwrite(std::vector<uint8_t>(bytes.size(), 0));
	Log::CapturingSink log;
	EXPECT_EQ(reader.bagTfTransformerOrNull(), nullptr);
	overwrite(bytes);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(reader.bagTfTransformerOrNull(), nullptr);
	EXPECT_ANY_THROW(reader.bagTfTransformer());
	EXPECT_EQ(log.count("Could not read the TF data of the bag", Log::Error), 1u);
	EXPECT_EQ(log.count("", Log::Error), 1u);
}

TEST(ROSBagTfTransformer, ACorruptFrameOfABagCompressedPerMessageCostsOnlyItsTransforms)
{
	bag_test::TempDir dir;
	const auto path = dir / "bag";
	const auto records = armRecords();
	{
		bag_test::RawBagWriter w(path.string(), "mcap");
		w.addTopic("/tf", "tf2_msgs/msg/TFMessage");
		w.addTopic("/tf_static", "tf2_msgs/msg/TFMessage");
		for (size_t i = 0; i < records.size(); ++i)
		{
			const auto bytes = bag_test::serialize(records[i].message);
			w.writeBytes(records[i].topic, records[i].time, i == 3 ? bag_test::cutZstdFrame(bytes) : bag_test::zstdFrame(bytes));
		}
	}
	bag_test::markCompressedPerMessage(path);
	ROSBagReader reader(path.string());
	Log::CapturingSink log;
	ROSBagTfTransformer* view = reader.bagTfTransformer();
	ASSERT_NE(view, nullptr);
	EXPECT_EQ(view->directTransformUpdateTimes("base", "tool").size(), 6u);
	EXPECT_EQ(log.count("Skipped message 2 of topic /tf", Log::Error), 1u);
	auto sequence = reader.readTrackingSequence(tfSpec("world", "tool", "base", "tool"), nullptr);
	ASSERT_TRUE(sequence);
	EXPECT_EQ(sequence->size(), 6);
}

TEST_P(TfFromBag, BranchesFromSeparatePublishersReplayFromTheBag)
{
	bag_test::TempDir dir;
	std::vector<TfRecord> records;
	for (const auto& t : twoBranches())
	{
		records.push_back({"/tf", t.header.stamp.sec * kSecond + t.header.stamp.nanosec + 100, {}});
		records.back().message.transforms = {t};
	}
	ROSBagReader reader(writeTfBag(dir, GetParam(), records));
	expectToolFromCamera(reader.readTrackingSequence(tfSpec("camera", "tool", "base", "tool"), nullptr).get());
}

INSTANTIATE_TEST_SUITE_P(Layouts, TfFromBag, ::testing::Values("sqlite3", "mcap", "mcap_zstd", "mcap_unchunked", "db3_humble"),
	[](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
