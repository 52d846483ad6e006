// Seekable streams: pacing by time stamps or by a custom rate, the end of a recording,
// pause and resume, a source that throws; the interlaced stereo splitter.

#include <Tessaryn/Algorithms/InterlacedToStereoAlgorithm.h>
#include <Tessaryn/Streams/SeekableImageStream.h>

#include "SeekableFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace Tessaryn;
using namespace SeekableFrames;

// A paced stream drops a frame only when its successor is already due. Frames far enough
// apart that no loaded machine falls a whole period behind are all played, each once.
TEST(SeekableStream, PlaysEveryFrameInOrderWithItsStampAndStopsAtTheEnd)
{
	SeekableImageStream stream(std::make_unique<FrameSource>(5, 1000.0, 0.25), "frames");
	EXPECT_EQ(stream.describe(), "Seekable image stream with 5 frames");
	Recorder recorder(stream);
	const auto before = std::chrono::steady_clock::now();
	ASSERT_TRUE(stream.startAsync().get());
	ASSERT_TRUE(recorder.waitForEnd());
	EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(995)) << "paced by the stamps";
	const auto r = recorder.received();
	ASSERT_EQ(values(r), (std::vector<int>{0, 1, 2, 3, 4}));
	for (size_t i = 0; i < r.size(); ++i)
		EXPECT_EQ(r[i].device, 1000000u + 250u * i) << "device time is the frame's stamp in ms";
	EXPECT_TRUE(waitForState(stream, Stream::Open)) << "the stream stops itself after the last frame";
}

TEST(SeekableStream, CustomRatePacesByCountWithWallClockStamps)
{
	// Stamps a minute apart would take minutes; 5 frames per second take 800 ms.
	SeekableImageStream stream(std::make_unique<FrameSource>(5, 1000.0, 60.0));
	stream.setCustomFrameRate(true, 5.0);
	Recorder recorder(stream);
	const auto before = std::chrono::steady_clock::now();
	ASSERT_TRUE(stream.startAsync().get());
	ASSERT_TRUE(recorder.waitForEnd());
	EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(795));
	const auto r = recorder.received();
	ASSERT_EQ(values(r), (std::vector<int>{0, 1, 2, 3, 4}));
	EXPECT_GT(r[0].device, 1600000000000u) << "wall clock, not the frame stamp";

	// A rate of 0 or less is no custom rate.
	stream.setCustomFrameRate(true, 0.0);
	EXPECT_FALSE(stream.customFrameRateEnabled());
}

TEST(SeekableStream, AFrameThatThrowsIsLostAloneAndAnEmptySourceEndsAtOnce)
{
	SeekableImageStream stream(std::make_unique<FrameSource>(4, 0.0, 0.0, 2));
	// Unpaced, so that no frame is dropped as late on a loaded machine: only the one that throws.
	stream.setUnpaced(true);
	Recorder recorder(stream);
	ASSERT_TRUE(stream.startAsync().get());
	ASSERT_TRUE(recorder.waitForEnd());
	EXPECT_EQ(values(recorder.received()), (std::vector<int>{0, 1, 3}));

	SeekableImageStream empty(std::make_unique<FrameSource>(0, 0.0, 0.0));
	Recorder emptyRecorder(empty);
	ASSERT_TRUE(empty.startAsync().get());
	EXPECT_TRUE(emptyRecorder.waitForEnd());
	EXPECT_TRUE(emptyRecorder.received().empty());

	SeekableImageStream none(nullptr);
	EXPECT_FALSE(none.startAsync().get()) << "no source: opening fails";
}

TEST(SeekableStream, PauseKeepsThePositionAndStopRewinds)
{
	SeekableImageStream stream(std::make_unique<FrameSource>(200, 0.0, 0.0));
	stream.setCustomFrameRate(true, 20.0);
	Recorder recorder(stream);
	ASSERT_TRUE(stream.startAsync().get());
	ASSERT_TRUE(recorder.waitForCount(3));
	ASSERT_TRUE(stream.pause());
	const int position = stream.position();
	const size_t count = recorder.received().size();
	// A slow machine may drop late frames: the position follows the last frame played.
	EXPECT_EQ(position, recorder.received().back().value + 1);
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_EQ(recorder.received().size(), count) << "nothing plays while paused";
	ASSERT_TRUE(stream.resume());
	ASSERT_TRUE(recorder.waitForCount(count + 2));
	EXPECT_EQ(recorder.received()[count].value, position) << "resume plays on from the paused frame";
	ASSERT_TRUE(stream.stopAsync().get());
	EXPECT_EQ(stream.position(), 0);
}

TEST(SeekableStream, LateFramesAreDropped)
{
	// 250 frames at 100 kHz: the consumer's 1 ms per frame makes most of them late.
	SeekableImageStream stream(std::make_unique<FrameSource>(250, 0.0, 0.0));
	stream.setCustomFrameRate(true, 100000.0);
	stream.dataSignal.connect([](std::shared_ptr<const StreamData>) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
	Recorder recorder(stream);
	ASSERT_TRUE(stream.startAsync().get());
	ASSERT_TRUE(recorder.waitForEnd());
	const auto v = values(recorder.received());
	EXPECT_LT(v.size(), 125u);
	EXPECT_EQ(v.back(), 249) << "the last frame is never late";
	for (size_t i = 1; i < v.size(); ++i)
		EXPECT_LT(v[i - 1], v[i]);
}

TEST(SeekableStream, UnpacedPlaysEveryFrameWithoutWaiting)
{
	// Stamps an hour apart, and a consumer slow enough to make paced frames late.
	SeekableImageStream stream(std::make_unique<FrameSource>(40, 0.0, 3600.0));
	stream.setUnpaced(true);
	stream.dataSignal.connect([](std::shared_ptr<const StreamData>) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
	Recorder recorder(stream);
	ASSERT_TRUE(stream.startAsync().get());
	ASSERT_TRUE(recorder.waitForEnd());
	const auto r = recorder.received();
	ASSERT_EQ(r.size(), 40u);
	EXPECT_EQ(r[39].value, 39);
	EXPECT_EQ(r[39].device, 39u * 3600000u) << "device times still follow the stamps";
}

TEST(InterlacedToStereo, EvenRowsGoLeftOddRowsRight)
{
	SharedImageSet frame;
	auto image = MemImage::create(ImageDescriptor(PixelType::UByte, 2, 5, 1, 1));
	auto* p = static_cast<std::uint8_t*>(image->data());
	for (int row = 0; row < 5; ++row)
		p[2 * row] = p[2 * row + 1] = static_cast<std::uint8_t>(row);
	frame.add(std::move(image));
	frame.setTimestamp(0, 12.5);

	InterlacedToStereoAlgorithm splitter(&frame);
	splitter.compute();
	ASSERT_EQ(splitter.status(), 0);
	auto halves = splitter.takeOutput().extractAll<SharedImageSet>();
	ASSERT_EQ(halves.size(), 2u);
	for (int eye = 0; eye < 2; ++eye)
	{
		const MemImage* half = halves[eye]->mem(0);
		ASSERT_EQ(half->height(), 2) << "an odd last row is dropped";
		EXPECT_EQ(half->typedData<std::uint8_t>()[0], eye);
		EXPECT_EQ(half->typedData<std::uint8_t>()[2], 2 + eye);
		EXPECT_DOUBLE_EQ(halves[eye]->timestamp(0), 12.5);
	}

	SharedImageSet empty;
	InterlacedToStereoAlgorithm nothing(&empty);
	nothing.compute();
	EXPECT_EQ(nothing.status(), 1);
	EXPECT_EQ(nothing.takeOutput().size(), 0);
}
