// The bag replay algorithms: which streams a selection makes, the frames and poses they play
// from bags this project writes, interlaced stereo on a bag made for it, and their failures.

#include "BagImportFixtures.h"
#include "CompressedBagSupport.h"
#include "bagimport/ROSBagInterlacedImageStreamIoAlgorithm.h"
#include "bagimport/ROSBagSeekableStreamIoAlgorithm.h"
#include "bagimport/SeekableTrackingStream.h"
#include "bagimport/TransformedSeekable.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Streams/SeekableImageStream.h>

#include "bag/ROSBagReader.h"
#include "runtime/ROSConversions.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace bagimport_test;

namespace
{
	// Builds a specification for `topic` with a default selection; a negative `fps` (the default)
	// leaves `playbackOptions` empty, while 0 or more creates them with that rate, and the tests
	// show 0 leaves the custom frame rate off.
	ROSBagImportSpecification spec(const std::string& topic, int fps = -1)
	{
		ROSBagImportSpecification s(topic, ROSBagSelection());
		if (fps >= 0)
		{
			s.playbackOptions.emplace();
			s.playbackOptions->fps = fps;
		}
		return s;
	}

	// The calls run in this order: location, then topics, then compute, then taking the output. On
	// failure the list comes back empty and `status()` reads 1.
	template <typename A> OwningDataList open(A& algorithm, const std::string& path, const std::vector<ROSBagImportSpecification>& specs)
	{
		algorithm.setLocation(path);
		algorithm.setSelectedTopics(specs);
		algorithm.compute();
		return algorithm.takeOutput();
	}

	/// Everything a replay stream emits until it reports its end (bounded wait). Played
	/// unpaced: a paced stream drops frames a loaded machine makes late, and the pacing is the
	/// host stream's own (tested with it); here every frame of the bag is looked at.
	template <typename ReplayStream>
	std::vector<std::shared_ptr<const StreamData>> playToEnd(ReplayStream& stream)
	{
		stream.setUnpaced(true);
		// The end signal is held by reference so that the same object is later disconnected from.
		Signal<>& endReached = stream.endReached;
		std::mutex mutex;
		std::condition_variable cv;
		bool ended = false;
		std::vector<std::shared_ptr<const StreamData>> received;
		// Both handlers connect before `startAsync`, so nothing emitted at the start is missed.
		// The mutex guards `received` and `ended` against the thread waiting below.
		auto c1 = stream.dataSignal.connect(
		    [&](std::shared_ptr<const StreamData> d)
		    {
			    std::lock_guard<std::mutex> lock(mutex);
			    received.push_back(d);
		    });
		auto c2 = endReached.connect(
		    [&]
		    {
			    std::lock_guard<std::mutex> lock(mutex);
			    ended = true;
			    cv.notify_all();
		    });
		EXPECT_TRUE(stream.startAsync().get());
		std::unique_lock<std::mutex> lock(mutex);
		// The predicate guards against spurious wakeups. After 20 s without an end, the
		// expectation fails but whatever arrived is still returned.
		EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended; }));
		lock.unlock();
		// The handlers capture locals by reference that die at return, so they must be
		// disconnected first.
		stream.dataSignal.disconnect(c1);
		endReached.disconnect(c2);
		return received;
	}

	const MemImage& firstImage(const StreamData& d)
	{
		// The reference `dynamic_cast` throws `std::bad_cast` for data that is not image data, and
		// `at(0)` throws on a set without images.
		return *dynamic_cast<const ImageStreamData&>(d).images().at(0)->mem();
	}
} // namespace

TEST(BagReplay, ImageAndPoseTopicsBecomeStreamsThatPlayTheBag)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "camera.db3").string();
	writeCameraBag(path);

	ROSBagSeekableStreamIoAlgorithm algorithm;
	// Camera infos make nothing; a topic selected twice gives two streams.
	OwningDataList out = open(algorithm, path, {spec("/cam/camera_info"), spec("/cam/image_raw"), spec("/pose"), spec("/cam/image_raw")});
	ASSERT_EQ(algorithm.status(), 0);
	// The camera info adds no stream, the twice-selected image topic adds two and the pose topic
	// one. The streams come in selection order, so the pose stream is item 2.
	ASSERT_EQ(out.size(), 3);
	auto* images = dynamic_cast<SeekableImageStream*>(out.getItem(0));
	auto* tracking = dynamic_cast<SeekableTrackingStream*>(out.getItem(2));
	ASSERT_TRUE(images && dynamic_cast<SeekableImageStream*>(out.getItem(1)) && tracking);

	const auto frames = playToEnd(*images);
	const auto expected = bagimport_test::frames();
	ASSERT_EQ(frames.size(), static_cast<size_t>(FrameCount));
	for (int i = 0; i < FrameCount; ++i)
	{
		// The device stamp is the set's timestamp times 1000, rounded to the nearest integer: a
		// stamp of 2.5 gives 2500.
		EXPECT_EQ(frames[i]->timestampDevice(), static_cast<std::uint64_t>(std::llround(expected->timestamp(i) * 1000))) << i;
		const MemImage& img = firstImage(*frames[i]);
		EXPECT_EQ(std::memcmp(img.data(), expected->mem(i)->data(), img.byteSize()), 0) << "frame " << i << " in bag order";
	}

	ASSERT_EQ(tracking->devices().size(), 1u);
	// Column 3 of the device matrix is its translation, so this checks that its x is 0.
	EXPECT_NEAR(tracking->devices()[0].matrix(0, 3), 0.0, 1e-6);
	const auto posesPlayed = playToEnd(*tracking);
	ASSERT_EQ(posesPlayed.size(), static_cast<size_t>(PoseCount));
	// The stream's own placement follows the pose it played last.
	EXPECT_NEAR(tracking->matrixToWorld()(2, 3), 3.0 * (PoseCount - 1), 1e-6);
	// The uuid is the stream's own address written as a decimal integer.
	EXPECT_EQ(tracking->uuid(), std::to_string(reinterpret_cast<std::intptr_t>(tracking)));
}

TEST(BagReplay, ACorruptFrameOfABagCompressedPerMessageCostsOnlyItself)
{
	bag_test::TempDir dir;
	const auto path = dir / "bag";
	{
		bag_test::RawBagWriter w(path.string(), "mcap");
		w.addTopic("/cam/image_raw", "sensor_msgs/msg/Image");
		const auto images = frames(8);
		for (int i = 0; i < 8; ++i)
		{
			const auto bytes = bag_test::serialize(*tryImageToROSImage(*images->mem(i)));
			// Stamps are whole seconds in nanoseconds, 1 s to 8 s. Frame 5 alone gets a cut zstd
			// frame, so only its decompression can fail.
			w.writeBytes("/cam/image_raw", (i + 1) * 1'000'000'000LL, i == 5 ? bag_test::cutZstdFrame(bytes) : bag_test::zstdFrame(bytes));
		}
	}
	// Marking the bag makes the reader decompress each message on its own, which is why one bad
	// frame cannot spoil its neighbours.
	bag_test::markCompressedPerMessage(path);
	ROSBagSeekableStreamIoAlgorithm algorithm;
	OwningDataList out = open(algorithm, path.string(), {spec("/cam/image_raw")});
	auto* stream = dynamic_cast<SeekableImageStream*>(out.getItem(0));
	ASSERT_NE(stream, nullptr);
	// The sink is created before playback so that it catches the error logged while the stream
	// plays.
	Log::CapturingSink log;
	std::vector<int> played;
	for (const auto& data : playToEnd(*stream))
		played.push_back(firstImage(*data).typedData<std::uint8_t>()[0] / 10);
	// Index 5 is skipped and playback goes on to 6 and 7.
	EXPECT_EQ(played, (std::vector<int>{0, 1, 2, 3, 4, 6, 7}));
	// The stream's item and the topic's message carry the same number.
	EXPECT_EQ(log.count("Could not play item 5: Message 5 of topic /cam/image_raw could not be decompressed", Log::Error), 1u);
	EXPECT_EQ(log.count("", Log::Error), 1u);
}

TEST(BagReplay, PlaybackRateAndFailures)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "camera.mcap").string();
	writeCameraBag(path);

	ROSBagSeekableStreamIoAlgorithm algorithm;
	// The image stream asks for 10 fps and the pose stream for 0.
	OwningDataList out = open(algorithm, path, {spec("/cam/image_raw", 10), spec("/pose", 0)});
	ASSERT_EQ(out.size(), 2);
	auto* images = dynamic_cast<SeekableImageStream*>(out.getItem(0));
	auto* tracking = dynamic_cast<SeekableTrackingStream*>(out.getItem(1));
	EXPECT_TRUE(images->customFrameRateEnabled());
	EXPECT_DOUBLE_EQ(images->customFrameRate(), 10.0);
	EXPECT_FALSE(tracking->customFrameRateEnabled()) << "a rate of 0 keeps the bag's stamps";

	ROSBagSeekableStreamIoAlgorithm none;
	// An empty selection fails even though the bag is readable.
	open(none, path, {});
	EXPECT_EQ(none.status(), 1) << "no topic chosen";
	ROSBagSeekableStreamIoAlgorithm missing;
	EXPECT_EQ(open(missing, (dir / "missing.db3").string(), {spec("/pose")}).size(), 0);
	EXPECT_EQ(missing.status(), 1) << "an unreadable path is a failure";
	const auto corrupt = dir / "corrupt.mcap";
	// The file exists but its content is not a bag, unlike the missing path above.
	std::ofstream(corrupt) << "not a bag";
	ROSBagInterlacedImageStreamIoAlgorithm broken;
	EXPECT_EQ(open(broken, corrupt.string(), {spec("/pose")}).size(), 0);
	EXPECT_EQ(broken.status(), 1);

	Algorithm* made = nullptr;
	auto set = frames(1);
	DataList data;
	data.add(set.get());
	// Neither algorithm accepts a data list holding only an image set, and neither writes an
	// algorithm into `made`.
	EXPECT_FALSE(ROSBagSeekableStreamIoAlgorithm::createCompatible(data, &made));
	EXPECT_FALSE(ROSBagInterlacedImageStreamIoAlgorithm::createCompatible(data, &made));
	EXPECT_EQ(made, nullptr);
}

TEST(BagReplay, InterlacedTopicsPlayAsLeftAndRightStreams)
{
	// Frames whose even rows hold 10 * i and odd rows 10 * i + 1.
	bag_test::TempDir dir;
	const std::string path = (dir / "stereo.db3").string();
	{
		auto set = std::make_unique<SharedImageSet>();
		for (int i = 0; i < 3; ++i)
		{
			// Each image is 4 pixels wide, 6 rows high and has one channel.
			auto image = MemImage::create(ImageDescriptor(PixelType::UByte, 4, 6, 1, 1));
			auto* p = image->typedData<std::uint8_t>();
			for (int row = 0; row < 6; ++row)
				for (int x = 0; x < 4; ++x)
					p[row * 4 + x] = static_cast<std::uint8_t>(10 * i + row % 2);
			set->add(std::move(image));
			set->setTimestamp(i, FirstStamp + i * FramePeriod);
		}
		ROSBagWriter writer(path);
		// The writer lives in its own block so that it is destroyed before the bag is read.
		writer.writeSharedImageSet("/stereo", *set, nullptr);
		writer.writeTrackingSequence("/pose", *poses(), nullptr);
	}

	ROSBagInterlacedImageStreamIoAlgorithm algorithm;
	OwningDataList out = open(algorithm, path, {spec("/stereo", 15), spec("/pose")});
	ASSERT_EQ(algorithm.status(), 0);
	// The stereo topic yields a left and a right stream, and the pose topic one tracking stream,
	// in that order.
	ASSERT_EQ(out.size(), 3);
	EXPECT_EQ(out.getItem(0)->name(), "/stereo Left Stream");
	EXPECT_EQ(out.getItem(1)->name(), "/stereo Right Stream");
	EXPECT_NE(dynamic_cast<SeekableTrackingStream*>(out.getItem(2)), nullptr);

	for (int eye = 0; eye < 2; ++eye)
	{
		auto* stream = dynamic_cast<SeekableImageStream*>(out.getItem(eye));
		ASSERT_NE(stream, nullptr);
		EXPECT_DOUBLE_EQ(stream->customFrameRate(), 15.0);
		// The source hands out halves stamped with the frame's bag time.
		auto half = stream->seekable()->get(1);
		ASSERT_TRUE(half);
		// A half keeps every other row, so its height is 3 of the frame's 6.
		EXPECT_EQ(half->mem(0)->height(), 3);
		EXPECT_NEAR(half->timestamp(0), FirstStamp + FramePeriod, 1e-3);
		const auto played = playToEnd(*stream);
		ASSERT_EQ(played.size(), 3u);
		for (int i = 0; i < 3; ++i)
			EXPECT_EQ(firstImage(*played[i]).typedData<std::uint8_t>()[5], 10 * i + eye) << "eye " << eye << " frame " << i;
	}
}

TEST(BagReplay, TransformedSeekableLooksUpTheIndexForTimes)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "camera.db3").string();
	writeCameraBag(path);
	ROSBagReader reader(path);
	std::vector<int> indices;
	// The transform records the index it is asked for and passes the item through unchanged, so
	// `indices` shows which frame each time lookup chose.
	TransformedSeekable<SharedImageSet, SharedImageSet> source(
	    reader.sharedImageSetSeekable("/cam/image_raw", ROSBagSelection()),
	    [&](const Seekable<SharedImageSet>*, int index, std::unique_ptr<SharedImageSet> item)
	    {
		    indices.push_back(index);
		    return item;
	    });
	ASSERT_EQ(source.size(), static_cast<std::uint64_t>(FrameCount));
	// A time just after frame 2 picks index 2, a time before the first frame picks 0, and one past
	// the end picks the last frame.
	EXPECT_TRUE(source.getByTime(FirstStamp + 2 * FramePeriod + 0.01));
	EXPECT_TRUE(source.getByTime(FirstStamp - 5));
	EXPECT_TRUE(source.getByTime(FirstStamp + 100));
	EXPECT_EQ(indices, (std::vector<int>{2, 0, FrameCount - 1}));

	// A frame that cannot be split yields nothing rather than a half that is not there.
	EXPECT_EQ(ROSBagInterlacedImageStreamIoAlgorithm::splitEye(&source, 0, std::make_unique<SharedImageSet>(), 1), nullptr);
	// A null frame also yields nullptr for eye 0.
	EXPECT_EQ(ROSBagInterlacedImageStreamIoAlgorithm::splitEye(&source, 0, nullptr, 0), nullptr);
}
