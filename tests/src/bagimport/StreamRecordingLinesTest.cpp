// The host's recording (tessaryn-host's StreamRecording) against a target the test controls:
// one that stalls, one that holds samples back and writes them in chunks, one whose disk
// fills. The lines the recording says are compared with what the target holds: a sample's line
// means the sample is there, and every other sample is named as dropped or not saved.

#include "StreamRecording.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Algorithms/AlgorithmFactory.h>
#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Algorithms/IncrementalSave.h>
#include <Tessaryn/Data/SharedImage.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TypedImage.h>
#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace Tessaryn;

namespace
{
	/// The disk of the fake target: it holds appended samples back until `chunk` of them are
	/// there (then writes them together, as an MCAP chunk), has room for `capacity` samples
	/// (a chunk that does not fit is lost whole, and the save fails), and lets an append
	/// through only while `permits` allows (a stalled disk).
	struct FakeDisk
	{
		std::mutex mutex;
		std::condition_variable changed;
		size_t chunk = 1;
		size_t capacity = 1000;
		long permits = 1 << 30;
		long appendsBegun = 0;
		std::vector<long> held;
		std::vector<long> stored;
		bool failed = false;

		void reset(size_t chunkSize, size_t room, long allowed)
		{
			std::lock_guard<std::mutex> lock(mutex);
			chunk = chunkSize;
			capacity = room;
			permits = allowed;
			appendsBegun = 0;
			held.clear();
			stored.clear();
			failed = false;
		}

		/// Writes what is held back; false when it does not fit (then it is lost).
		bool writeHeld()
		{
			if (stored.size() + held.size() > capacity)
			{
				held.clear();
				failed = true;
				changed.notify_all();
				return false;
			}
			stored.insert(stored.end(), held.begin(), held.end());
			held.clear();
			changed.notify_all();
			return true;
		}

		void allow(long more)
		{
			std::lock_guard<std::mutex> lock(mutex);
			permits += more;
			changed.notify_all();
		}

		/// Waits until the writer began its append number `n` (from 1), or the save failed.
		bool waitForAppend(long n)
		{
			std::unique_lock<std::mutex> lock(mutex);
			return changed.wait_for(lock, std::chrono::seconds(30), [&] { return appendsBegun >= n || failed; });
		}
	};

	FakeDisk g_disk;

	/// A save target of one image item that saves as data arrives, onto `g_disk`; the sample
	/// number is the image's stamp in seconds.
	class FakeTarget : public IoAlgorithm, public IncrementalSave
	{
	public:
		FakeTarget() : IoAlgorithm(IoMode::Save, 0) {}
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (data.size() != 1 || !dynamic_cast<SharedImageSet*>(data.getItem(0)))
				return false;
			if (out)
				*out = new FakeTarget();
			return true;
		}
		void compute() override {}

		bool beginSave() override { return true; }
		std::string savedName(int) const override { return "/camera"; }
		bool append(int, const Data& more) override
		{
			std::unique_lock<std::mutex> lock(g_disk.mutex);
			++g_disk.appendsBegun;
			g_disk.changed.notify_all();
			g_disk.changed.wait(lock, [] { return g_disk.permits > 0; });
			--g_disk.permits;
			if (g_disk.failed)
				return false;
			g_disk.held.push_back(std::lround(static_cast<const SharedImageSet&>(more).timestamp(0)));
			return g_disk.held.size() < g_disk.chunk || g_disk.writeHeld();
		}
		bool finishSave() override
		{
			std::lock_guard<std::mutex> lock(g_disk.mutex);
			return !g_disk.failed && g_disk.writeHeld();
		}
		void abandonSave() override {}
		long savedCount(int) const override { return storedCount(0); }
		long storedCount(int) const override
		{
			std::lock_guard<std::mutex> lock(g_disk.mutex);
			return static_cast<long>(g_disk.stored.size());
		}
	};

	const std::string kTargetId = "LinesTest.Target";

	void registerTarget()
	{
		static const bool registered = [] {
			auto factory = std::make_unique<AlgorithmFactory>("LinesTest");
			factory->registerAlgorithm<FakeTarget>("Target", "IO;Lines Test Target");
			FactoryRegistry::get().registerFactories(std::move(factory), nullptr, nullptr, "Tessaryn.LinesTest");
			return true;
		}();
		(void)registered;
	}

	/// One tiny image per sample: what it takes in the buffer is the same for every sample
	/// (its pixels and a share for the bookkeeping).
	constexpr size_t kSampleBytes = 512 + 4;

	/// A recording of one image stream onto the fake target, with the lines it says.
	class Recorded
	{
	public:
		explicit Recorded(size_t bufferSamples)
			: m_recording(kTargetId, "fake-target", bufferSamples * kSampleBytes + kSampleBytes / 2, [this](const std::string& line, bool error) {
				  std::lock_guard<std::mutex> lock(m_mutex);
				  m_lines.push_back((error ? "error: " : "") + line);
				  m_said.notify_all();
			  })
		{
			m_recording.addStream(m_stream, "/camera");
			EXPECT_EQ(m_recording.prepare(), "");
		}

		HostApp::StreamRecording::Outcome record(long sample)
		{
			auto image = UCharTypedImage::create(2, 2, 1);
			ImageStreamData data(&m_stream, std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image))));
			data.setTimestampDevice(sample * 1000);
			return m_recording.record(m_stream, data, sample, "/camera sample " + std::to_string(sample));
		}

		/// Finishes, with the summary it prints; the exit code.
		int finish(std::string& summary)
		{
			testing::internal::CaptureStdout();
			const int result = m_recording.finish(0, false);
			summary = testing::internal::GetCapturedStdout();
			return result;
		}

		bool waitForLine(const std::string& text)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_said.wait_for(lock, std::chrono::seconds(30), [&] {
				for (const auto& line : m_lines)
					if (line.find(text) != std::string::npos)
						return true;
				return false;
			});
		}

		std::vector<std::string> lines()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_lines;
		}

		/// The samples whose line was said.
		std::set<long> samplesSaid()
		{
			std::set<long> said;
			for (const auto& line : lines())
				if (line.rfind("/camera sample ", 0) == 0)
					said.insert(std::stol(line.substr(15)));
			return said;
		}

	private:
		ImageStream m_stream{"camera"};
		std::mutex m_mutex;
		std::condition_variable m_said;
		std::vector<std::string> m_lines;
		HostApp::StreamRecording m_recording;
	};

	/// The samples "samples 3 to 5, 8" names.
	std::set<long> samplesIn(const std::string& ranges)
	{
		std::set<long> samples;
		static const std::regex range("(\\d+)(?: to (\\d+))?");
		for (auto it = std::sregex_iterator(ranges.begin(), ranges.end(), range); it != std::sregex_iterator(); ++it)
			for (long n = std::stol((*it)[1]); n <= std::stol((*it)[(*it)[2].matched ? 2 : 1]); ++n)
				samples.insert(n);
		return samples;
	}

	/// The samples the summary names on its line "/camera: sample(s) ... `what`".
	std::set<long> samplesNamed(const std::string& summary, const std::string& what)
	{
		std::smatch m;
		if (!std::regex_search(summary, m, std::regex("\n?/camera: samples? ([0-9, to]+) " + what + "\n")))
			return {};
		return samplesIn(m[1]);
	}

	std::set<long> setOf(const std::vector<long>& samples) { return {samples.begin(), samples.end()}; }

	std::set<long> range(long first, long last)
	{
		std::set<long> samples;
		for (long n = first; n <= last; ++n)
			samples.insert(n);
		return samples;
	}

	std::set<long> joined(std::set<long> a, const std::set<long>& b)
	{
		a.insert(b.begin(), b.end());
		return a;
	}
}

// A disk that stalls now and then: samples that find room between the dropped ones are saved,
// and every line says exactly which were dropped.
TEST(StreamRecordingLines, DroppedSamplesAreNamedExactlyAlsoWhenSomeBetweenThemFoundRoom)
{
	registerTarget();
	g_disk.reset(1, 1000, 0);
	Recorded recording(3);
	// Sample 1 waits for the stalled disk, 2 and 3 wait in the buffer, 4 to 6 find no room.
	EXPECT_EQ(recording.record(1), HostApp::StreamRecording::Outcome::Queued);
	ASSERT_TRUE(g_disk.waitForAppend(1));
	for (long n = 2; n <= 3; ++n)
		EXPECT_EQ(recording.record(n), HostApp::StreamRecording::Outcome::Queued) << n;
	for (long n = 4; n <= 6; ++n)
		EXPECT_EQ(recording.record(n), HostApp::StreamRecording::Outcome::Dropped) << n;
	// One write goes through: sample 7 finds room, 8 and 9 do not.
	g_disk.allow(1);
	ASSERT_TRUE(g_disk.waitForAppend(2));
	EXPECT_EQ(recording.record(7), HostApp::StreamRecording::Outcome::Queued);
	for (long n = 8; n <= 9; ++n)
		EXPECT_EQ(recording.record(n), HostApp::StreamRecording::Outcome::Dropped) << n;
	// The disk is back; the buffer runs empty.
	g_disk.allow(1000);
	ASSERT_TRUE(recording.waitForLine("room again")) << testing::PrintToString(recording.lines());
	EXPECT_EQ(recording.record(10), HostApp::StreamRecording::Outcome::Queued);
	std::string summary;
	EXPECT_EQ(recording.finish(summary), 6) << summary;

	const std::set<long> saved = setOf(g_disk.stored);
	EXPECT_EQ(saved, (std::set<long>{1, 2, 3, 7, 10}));
	EXPECT_EQ(recording.samplesSaid(), saved);
	const std::vector<std::string> lines = recording.lines();
	std::vector<std::string> dropLines;
	for (const auto& line : lines)
		if (line.find("/camera: ") == 0)
			dropLines.push_back(line);
	ASSERT_EQ(dropLines.size(), 2u) << testing::PrintToString(lines);
	// Said when it starts, without claiming a run of samples it does not know yet.
	EXPECT_NE(dropLines[0].find("from sample 4 on, samples that do not fit are dropped"), std::string::npos) << dropLines[0];
	EXPECT_NE(dropLines[1].find("room again (samples 4 to 6, 8 to 9 dropped, 5 sample(s) so far)"), std::string::npos) << dropLines[1];
	EXPECT_EQ(samplesNamed(summary, "dropped while the buffer was full"), joined(range(4, 6), range(8, 9))) << summary;
	EXPECT_NE(summary.find("/camera: 5 image(s) of 10 received, 5 dropped while the buffer was full"), std::string::npos) << summary;
}

namespace
{
	/// A target that holds samples back in chunks and a disk that may fill.
	struct HeldBack
	{
		std::string name;
		size_t chunk;
		size_t capacity;
		long samples;
		std::set<long> saved;
		int exitCode;
	};

	void PrintTo(const HeldBack& c, std::ostream* out) { *out << c.name; }

	class StreamRecordingHeldBack : public ::testing::TestWithParam<HeldBack>
	{
	};
}

INSTANTIATE_TEST_SUITE_P(Targets, StreamRecordingHeldBack,
	::testing::Values(
		// Samples 9 to 11 wait in the third chunk, whose write finds the disk full at sample 12.
		HeldBack{"disk_fills_with_samples_held_back", 4, 8, 14, range(1, 8), 6},
		// The last samples reach the disk when the save is finished, and only then are said.
		HeldBack{"last_chunk_written_at_the_end", 4, 100, 6, range(1, 6), 0},
		// ... or are lost then, with the disk full.
		HeldBack{"last_chunk_lost_at_the_end", 4, 4, 6, range(1, 4), 6},
		HeldBack{"every_sample_written_at_once", 1, 5, 8, range(1, 5), 6}),
	[](const ::testing::TestParamInfo<HeldBack>& info) { return info.param.name; });

TEST_P(StreamRecordingHeldBack, ASamplesLineMeansItIsOnDiskAndEveryOtherSampleIsNamedAsNotSaved)
{
	const HeldBack& c = GetParam();
	registerTarget();
	g_disk.reset(c.chunk, c.capacity, 1 << 30);
	Recorded recording(1000);
	for (long n = 1; n <= c.samples; ++n)
	{
		recording.record(n);
		// One at a time, so that which samples the writer had is the same on every run.
		ASSERT_TRUE(g_disk.waitForAppend(n)) << n;
	}
	std::string summary;
	EXPECT_EQ(recording.finish(summary), c.exitCode) << summary;

	EXPECT_EQ(setOf(g_disk.stored), c.saved);
	EXPECT_EQ(recording.samplesSaid(), c.saved) << testing::PrintToString(recording.lines());
	std::set<long> lost;
	for (long n = 1; n <= c.samples; ++n)
		if (!c.saved.count(n))
			lost.insert(n);
	EXPECT_EQ(samplesNamed(summary, "not saved"), lost) << summary;
	const long notSaved = static_cast<long>(lost.size());
	EXPECT_NE(summary.find("/camera: " + std::to_string(c.saved.size()) + " image(s)" +
				  (notSaved ? " of " + std::to_string(c.samples) + " received, " + std::to_string(notSaved) + " not saved" : std::string()) + "\n"),
		std::string::npos)
		<< summary;
}

TEST(StreamRecordingLines, SamplesTheTargetWritesLaterAreSaidOnceItWroteThemWhileTheRecordingRuns)
{
	registerTarget();
	g_disk.reset(100, 1000, 1 << 30);
	Recorded recording(1000);
	recording.record(1);
	recording.record(2);
	ASSERT_TRUE(g_disk.waitForAppend(2));
	// Held back: not said yet.
	EXPECT_TRUE(recording.samplesSaid().empty()) << testing::PrintToString(recording.lines());
	// The target writes them in the background, as MCAP does a second after a quiet stream's
	// last message.
	{
		std::lock_guard<std::mutex> lock(g_disk.mutex);
		ASSERT_TRUE(g_disk.writeHeld());
	}
	EXPECT_TRUE(recording.waitForLine("/camera sample 2")) << testing::PrintToString(recording.lines());
	EXPECT_EQ(recording.samplesSaid(), range(1, 2));
	std::string summary;
	EXPECT_EQ(recording.finish(summary), 0) << summary;
}
