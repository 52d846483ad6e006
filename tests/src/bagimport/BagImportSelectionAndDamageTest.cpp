// Loads that used to lose data or report success: damaged and compressed payloads, index
// ranges and the calibration in force for the chosen images, topics the bag lacks, a storage
// file whose write-ahead log was lost.

#include "bagimport/ROSBagIoAlgorithm.h"
#include "BagImportFixtures.h"
#include "CompressedBagSupport.h"
#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <sensor_msgs/msg/camera_info.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace bagimport_test;
namespace fs = std::filesystem;

namespace
{
	// Six images go into each test bag, so the expected logs count six messages (for example "6
	// messages could not be decoded" and "none of its 6 messages").
	constexpr int kFrames = 6;
	// Nanoseconds per second: with imageTime, image 3 is stamped 4 * 1'000'000'000 = 4000000000
	// ns, the stamp named in the skip message.
	constexpr std::int64_t kSecond = 1'000'000'000LL;
	const std::string kImages = "/cam/image_raw";

	/// Image i is recorded at (i + 1) s.
	std::int64_t imageTime(int i) { return (i + 1) * kSecond; }

	// The result of one import: its status (0 where a test expects success, 1 where it expects
	// failure) and the output taken from the algorithm.
	struct Load
	{
		int status;
		OwningDataList output;
	};

	// A fresh algorithm is used for each call, so no selection or output carries over between
	// loads; a CapturingSink made before the call sees that load's messages.
	Load load(const std::string& path, const std::vector<ROSBagImportSpecification>& specs)
	{
		ROSBagIoAlgorithm algorithm;
		algorithm.setLocation(path);
		algorithm.setSelectedTopics(specs);
		algorithm.compute();
		return {algorithm.status(), algorithm.takeOutput()};
	}

	// The range is set only when one is given, otherwise the selection keeps its default; skip is
	// always passed through.
	ROSBagImportSpecification spec(const std::string& topic, std::optional<ROSBagSelection::IndexRange> range = {}, unsigned long skip = 0)
	{
		ROSBagSelection selection;
		if (range)
			selection.range = *range;
		selection.skip = skip;
		return ROSBagImportSpecification(topic, selection);
	}

	// Serialized bytes of fixture image i, so tests can cut or compress them before writing them
	// as a raw message.
	std::vector<std::uint8_t> imageBytes(int i)
	{
		return bag_test::serialize(*tryImageToROSImage(*frames(kFrames)->mem(i)));
	}

	// An 8x6 camera with principal point (4, 3), no distortion and the same focal length in both
	// diagonal slots of K; the tests tell calibrations apart only by K(0,0).
	sensor_msgs::msg::CameraInfo cameraInfo(double focal)
	{
		sensor_msgs::msg::CameraInfo info;
		info.width = 8;
		info.height = 6;
		info.k = {focal, 0, 4, 0, focal, 3, 0, 0, 1};
		info.d = {0, 0, 0, 0, 0};
		return info;
	}

	// Null unless the output holds exactly one item and that item is a SharedImageSet, so a single
	// ASSERT_NE covers both conditions.
	SharedImageSet* onlyImageSet(const Load& l)
	{
		return l.output.size() == 1 ? dynamic_cast<SharedImageSet*>(l.output.getItem(0)) : nullptr;
	}
}

TEST(BagImportDamage, AnImportOfWhichNoMessageDecodesFails)
{
	for (const std::string storage : {"sqlite3", "mcap"})
	{
		SCOPED_TRACE(storage);
		bag_test::TempDir dir;
		const std::string path = (dir / "bag").string();
		{
			bag_test::RawBagWriter w(path, storage);
			w.addTopic(kImages, "sensor_msgs/msg/Image");
			for (int i = 0; i < kFrames; ++i)
			{
				auto bytes = imageBytes(i);
				// Each message is cut to its first 40 bytes, so all six fail to decode and the
				// expected error counts all six.
				bytes.resize(40);
				w.writeBytes(kImages, imageTime(i), bytes);
			}
		}
		Log::CapturingSink log;
		const Load l = load(path, {spec(kImages)});
		EXPECT_EQ(l.status, 1);
		EXPECT_EQ(log.count("None of the selected messages of topic /cam/image_raw could be read (6 messages could not be decoded)", Log::Error),
			1u);
		// No line may claim messages "were read" when nothing was.
		EXPECT_EQ(log.count("were read"), 0u);
	}
}

TEST(BagImportDamage, OneCorruptFrameOfABagCompressedPerMessageCostsOnlyItsImage)
{
	for (const std::string storage : {"sqlite3", "mcap"})
	{
		SCOPED_TRACE(storage);
		bag_test::TempDir dir;
		const auto path = dir / "bag";
		{
			bag_test::RawBagWriter w(path.string(), storage);
			w.addTopic(kImages, "sensor_msgs/msg/Image");
			w.addTopic("/pose", "geometry_msgs/msg/PoseStamped");
			for (int i = 0; i < kFrames; ++i)
			{
				const auto bytes = imageBytes(i);
				// Only image 3 gets a cut zstd frame; each pose is stamped 1 ns after its image.
				w.writeBytes(kImages, imageTime(i), i == 3 ? bag_test::cutZstdFrame(bytes) : bag_test::zstdFrame(bytes));
				w.writeBytes("/pose", imageTime(i) + 1, bag_test::zstdFrame(bag_test::serialize(geometry_msgs::msg::PoseStamped())));
			}
		}
		// This runs after the writer's scope has closed the bag.
		bag_test::markCompressedPerMessage(path);
		Log::CapturingSink log;
		const Load l = load(path.string(), {spec(kImages), spec("/pose")});
		EXPECT_EQ(l.status, 0);
		ASSERT_EQ(l.output.size(), 2);
		auto* images = dynamic_cast<SharedImageSet*>(l.output.getItem(0));
		ASSERT_NE(images, nullptr);
		// Only the image whose frame was cut is lost: 6 - 1 = 5 images remain.
		ASSERT_EQ(images->size(), kFrames - 1);
		// The images after the damaged one are theirs (pixel bytes start at 10 * i).
		EXPECT_EQ(*static_cast<const std::uint8_t*>(images->mem(3)->data()), 40);
		EXPECT_EQ(dynamic_cast<TrackingSequence*>(l.output.getItem(1))->size(), kFrames);
		EXPECT_EQ(log.count("Skipped message 3 of topic /cam/image_raw (recorded at 4000000000 ns): it could not be decompressed", Log::Error),
			1u);
		// Two "Skipped" lines are expected: one for message 3 and one for the count.
		EXPECT_EQ(log.count("Skipped"), 2u) << "the message and the count";
	}
}

TEST(BagImportCalibration, TheCalibrationInForceForTheChosenImagesIsTaken)
{
	struct Info
	{
		std::int64_t time;
		double focal;
	};
	struct Case
	{
		std::string name;
		std::vector<Info> infos;
		std::optional<ROSBagSelection::IndexRange> range;
		unsigned long skip;
		double focal;
		size_t moreThanOneWarnings;
	};
	// 0.5 s, before image 0 at 1 s; the next value is 3.5 s, between image 2 (3 s) and image 3 (4
	// s).
	const std::int64_t beforeAll = kSecond / 2;
	const std::int64_t betweenTwoAndThree = imageTime(2) + kSecond / 2;
	std::vector<Info> perFrame;
	for (int i = 0; i < kFrames; ++i)
		perFrame.push_back({imageTime(i), 500});
	// For range (2, 4), images 2 to 4 lie at 3, 4 and 5 s, so a change at 3.5 s falls among them:
	// one warning, and focal 500 is expected. For range (4, 5), images 4 and 5 lie at 5 and 6 s,
	// where only the 600 calibration is in force.
	const std::vector<Case> cases = {
		{"latched once, range after it", {{beforeAll, 500}}, ROSBagSelection::IndexRange(2, 4), 0, 500, 0},
		{"one per frame, all alike", perFrame, std::nullopt, 0, 500, 0},
		{"one per frame, range", perFrame, ROSBagSelection::IndexRange(2, 4), 0, 500, 0},
		{"changed before the chosen images", {{beforeAll, 500}, {betweenTwoAndThree, 600}}, ROSBagSelection::IndexRange(4, 5), 0, 600, 0},
		{"changed among the chosen images", {{beforeAll, 500}, {betweenTwoAndThree, 600}}, ROSBagSelection::IndexRange(2, 4), 0, 500, 1},
		{"the skip takes only an image before the change", {{beforeAll, 500}, {betweenTwoAndThree, 600}}, ROSBagSelection::IndexRange(1, 5), 4,
			500, 0},
		{"the skip reaches past the change", {{beforeAll, 500}, {betweenTwoAndThree, 600}}, ROSBagSelection::IndexRange(1, 5), 2, 500, 1},
		{"recorded just after the first image", {{imageTime(0) + 1000, 500}}, std::nullopt, 0, 500, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		bag_test::TempDir dir;
		const std::string path = (dir / "bag").string();
		{
			bag_test::RawBagWriter w(path, "mcap");
			w.addTopic(kImages, "sensor_msgs/msg/Image");
			w.addTopic("/cam/camera_info", "sensor_msgs/msg/CameraInfo");
			for (int i = 0; i < kFrames; ++i)
				w.writeBytes(kImages, imageTime(i), imageBytes(i));
			for (const auto& info : c.infos)
				w.write("/cam/camera_info", info.time, cameraInfo(info.focal));
		}
		Log::CapturingSink log;
		const Load l = load(path, {spec(kImages, c.range, c.skip)});
		EXPECT_EQ(l.status, 0);
		SharedImageSet* set = onlyImageSet(l);
		ASSERT_NE(set, nullptr);
		auto* calibration = set->components().get<CameraCalibrationDataComponent>();
		ASSERT_NE(calibration, nullptr);
		// K(0,0) is the focal value that cameraInfo wrote.
		EXPECT_DOUBLE_EQ(calibration->K.value()(0, 0), c.focal);
		EXPECT_EQ(log.count("More than one camera intrinsics found", Log::Warning), c.moreThanOneWarnings);
		// No case may log any error, whichever calibration is chosen.
		EXPECT_EQ(log.count("", Log::Error), 0u);
	}
}

TEST(BagImportSelection, AnIndexRangeThatTakesNothingFailsTheLoadWithItsReason)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "bag").string();
	{
		bag_test::RawBagWriter w(path, "sqlite3");
		w.addTopic(kImages, "sensor_msgs/msg/Image");
		w.addTopic("/cam/camera_info", "sensor_msgs/msg/CameraInfo");
		w.write("/cam/camera_info", imageTime(0), cameraInfo(500));
		for (int i = 0; i < kFrames; ++i)
			w.writeBytes(kImages, imageTime(i), imageBytes(i));
	}
	// (4, 2) is reversed; (6, 9) starts one past index 5, the last of the six messages.
	const std::vector<std::pair<ROSBagSelection::IndexRange, std::string>> cases = {
		{{4, 2}, "The index range 4 to 2 of topic /cam/image_raw is empty: its first index is after its last"},
		{{6, 9}, "The index range 6 to 9 of topic /cam/image_raw takes none of its 6 messages (they are numbered from 0)"},
	};
	for (const auto& [range, reason] : cases)
	{
		SCOPED_TRACE(reason);
		Log::CapturingSink log;
		const Load l = load(path, {spec(kImages, range)});
		EXPECT_EQ(l.status, 1);
		EXPECT_EQ(l.output.size(), 0);
		EXPECT_EQ(log.count(reason, Log::Error), 1u);
		// The reason must be the only error, so an empty selection adds no intrinsics complaint.
		EXPECT_EQ(log.count("", Log::Error), 1u) << "nothing about intrinsics";
	}
}

TEST(BagImportSelection, TfAskedOfABagWithoutTfIsNamedOnce)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "bag").string();
	{
		bag_test::RawBagWriter w(path, "mcap");
		w.addTopic("/pose", "geometry_msgs/msg/PoseStamped");
		w.write("/pose", kSecond, geometry_msgs::msg::PoseStamped());
	}
	ROSBagImportSpecification::TrackingImportOptions options;
	ROSBagTfSelection tf;
	tf.lookupTransform = FrameTransform("world", "tool", false);
	options.trackingSource = tf;
	Log::CapturingSink log;
	// The TF spec comes first and /pose second; the bag holds no /tf topic.
	const Load l = load(path, {ROSBagImportSpecification::fromTrackingImportOptions(options), spec("/pose")});
	// The load fails over the missing /tf, yet the /pose output is still produced.
	EXPECT_EQ(l.status, 1);
	EXPECT_EQ(l.output.size(), 1) << "the poses are read";
	EXPECT_EQ(log.count("Topic /tf not found in bag", Log::Error), 1u);
	EXPECT_EQ(log.count("", Log::Error), 1u);
}

TEST(BagImportDamage, AKilledWritersFileWhoseLogWasLostSaysItsLastMessagesMayBeMissing)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "killed.db3").string();
	constexpr int kWritten = 11;
	// Enough images that the log is folded into the file once while writing, then a kill.
	const auto images = frames(kWritten, 1024, 512);
	// The child writes 11 images of 1024x512 and kills itself with SIGKILL, so the writer never
	// closes the file and the -wal file stays beside it.
	const pid_t pid = fork();
	if (pid == 0)
	{
		ROSBagWriter writer(path);
		writer.writeSharedImageSet(kImages, *images, nullptr);
		raise(SIGKILL);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	// This confirms the child died by a signal rather than by a normal exit.
	ASSERT_TRUE(WIFSIGNALED(status));
	// The storage file lies inside the bag folder as <name>_0.db3.
	const fs::path file = fs::path(path) / "killed.db3_0.db3";
	ASSERT_TRUE(fs::exists(file.string() + "-wal"));
	// The file and the index of its log, which a writer that never closed the file leaves: its
	// log is lost.
	const fs::path alone = dir / "alone.db3";
	// Only the main file and its -shm index are copied; leaving out the -wal file is what loses
	// the log.
	fs::copy_file(file, alone);
	fs::copy_file(file.string() + "-shm", alone.string() + "-shm");

	Log::CapturingSink withLog;
	// Read beside its log, the original file loads with no warning.
	EXPECT_EQ(load(file.string(), {spec(kImages)}).output.size(), 1);
	EXPECT_EQ(withLog.count("", Log::Warning), 0u);

	Log::CapturingSink log;
	const Load l = load(alone.string(), {spec(kImages)});
	const SharedImageSet* set = onlyImageSet(l);
	ASSERT_NE(set, nullptr);
	EXPECT_LT(set->size(), kWritten) << "the log held the last images";
	// Exactly one warning, and it names the missing log file.
	EXPECT_EQ(log.count("alone.db3-wal", Log::Warning), 1u);
	EXPECT_EQ(log.count("", Log::Warning), 1u);
}
