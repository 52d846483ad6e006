// Seekable streams controlled from their own slots and from other threads: one play thread
// at a time, none left running after destruction; time-stamp lookups that throw.

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Streams/SeekableImageStream.h>

#include "SeekableFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Tessaryn;
using namespace SeekableFrames;

namespace
{
	std::vector<int> range(int from, int to)
	{
		std::vector<int> v;
		for (int i = from; i < to; ++i)
			v.push_back(i);
		return v;
	}

	std::vector<int> concat(std::vector<int> a, const std::vector<int>& b)
	{
		a.insert(a.end(), b.begin(), b.end());
		return a;
	}

	/// A stream whose start reports only once the test lets it: its play thread plays while
	/// the state is still Starting, as an unpaced one does on a busy machine.
	class HeldStartStream : public SeekableImageStream
	{
	public:
		using SeekableImageStream::SeekableImageStream;
		~HeldStartStream() override
		{
			finishStart();
			closeForDestruction();
		}
		void finishStart()
		{
			std::lock_guard<std::mutex> lock(m_gateMutex);
			m_finish = true;
			m_gateChanged.notify_all();
		}

	protected:
		bool startImpl() override
		{
			const bool started = SeekableImageStream::startImpl();
			std::unique_lock<std::mutex> lock(m_gateMutex);
			m_gateChanged.wait_for(lock, std::chrono::seconds(20), [this] { return m_finish; });
			return started;
		}

	private:
		std::mutex m_gateMutex;
		std::condition_variable m_gateChanged;
		bool m_finish = false;
	};

	int frameValue(const StreamData& data)
	{
		return *static_cast<const std::uint8_t*>(dynamic_cast<const ImageStreamData&>(data).images()[0]->mem()->data());
	}

	struct SlotControlCase
	{
		std::string name;
		/// The start is reported only after the slot returned: the slot runs while the stream starts.
		bool duringStart;
		/// Run once, in the data slot of frame 3.
		std::function<void(SeekableImageStream&)> inSlot;
		/// Run on the test thread once the stream is paused (when the slot paused it).
		std::function<void(SeekableImageStream&)> afterPause;
		std::vector<int> expected;
	};
} // namespace

TEST(SeekableStreamThreads, ControlFromADataSlotKeepsOnePlayThread)
{
	const auto pauseThenResume = [](SeekableImageStream& s)
	{
		EXPECT_TRUE(s.pause());
		EXPECT_TRUE(s.resume());
	};
	const auto pause = [](SeekableImageStream& s) { EXPECT_TRUE(s.pause()); };
	const auto resume = [](SeekableImageStream& s) { EXPECT_TRUE(s.resume()); };
	const std::vector<SlotControlCase> cases = {
	    {"pause then resume", false, pauseThenResume, nullptr, range(0, 8)},
	    {"reset", false, [](SeekableImageStream& s) { EXPECT_TRUE(s.reset()); }, nullptr, concat(range(0, 4), range(0, 8))},
	    {"pause, then resume from outside", false, pause, resume, range(0, 8)},
	    {"pause, resume, pause, resume", false, [&](SeekableImageStream& s)
	     {
		     pauseThenResume(s);
		     pauseThenResume(s);
	     }, nullptr,
	     range(0, 8)},
	    {"pause then resume, while starting", true, pauseThenResume, nullptr, range(0, 8)},
	    {"pause while starting, then resume from outside", true, pause, resume, range(0, 8)},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		HeldStartStream stream(std::make_unique<FrameSource>(8, 0.0, 0.0));
		stream.setUnpaced(true);
		if (!c.duringStart)
			stream.finishStart();
		Recorder recorder(stream);
		std::atomic<bool> done{false};
		std::atomic<bool> slotReturned{false};
		std::atomic<Stream::State> stateInSlot{Stream::Closed};
		stream.dataSignal.connect(
		    [&](std::shared_ptr<const StreamData> data)
		    {
			    if (frameValue(*data) != 3 || done.exchange(true))
				    return;
			    stateInSlot = stream.currentState();
			    c.inSlot(stream);
			    slotReturned = true;
		    });
		auto started = stream.startAsync();
		if (c.duringStart)
		{
			for (int i = 0; i < 2000 && !slotReturned; ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			ASSERT_TRUE(slotReturned);
			EXPECT_EQ(stateInSlot, Stream::Starting);
			stream.finishStart();
		}
		ASSERT_TRUE(started.get());
		if (c.afterPause)
		{
			ASSERT_TRUE(recorder.waitForCount(4));
			for (int i = 0; i < 1000 && !stream.isPaused(); ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			ASSERT_TRUE(stream.isPaused());
			EXPECT_EQ(stream.position(), 4);
			c.afterPause(stream);
		}
		ASSERT_TRUE(recorder.waitForEnd());
		ASSERT_TRUE(waitForState(stream, Stream::Open));
		EXPECT_EQ(values(recorder.received()), c.expected) << "every frame once, from one play thread";
	}
}

TEST(SeekableStreamThreads, APauseAsTheStartBeginsHoldsTheFirstFrame)
{
	SeekableImageStream stream(std::make_unique<FrameSource>(8, 0.0, 0.0));
	stream.setUnpaced(true);
	Recorder recorder(stream);
	std::atomic<bool> paused{false};
	stream.stateChanged.connect(
	    [&](Stream::State, Stream::State now)
	    {
		    if (now == Stream::Starting)
			    paused = stream.pause();
	    });
	ASSERT_TRUE(stream.startAsync().get());
	EXPECT_TRUE(paused);
	EXPECT_TRUE(stream.isPaused());
	EXPECT_TRUE(recorder.received().empty()) << "nothing plays while paused";
	ASSERT_TRUE(stream.resume());
	ASSERT_TRUE(recorder.waitForEnd());
	EXPECT_EQ(values(recorder.received()), range(0, 8));
}

TEST(SeekableStreamThreads, AResetAtTheEndPlaysTheRecordingAgain)
{
	SeekableImageStream stream(std::make_unique<FrameSource>(5, 0.0, 0.0));
	stream.setUnpaced(true);
	Recorder recorder(stream);
	std::atomic<bool> done{false};
	stream.endReached.connect(
	    [&]
	    {
		    if (!done.exchange(true))
			    stream.reset();
	    });
	ASSERT_TRUE(stream.startAsync().get());
	ASSERT_TRUE(recorder.waitForCount(10));
	ASSERT_TRUE(waitForState(stream, Stream::Open)) << "the second end stops the stream";
	EXPECT_EQ(values(recorder.received()), concat(range(0, 5), range(0, 5)));
}

TEST(SeekableStreamThreads, DestroyingAfterASlotRestartedPlayingEndsEveryPlayThread)
{
	// The frames outlast the test: the stream is destroyed while it plays.
	auto stream = std::make_unique<SeekableImageStream>(std::make_unique<FrameSource>(100000, 0.0, 0.0));
	stream->setUnpaced(true);
	Recorder recorder(*stream);
	std::atomic<bool> done{false};
	SeekableImageStream* raw = stream.get();
	stream->dataSignal.connect(
	    [&](std::shared_ptr<const StreamData>)
	    {
		    if (done.exchange(true))
			    return;
		    raw->pause();
		    raw->resume();
	    });
	ASSERT_TRUE(stream->startAsync().get());
	ASSERT_TRUE(recorder.waitForCount(1000));
	stream.reset();
	const auto v = values(recorder.received());
	// A frame's value is its index modulo 256.
	for (size_t i = 1; i < v.size(); ++i)
		ASSERT_EQ(v[i], (v[i - 1] + 1) % 256) << "one play thread: frames in order, none twice";
}

TEST(SeekableStreamThreads, ResetWhileTheStreamStartsLeavesItPlaying)
{
	SeekableImageStream stream(std::make_unique<FrameSource>(100000, 0.0, 0.0));
	stream.setCustomFrameRate(true, 1000.0);
	Recorder recorder(stream);
	for (int round = 0; round < 20; ++round)
	{
		SCOPED_TRACE(round);
		const size_t before = recorder.received().size();
		auto started = stream.startAsync();
		EXPECT_TRUE(stream.reset());
		ASSERT_TRUE(started.get());
		ASSERT_TRUE(recorder.waitForCount(before + 3)) << "a reset during the start must not stop the playing";
		ASSERT_TRUE(stream.stopAsync().get());
	}
}

TEST(SeekableStreamThreads, ATimeStampLookupThatThrowsLosesOnlyItsFrame)
{
	for (int broken : {0, 2, 4})
	{
		SCOPED_TRACE(broken);
		SeekableImageStream stream(std::make_unique<FrameSource>(5, 100.0, 0.2, -1, broken));
		Recorder recorder(stream);
		ASSERT_TRUE(stream.startAsync().get());
		ASSERT_TRUE(recorder.waitForEnd());
		std::vector<int> playable = range(0, 5);
		playable.erase(playable.begin() + broken);
		// A paced play thread held up on a loaded machine rightly drops a frame whose successor is
		// already due, so the frames played are those that could be, in order, and always the last
		// of them (nothing follows it to make it late); never the frame whose stamp lookup threw.
		const std::vector<int> played = values(recorder.received());
		EXPECT_TRUE(std::includes(playable.begin(), playable.end(), played.begin(), played.end())) << testing::PrintToString(played);
		ASSERT_FALSE(played.empty());
		EXPECT_EQ(played.back(), playable.back());
	}
}

TEST(SeekableStreamThreads, AStreamDestroyedFromItsOwnSlotClosesWithoutWaitingForItself)
{
	struct Case
	{
		std::string name;
		bool inDataSlot; ///< else in the end slot
		bool restartAtFrame1; ///< pause and resume from the data slot first: another play thread
		std::vector<int> expected;
	};
	for (const Case& c : {Case{"end reached", false, false, range(0, 5)}, Case{"data of frame 2", true, false, range(0, 3)},
	         Case{"end reached after a restart", false, true, range(0, 5)},
	         Case{"data of frame 2 after a restart", true, true, range(0, 3)}})
	{
		SCOPED_TRACE(c.name);
		// Shared with the slots, which the play thread may still be leaving when the test ends.
		struct State
		{
			std::mutex mutex;
			std::condition_variable cv;
			bool destroyed = false;
			std::vector<int> seen;
		};
		auto state = std::make_shared<State>();
		Log::CapturingSink log;
		auto* stream = new SeekableImageStream(std::make_unique<FrameSource>(5, 0.0, 0.0), "replay");
		stream->setUnpaced(true);
		auto destroy = [state, stream]
		{
			delete stream;
			std::lock_guard<std::mutex> lock(state->mutex);
			state->destroyed = true;
			state->cv.notify_all();
		};
		stream->dataSignal.connect(
		    [state, destroy, stream, inData = c.inDataSlot, restart = c.restartAtFrame1](std::shared_ptr<const StreamData> data)
		    {
			    auto* images = dynamic_cast<const ImageStreamData*>(data.get());
			    const int value = *static_cast<const std::uint8_t*>(images->images()[0]->mem()->data());
			    {
				    std::lock_guard<std::mutex> lock(state->mutex);
				    state->seen.push_back(value);
			    }
			    if (restart && value == 1)
			    {
				    stream->pause();
				    stream->resume();
			    }
			    if (inData && value == 2)
				    destroy();
		    });
		stream->endReached.connect(
		    [destroy, inData = c.inDataSlot]
		    {
			    if (!inData)
				    destroy();
		    });
		ASSERT_TRUE(stream->startAsync().get());
		std::unique_lock<std::mutex> lock(state->mutex);
		ASSERT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(20), [&] { return state->destroyed; })) << "the destruction waits for itself";
		EXPECT_EQ(state->seen, c.expected) << "nothing is played after the destruction";
		EXPECT_EQ(log.count("The seekable stream replay was destroyed from its own play thread", Log::Warning), 1u);
	}
}
