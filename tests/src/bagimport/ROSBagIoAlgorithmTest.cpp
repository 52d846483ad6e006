// The bag IO algorithm: loading bags this project writes (images with intrinsics, poses,
// tracked images), its failures, its configuration, and saving with a read-back.

#include "bagimport/ROSBagIoAlgorithm.h"
#include "BagImportFixtures.h"
#include "bag/ROSBagReader.h"
#include "runtime/ROSConversions.h"

#include <geometry_msgs/msg/pose_stamped.hpp>

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Core/Log.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace bagimport_test;

namespace
{
	// Uses the default ROSBagSelection, which in these tests reads every message of the topic.
	ROSBagImportSpecification spec(const std::string& topic)
	{
		return ROSBagImportSpecification(topic, ROSBagSelection());
	}

	struct LoadedBag
	{
		int status;
		OwningDataList output;
	};

	// Runs one load in the order the algorithm needs: location, specifications, progress, compute,
	// then take the output. Empty specs mean every supported topic in the bag. status is read
	// before takeOutput moves the data out.
	LoadedBag load(const std::string& path, const std::vector<ROSBagImportSpecification>& specs, Progress* progress = nullptr)
	{
		ROSBagIoAlgorithm algorithm;
		algorithm.setLocation(path);
		algorithm.setSelectedTopics(specs);
		algorithm.setProgress(progress);
		algorithm.compute();
		return {algorithm.status(), algorithm.takeOutput()};
	}

	class BagIoAlgorithmTest : public ::testing::Test
	{
	protected:
		// Each test starts from a freshly written camera bag in its own temporary folder.
		void SetUp() override { writeCameraBag(bagPath); }
		// dir is declared before bagPath, so it is already constructed when bagPath's initializer
		// uses it.
		bag_test::TempDir dir;
		std::string bagPath = (dir / "camera.mcap").string();
	};
} // namespace

TEST_F(BagIoAlgorithmTest, LoadsEverySupportedTopicWhenNoneIsSelected)
{
	ROSBagIoAlgorithm algorithm;
	algorithm.setLocation(bagPath);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	// Camera infos become specifications of their own (loading nothing themselves).
	EXPECT_EQ(algorithm.selectedTopics().size(), 4u);

	OwningDataList out = algorithm.takeOutput();
	ASSERT_EQ(out.size(), 2);
	auto* images = dynamic_cast<SharedImageSet*>(out.getItem(0));
	auto* poses = dynamic_cast<TrackingSequence*>(out.getItem(1));
	ASSERT_TRUE(images && poses);
	ASSERT_EQ(images->size(), FrameCount);
	EXPECT_NEAR(images->timestamp(FrameCount - 1), FirstStamp + (FrameCount - 1) * FramePeriod, 1e-3);
	EXPECT_EQ(poses->size(), PoseCount);
	// Checks the z translation of the last pose against 3.0 per index, which is the value the
	// written poses carry.
	EXPECT_NEAR(poses->matrix(PoseCount - 1)(2, 3), 3.0 * (PoseCount - 1), 1e-6);
	// The intrinsics are those of the camera in the image's namespace, not "/other".
	auto* calibration = images->components().get<CameraCalibrationDataComponent>();
	ASSERT_NE(calibration, nullptr);
	EXPECT_DOUBLE_EQ(calibration->K.value()(0, 0), 500.0);

	// The first takeOutput moved everything out, so a second call finds an empty list.
	EXPECT_EQ(algorithm.takeOutput().size(), 0) << "the output is moved out once";
}

TEST_F(BagIoAlgorithmTest, TrackedImagesKeepTheirStampsAndTakeThePoseTopic)
{
	// Naming "/pose" as the image topic's tracking source makes the images load as a
	// TrackedSharedImageSet.
	ROSBagImportSpecification images = spec("/cam/image_raw");
	ROSBagImportSpecification::TrackingImportOptions tracking;
	tracking.trackingSource = std::string("/pose");
	ROSBagImportSpecification::ImageImportOptions options;
	options.imageTrackingSource = tracking;
	images.options = options;

	// "/pose" is also selected on its own, so it loads a second time as a plain TrackingSequence
	// (item 1).
	LoadedBag bag = load(bagPath, {images, spec("/pose")});
	ASSERT_EQ(bag.status, 0);
	ASSERT_EQ(bag.output.size(), 2);
	auto* tracked = dynamic_cast<TrackedSharedImageSet*>(bag.output.getItem(0));
	ASSERT_NE(tracked, nullptr);
	ASSERT_EQ(tracked->size(), FrameCount);
	ASSERT_EQ(tracked->numTracking(), 1);
	// The attached tracking holds all the poses, not one per frame.
	EXPECT_EQ(tracked->tracking(0)->size(), PoseCount);
	for (int i = 0; i < FrameCount; ++i)
		EXPECT_NEAR(tracked->timestamp(i), FirstStamp + i * FramePeriod, 1e-3) << "frame " << i;
	EXPECT_NE(tracked->components().get<CameraCalibrationDataComponent>(), nullptr);
	EXPECT_NE(dynamic_cast<TrackingSequence*>(bag.output.getItem(1)), nullptr);
}

TEST_F(BagIoAlgorithmTest, IntrinsicsFollowTheImageSelection)
{
	ROSBagImportSpecification images = spec("/cam/image_raw");
	// Range {1, 2} yields two frames, the first being frame 1. Its stamp is therefore FirstStamp +
	// FramePeriod, and the intrinsics still attach to the subset.
	images.selection.range = ROSBagSelection::IndexRange{1, 2};
	LoadedBag bag = load(bagPath, {images});
	ASSERT_EQ(bag.status, 0);
	ASSERT_EQ(bag.output.size(), 1);
	auto* set = dynamic_cast<SharedImageSet*>(bag.output.getItem(0));
	ASSERT_EQ(set->size(), 2);
	EXPECT_NEAR(set->timestamp(0), FirstStamp + FramePeriod, 1e-3);
	EXPECT_NE(set->components().get<CameraCalibrationDataComponent>(), nullptr);
}

TEST(BagIoAlgorithmFailures, AnUndecodableMessageIsSkippedAndTheImportGoesOn)
{
	for (const std::string storage : {"sqlite3", "mcap"})
	{
		SCOPED_TRACE(storage);
		bag_test::TempDir dir;
		const std::string path = (dir / "damaged").string();
		{
			// The second image of four is cut short after its header; the poses are whole.
			bag_test::RawBagWriter w(path, storage);
			w.addTopic("/cam", "sensor_msgs/msg/Image");
			w.addTopic("/pose", "geometry_msgs/msg/PoseStamped");
			auto images = frames();
			for (int i = 0; i < FrameCount; ++i)
			{
				auto message = *tryImageToROSImage(*images->mem(i));
				auto bytes = bag_test::serialize(message);
				// Keeping only 12 bytes cuts message 1 off after its header, so it cannot be
				// decoded.
				if (i == 1)
					bytes.resize(12);
				// Stamps are (i + 1) seconds, so the damaged message 1 is recorded at 2000000000
				// ns, as the expected log text says.
				w.writeBytes("/cam", 1'000'000'000LL * (i + 1), bytes);
			}
			for (int i = 0; i < PoseCount; ++i)
				w.write("/pose", 1'000'000'000LL * (i + 1), geometry_msgs::msg::PoseStamped());
		}
		Log::CapturingSink log;
		LoadedBag bag = load(path, {spec("/cam"), spec("/pose")});
		EXPECT_EQ(bag.status, 0);
		ASSERT_EQ(bag.output.size(), 2);
		EXPECT_EQ(dynamic_cast<SharedImageSet*>(bag.output.getItem(0))->size(), FrameCount - 1);
		EXPECT_EQ(dynamic_cast<TrackingSequence*>(bag.output.getItem(1))->size(), PoseCount);
		EXPECT_EQ(log.count("Skipped message 1 of topic /cam (recorded at 2000000000 ns): it could not be decoded", Log::Error), 1u);
		EXPECT_EQ(log.count("Skipped 1 message of topic /cam that could not be decoded; the other 3 selected were read", Log::Warning), 1u);
		// Exactly two log lines mention "Skipped": the per-message error and the per-topic
		// summary.
		EXPECT_EQ(log.count("Skipped"), 2u);
	}
}

TEST_F(BagIoAlgorithmTest, TopicsTheImportCannotReadAreNamedOnceEach)
{
	const std::string path = (dir / "mixed.db3").string();
	{
		ROSBagWriter writer(path);
		writer.writeString("/notes", std::chrono::nanoseconds(1'000), "hello");
		writer.writeTrackingSequence("/pose", *poses(), nullptr);
		writer.writeCameraCalibrationDataComponent("/cam/camera_info", std::chrono::nanoseconds(2'000), calibration(500));
	}
	Log::CapturingSink log;
	// Four cases at once: an unsupported type (/notes), a topic absent from the bag, a readable
	// topic, and a camera info that loads nothing by itself.
	LoadedBag bag = load(path, {spec("/notes"), spec("/missing"), spec("/pose"), spec("/cam/camera_info")});
	// The missing topic alone makes the status 1. The poses are still the one item of output.
	EXPECT_EQ(bag.status, 1) << "a topic asked for is not in the bag";
	EXPECT_EQ(bag.output.size(), 1) << "the others are still read";
	EXPECT_EQ(log.count("Topic /notes has the type std_msgs/String, which the import does not read; it is skipped", Log::Warning), 1u);
	EXPECT_EQ(log.count("Topic /missing not found in bag", Log::Error), 1u);
	EXPECT_EQ(log.count("/missing"), 1u) << "named once";
	// Only the /notes warning says "skipped". The pose topic and the camera info produce no such
	// message.
	EXPECT_EQ(log.count("skipped"), 1u) << "nothing about the poses or the camera info";
}

TEST(BagIoAlgorithmFailures, MissingPathCorruptBagAndCancelAreFailures)
{
	bag_test::TempDir dir;
	// A path that does not exist gives status 2, unlike the status 1 of a bad or incomplete read.
	EXPECT_EQ(load((dir / "nothing.db3").string(), {}).status, 2);

	// A file that is no bag: the bag library's error stays inside the algorithm.
	const auto corrupt = dir / "corrupt.db3";
	// A plain text file where a bag is expected. Its error shows as status 1 with empty output,
	// not as an exception out of load.
	std::ofstream(corrupt) << "this is not a database";
	LoadedBag bad = load(corrupt.string(), {});
	EXPECT_EQ(bad.status, 1);
	EXPECT_EQ(bad.output.size(), 0);

	// Cancelled while the last (only) topic is read: the short read is no success.
	const std::string path = (dir / "camera.mcap").string();
	writeCameraBag(path);
	// The cancel triggers while "/pose" is being read, so the read stops short and the status is
	// 1. With a threshold of 1000 it never triggers and the same load succeeds.
	bag_test::CancellingProgress cancelMidTopic(2);
	EXPECT_EQ(load(path, {spec("/pose")}, &cancelMidTopic).status, 1);
	bag_test::CancellingProgress neverCancels(1000);
	EXPECT_EQ(load(path, {spec("/pose")}, &neverCancels).status, 0);
}

TEST(BagIoAlgorithmConfiguration, SelectedTopicsRoundTripInTextOrderOfTheirNames)
{
	ROSBagIoAlgorithm source;
	std::vector<ROSBagImportSpecification> specs;
	// Twelve topics, enough for "/t10" and "/t11" to exist alongside one-digit names.
	for (int i = 0; i < 12; ++i)
		specs.push_back(spec("/t" + std::to_string(i)));
	source.setSelectedTopics(specs);
	Properties p;
	source.configuration(&p);
	ASSERT_NE(p.subProperties("selectedTopics"), nullptr);

	ROSBagIoAlgorithm target;
	target.configure(&p);
	std::vector<std::string> topics;
	for (const auto& s : target.selectedTopics())
		topics.push_back(s.selectedTopic);
	// After the round trip the topics are in text order, so "/t10" and "/t11" come before "/t2".
	// Numeric order is not kept.
	EXPECT_EQ(topics, (std::vector<std::string>{"/t0", "/t1", "/t10", "/t11", "/t2", "/t3", "/t4", "/t5", "/t6", "/t7", "/t8", "/t9"}));

	// Without "selectedTopics" the list stays as it was.
	Properties none;
	// Configuring from properties without "selectedTopics" leaves the earlier twelve in place.
	target.configure(&none);
	EXPECT_EQ(target.selectedTopics().size(), 12u);
}

TEST(BagIoAlgorithmPairing, CameraInfoPairsWithinItsNamespace)
{
	// A camera info pairs only with an image whose namespace is exactly its own. Neither a sibling
	// namespace nor a deeper namespace pairs.
	struct Case
	{
		const char* info;
		const char* image;
		bool pairs;
	} cases[] = {
	    {"/cam/camera_info", "/cam/image_raw", true},
	    {"/cam/camera_info", "/other/image_raw", false},
	    {"/camera_info", "/image", true},
	    {"/camera_info", "/cam/image_raw", false},
	    {"/a/b/camera_info", "/a/b/image_rect", true},
	    {"/a/camera_info", "/a/b/image_rect", false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(cameraInfoPairsWithImageTopic(c.info, c.image), c.pairs) << c.info << " / " << c.image;
}

TEST(BagIoAlgorithmCompatibility, LoadForNoDataSaveForImagesAndPoses)
{
	Algorithm* out = nullptr;
	// An empty list yields a loader. With images and poses the result is a saver. Both times the
	// caller owns the created algorithm and deletes it.
	EXPECT_TRUE(ROSBagIoAlgorithm::createCompatible(DataList(), &out));
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(static_cast<IoAlgorithm*>(out)->ioMode(), IoAlgorithm::IoMode::Load);
	delete out;

	auto images = frames(1);
	auto sequence = poses(1);
	DataList both;
	both.add(images.get());
	both.add(sequence.get());
	out = nullptr;
	EXPECT_TRUE(ROSBagIoAlgorithm::createCompatible(both, &out));
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(static_cast<IoAlgorithm*>(out)->ioMode(), IoAlgorithm::IoMode::Save);
	delete out;
}

// Saving ---------------------------------------------------------------------------------

namespace
{
	// Builds the algorithm from a list of the items, as the save tests need, runs it once and
	// returns only its status.
	int save(const std::string& path, const std::vector<Data*>& items, Progress* progress = nullptr)
	{
		DataList list;
		for (Data* d : items)
			list.add(d);
		ROSBagIoAlgorithm algorithm(list);
		algorithm.setLocation(path);
		algorithm.setProgress(progress);
		algorithm.compute();
		return algorithm.status();
	}

	// Maps each topic in the bag to its message type string, for checks on where each item went.
	std::map<std::string, std::string> topicTypes(const std::string& path)
	{
		std::map<std::string, std::string> types;
		ROSBagReader reader(path);
		for (const auto& [topic, meta] : reader.topicMetadata())
			types[topic] = std::string(meta.type);
		return types;
	}
} // namespace

TEST(BagIoAlgorithmSave, SavedDataLoadBackWithTheirStamps)
{
	bag_test::TempDir dir;
	auto images = frames();
	images->setName("camera");
	auto sequence = poses();
	sequence->setName("probe");
	// The "deeper" folder does not exist yet; the save creates it.
	const std::string path = (dir / "deeper" / "saved.db3").string(); // the folder is made
	ASSERT_EQ(save(path, {images.get(), sequence.get()}), 0);

	LoadedBag bag = load(path, {});
	ASSERT_EQ(bag.status, 0);
	ASSERT_EQ(bag.output.size(), 2);
	auto* set = dynamic_cast<SharedImageSet*>(bag.output.getItem(0));
	ASSERT_EQ(set->size(), FrameCount);
	for (int i = 0; i < FrameCount; ++i)
		EXPECT_NEAR(set->timestamp(i), images->timestamp(i), 1e-3);
	// Frame 2 is checked byte for byte as a sample; every frame's stamp is compared above.
	EXPECT_EQ(std::memcmp(set->mem(2)->data(), images->mem(2)->data(), images->mem(2)->byteSize()), 0);
	EXPECT_EQ(dynamic_cast<TrackingSequence*>(bag.output.getItem(1))->size(), PoseCount);
}

TEST(BagIoAlgorithmSave, ClashingNamesNeverMixImagesAndPosesOnOneTopic)
{
	bag_test::TempDir dir;
	// An image set and a sequence of one name; a tracked set whose tracking topic name is
	// taken by an image set; names that are no valid topic names.
	auto images = frames(2);
	images->setName("scan");
	auto sequence = poses(2);
	sequence->setName("scan");
	auto tracked = std::make_unique<TrackedSharedImageSet>();
	tracked->setName("us");
	tracked->add(bag_test::rgbImage(8, 6, 1));
	tracked->setTimestamp(0, FirstStamp);
	tracked->addTracking(std::shared_ptr<TrackingSequence>(poses(2)));
	auto squatter = frames(1);
	// Named exactly like the tracking topic the tracked set "us" would get, so that topic is taken
	// by an image set before the poses arrive.
	squatter->setName("usTrackingSequence0");
	auto spaced = poses(1);
	spaced->setName("my probe 2");
	const std::string path = (dir / "clash.mcap").string();
	ASSERT_EQ(save(path, {images.get(), sequence.get(), squatter.get(), tracked.get(), spaced.get()}), 0);

	const auto types = topicTypes(path);
	for (const auto& [topic, type] : types)
		EXPECT_EQ(topic[0], '/') << topic;
	EXPECT_EQ(types.at("/scan"), "sensor_msgs/Image");
	EXPECT_EQ(types.at("/usTrackingSequence0"), "sensor_msgs/Image");
	EXPECT_EQ(types.at("/us"), "sensor_msgs/Image");
	int poseTopics = 0;
	for (const auto& [topic, type] : types)
		poseTopics += type == "geometry_msgs/PoseStamped";
	// Three pose sources, each on a topic of its own: the "scan" sequence, the tracking of "us",
	// and "my probe 2". With the three image topics that makes six.
	EXPECT_EQ(poseTopics, 3) << "every pose went to a pose topic of its own";
	EXPECT_EQ(types.size(), 6u);
}

TEST(BagIoAlgorithmSave, FailuresLeaveStatusOne)
{
	bag_test::TempDir dir;
	auto images = frames(2);
	images->setName("camera");
	const std::string path = (dir / "once.db3").string();
	ASSERT_EQ(save(path, {images.get()}), 0);
	// Saving over an existing bag: the writer's error is caught.
	EXPECT_EQ(save(path, {images.get()}), 1);
	EXPECT_EQ(save("", {images.get()}), 1);
	// Cancelled during the last item.
	bag_test::CancellingProgress cancel(1);
	// CancellingProgress(1) cancels during the only item, so the save does not count as a success.
	EXPECT_EQ(save((dir / "cancelled.db3").string(), {images.get()}, &cancel), 1);
	// Only image sets without images: nothing to write, and that is a success.
	SharedImageSet empty;
	empty.setName("empty");
	// A set with no images writes nothing and still returns status 0.
	EXPECT_EQ(save((dir / "empty.db3").string(), {&empty}), 0);
}

namespace
{
	/// A one-image set of the given pixel type and channel count, every byte distinct.
	std::unique_ptr<SharedImageSet> imageOfKind(PixelType type, int channels, const std::string& name)
	{
		// Byte i is (i * 11 + 3) mod 256, so byte 0 is 3, byte 1 is 14 and byte 24 is 267 - 256 =
		// 11.
		auto image = MemImage::create(ImageDescriptor(type, 5, 3, 1, channels));
		auto* bytes = static_cast<std::uint8_t*>(image->data());
		for (size_t i = 0; i < image->byteSize(); ++i)
			bytes[i] = static_cast<std::uint8_t>(i * 11 + 3);
		auto set = std::make_unique<SharedImageSet>();
		set->add(std::move(image));
		set->setTimestamp(0, FirstStamp);
		set->setName(name);
		return set;
	}

	/// Runs `body` in a child process whose files cannot grow beyond `limitBytes` (a write
	/// past it fails with EFBIG, as on a full disk) and returns the child's exit code.
	int exitCodeOnAFullDisk(rlim_t limitBytes, const std::function<int()>& body)
	{
		// The limit applies only to the forked child. The return value of body becomes the exit
		// code, and -1 means the child did not exit normally, for example when a signal killed it.
		const pid_t pid = fork();
		if (pid == 0)
		{
			// Ignoring SIGXFSZ turns a write past the limit into an EFBIG error instead of killing
			// the child.
			std::signal(SIGXFSZ, SIG_IGN);
			const rlimit limit{limitBytes, limitBytes};
			setrlimit(RLIMIT_FSIZE, &limit);
			std::_Exit(body());
		}
		int status = 0;
		waitpid(pid, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
} // namespace

TEST(BagIoAlgorithmSave, EveryImageKindTheSaveWritesLoadsBack)
{
	struct Kind
	{
		PixelType type;
		int channels;
		const char* name;
	};
	// Each kind is saved under its name, so it reads back from topic "/" + name.
	const std::vector<Kind> kinds = {
		{PixelType::UByte, 1, "mono8"},     {PixelType::UByte, 3, "rgb8"},     {PixelType::UByte, 4, "rgba8"},
		{PixelType::UShort, 1, "depth16"},  {PixelType::UShort, 3, "rgb16"},   {PixelType::UShort, 4, "rgba16"},
		{PixelType::Float, 1, "depth32f"},
	};
	// Every kind is written into each of the two storage formats.
	for (const auto& storage : {"db3", "mcap"})
	{
		bag_test::TempDir dir;
		std::vector<std::unique_ptr<SharedImageSet>> sets;
		std::vector<Data*> items;
		for (const Kind& kind : kinds)
		{
			sets.push_back(imageOfKind(kind.type, kind.channels, kind.name));
			items.push_back(sets.back().get());
		}
		const std::string path = (dir / (std::string("kinds.") + storage)).string();
		EXPECT_EQ(save(path, items), 0) << storage;
		for (const Kind& kind : kinds)
		{
			SCOPED_TRACE(std::string(storage) + " " + kind.name);
			LoadedBag bag = load(path, {spec(std::string("/") + kind.name)});
			EXPECT_EQ(bag.status, 0);
			ASSERT_EQ(bag.output.size(), 1);
			auto* set = dynamic_cast<SharedImageSet*>(bag.output.getItem(0));
			ASSERT_TRUE(set && set->size() == 1);
			const MemImage* image = set->mem(0);
			EXPECT_EQ(image->type(), kind.type);
			EXPECT_EQ(image->channels(), kind.channels);
			// The kind's position in kinds is found by pointer difference, and it is also its
			// position in sets.
			const MemImage* original = sets[static_cast<size_t>(&kind - kinds.data())]->mem(0);
			ASSERT_EQ(image->byteSize(), original->byteSize());
			EXPECT_EQ(std::memcmp(image->data(), original->data(), image->byteSize()), 0);
		}
	}
}

TEST(BagIoAlgorithmSave, ImagesThatCannotBeWrittenFailTheSaveWithTheReason)
{
	bag_test::TempDir dir;
	auto good = frames(2);
	good->setName("camera");
	// Two channels have no ROS encoding.
	auto twoChannels = imageOfKind(PixelType::UByte, 2, "flow");
	const std::string path = (dir / "partial.mcap").string();
	Log::CapturingSink log;
	// The two-channel set cannot be encoded, so the save returns 1 and names the topic in one
	// error line.
	EXPECT_EQ(save(path, {good.get(), twoChannels.get()}), 1);
	EXPECT_EQ(log.count("Could not save all data into " + path + ": images of /flow have no ROS encoding and were left out", Log::Error), 1u);
	// What could be written was written, and the bag is complete.
	LoadedBag bag = load(path, {spec("/camera")});
	EXPECT_EQ(bag.status, 0);
	ASSERT_EQ(bag.output.size(), 1);
	EXPECT_EQ(dynamic_cast<SharedImageSet*>(bag.output.getItem(0))->size(), 2);
}

TEST(BagIoAlgorithmSave, ABagThatCannotBeFinishedIsAFailedSaveThatKeepsWhatWasWritten)
{
	bag_test::TempDir dir;
	// Larger than the space left on the disk even when compressed; MCAP keeps them in its open
	// chunk until the bag is finished, sqlite3 writes each at once.
	auto images = frames(16, 64, 48);
	images->setName("camera");
	std::uint32_t noise = 1;
	for (int i = 0; i < images->size(); ++i)
	{
		auto* bytes = static_cast<std::uint8_t*>(images->mem(i)->data());
		for (size_t k = 0; k < images->mem(i)->byteSize(); ++k)
			bytes[k] = static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
	}
	for (const std::string name : {"full.mcap", "full.db3"})
	{
		SCOPED_TRACE(name);
		const std::string path = (dir / name).string();
		// With a 100 KiB limit the save must report failure with status 1.
		EXPECT_EQ(exitCodeOnAFullDisk(100 * 1024, [&] { return save(path, {images.get()}); }), 1);
		// What reached the disk stays and reads back; a bag that got nothing is not left.
		if (name == "full.mcap")
		{
			// MCAP held the frames in its open chunk, so nothing reached the disk and no file is
			// left.
			EXPECT_FALSE(std::filesystem::exists(path));
			continue;
		}
		LoadedBag bag = load(path, {spec("/camera")});
		ASSERT_EQ(bag.output.size(), 1);
		const auto* set = dynamic_cast<SharedImageSet*>(bag.output.getItem(0));
		ASSERT_TRUE(set);
		EXPECT_GT(set->size(), 0);
		// sqlite3 wrote frames until the limit, so some frames remain but not all of them.
		EXPECT_LT(set->size(), images->size());
		for (int i = 0; i < set->size(); ++i)
			EXPECT_EQ(std::memcmp(set->mem(i)->data(), images->mem(i)->data(), images->mem(i)->byteSize()), 0) << i;
	}
	// With a 1 MiB limit the same frames fit and the save succeeds, so the failures above come
	// from the limit alone.
	EXPECT_EQ(exitCodeOnAFullDisk(1024 * 1024, [&] { return save((dir / "roomy.mcap").string(), {images.get()}); }), 0);
}

TEST(BagIoAlgorithmSave, DataNamedLikeTheTfTopicsStaysOffThem)
{
	bag_test::TempDir dir;
	auto sequence = poses(3);
	sequence->setName("tf");
	auto images = frames(2);
	images->setName("/tf_static");
	const std::string path = (dir / "named.mcap").string();
	ASSERT_EQ(save(path, {sequence.get(), images.get()}), 0);
	const auto types = topicTypes(path);
	// "tf" and "/tf_static" are both kept off the TF topics and get "_1" appended instead.
	EXPECT_EQ(types.count("/tf"), 0u);
	EXPECT_EQ(types.count("/tf_static"), 0u);
	EXPECT_EQ(types.at("/tf_1"), "geometry_msgs/PoseStamped");
	EXPECT_EQ(types.at("/tf_static_1"), "sensor_msgs/Image");
	// The bag loads as a whole.
	LoadedBag bag = load(path, {});
	EXPECT_EQ(bag.status, 0);
	EXPECT_EQ(bag.output.size(), 2);
}
