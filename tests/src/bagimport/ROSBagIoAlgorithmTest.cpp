// The bag IO algorithm: loading bags this project writes (images with intrinsics, poses,
// tracked images), its failures, its configuration, and saving with a read-back.

#include "bagimport/ROSBagIoAlgorithm.h"
#include "BagImportFixtures.h"
#include "bag/ROSBagReader.h"

#include <Tessaryn/Config/Properties.h>

#include <fstream>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace bagimport_test;

namespace
{
	ROSBagImportSpecification spec(const std::string& topic)
	{
		return ROSBagImportSpecification(topic, ROSBagSelection());
	}

	struct LoadedBag
	{
		int status;
		OwningDataList output;
	};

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
		void SetUp() override { writeCameraBag(bagPath); }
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
	EXPECT_NEAR(poses->matrix(PoseCount - 1)(2, 3), 3.0 * (PoseCount - 1), 1e-6);
	// The intrinsics are those of the camera in the image's namespace, not "/other".
	auto* calibration = images->components().get<CameraCalibrationDataComponent>();
	ASSERT_NE(calibration, nullptr);
	EXPECT_DOUBLE_EQ(calibration->K.value()(0, 0), 500.0);

	EXPECT_EQ(algorithm.takeOutput().size(), 0) << "the output is moved out once";
}

TEST_F(BagIoAlgorithmTest, TrackedImagesKeepTheirStampsAndTakeThePoseTopic)
{
	ROSBagImportSpecification images = spec("/cam/image_raw");
	ROSBagImportSpecification::TrackingImportOptions tracking;
	tracking.trackingSource = std::string("/pose");
	ROSBagImportSpecification::ImageImportOptions options;
	options.imageTrackingSource = tracking;
	images.options = options;

	LoadedBag bag = load(bagPath, {images, spec("/pose")});
	ASSERT_EQ(bag.status, 0);
	ASSERT_EQ(bag.output.size(), 2);
	auto* tracked = dynamic_cast<TrackedSharedImageSet*>(bag.output.getItem(0));
	ASSERT_NE(tracked, nullptr);
	ASSERT_EQ(tracked->size(), FrameCount);
	ASSERT_EQ(tracked->numTracking(), 1);
	EXPECT_EQ(tracked->tracking(0)->size(), PoseCount);
	for (int i = 0; i < FrameCount; ++i)
		EXPECT_NEAR(tracked->timestamp(i), FirstStamp + i * FramePeriod, 1e-3) << "frame " << i;
	EXPECT_NE(tracked->components().get<CameraCalibrationDataComponent>(), nullptr);
	EXPECT_NE(dynamic_cast<TrackingSequence*>(bag.output.getItem(1)), nullptr);
}

TEST_F(BagIoAlgorithmTest, IntrinsicsFollowTheImageSelection)
{
	ROSBagImportSpecification images = spec("/cam/image_raw");
	images.selection.range = ROSBagSelection::IndexRange{1, 2};
	LoadedBag bag = load(bagPath, {images});
	ASSERT_EQ(bag.status, 0);
	ASSERT_EQ(bag.output.size(), 1);
	auto* set = dynamic_cast<SharedImageSet*>(bag.output.getItem(0));
	ASSERT_EQ(set->size(), 2);
	EXPECT_NEAR(set->timestamp(0), FirstStamp + FramePeriod, 1e-3);
	EXPECT_NE(set->components().get<CameraCalibrationDataComponent>(), nullptr);
}

TEST(BagIoAlgorithmFailures, MissingPathCorruptBagAndCancelAreFailures)
{
	bag_test::TempDir dir;
	EXPECT_EQ(load((dir / "nothing.db3").string(), {}).status, 2);

	// A file that is no bag: the bag library's error stays inside the algorithm.
	const auto corrupt = dir / "corrupt.db3";
	std::ofstream(corrupt) << "this is not a database";
	LoadedBag bad = load(corrupt.string(), {});
	EXPECT_EQ(bad.status, 1);
	EXPECT_EQ(bad.output.size(), 0);

	// Cancelled while the last (only) topic is read: the short read is no success.
	const std::string path = (dir / "camera.mcap").string();
	writeCameraBag(path);
	bag_test::CancellingProgress cancelMidTopic(2);
	EXPECT_EQ(load(path, {spec("/pose")}, &cancelMidTopic).status, 1);
	bag_test::CancellingProgress neverCancels(1000);
	EXPECT_EQ(load(path, {spec("/pose")}, &neverCancels).status, 0);
}

TEST(BagIoAlgorithmConfiguration, SelectedTopicsRoundTripInTextOrderOfTheirNames)
{
	ROSBagIoAlgorithm source;
	std::vector<ROSBagImportSpecification> specs;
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
	EXPECT_EQ(topics, (std::vector<std::string>{"/t0", "/t1", "/t10", "/t11", "/t2", "/t3", "/t4", "/t5", "/t6", "/t7", "/t8", "/t9"}));

	// Without "selectedTopics" the list stays as it was.
	Properties none;
	target.configure(&none);
	EXPECT_EQ(target.selectedTopics().size(), 12u);
}

TEST(BagIoAlgorithmPairing, CameraInfoPairsWithinItsNamespace)
{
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
	const std::string path = (dir / "deeper" / "saved.db3").string(); // the folder is made
	ASSERT_EQ(save(path, {images.get(), sequence.get()}), 0);

	LoadedBag bag = load(path, {});
	ASSERT_EQ(bag.status, 0);
	ASSERT_EQ(bag.output.size(), 2);
	auto* set = dynamic_cast<SharedImageSet*>(bag.output.getItem(0));
	ASSERT_EQ(set->size(), FrameCount);
	for (int i = 0; i < FrameCount; ++i)
		EXPECT_NEAR(set->timestamp(i), images->timestamp(i), 1e-3);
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
	EXPECT_EQ(save((dir / "cancelled.db3").string(), {images.get()}, &cancel), 1);
	// Only image sets without images: nothing to write, and that is a success.
	SharedImageSet empty;
	empty.setName("empty");
	EXPECT_EQ(save((dir / "empty.db3").string(), {&empty}), 0);
}
