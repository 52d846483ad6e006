// Replay of a 1920 x 1080 rgb8 image topic by the seekable bag stream, unpaced (every frame,
// as fast as it is read and converted), against the bag layer's read of that topic into an
// image set in the same run. Counter of the replay:
//   vs_bag_layer_read  replay frames per second / bag layer frames per second (target >= 0.5)
// The bag (frames of noise, in both storages) is written once per process into a temporary
// folder and removed at exit.
#include "bag/ROSBagReader.h"
#include "bag/ROSBagWriter.h"

#include <Tessaryn/Streams/SeekableImageStream.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace Tessaryn;
using namespace Tessaryn::ROS;

namespace
{
	// Forty frames with stamps 1/30 s apart span about 1.3 s of recording, and each frame holds
	// 1920 x 1080 x 3 = 6,220,800 bytes.
	constexpr int kFrames = 40;
	constexpr int kWidth = 1920, kHeight = 1080;
	const std::string kTopic = "/camera/image_raw";

	// The folder name takes a random number and sits under the system temp directory, and the
	// folder is created during static initialisation. The destructor removes the folder with
	// everything written into it at exit, and the error_code overload keeps a failed removal from
	// throwing.
	struct WorkDir
	{
		WorkDir()
		{
			std::random_device rd;
			path = fs::temp_directory_path() / ("bag_replay_bench_" + std::to_string(rd()));
			fs::create_directories(path);
		}
		~WorkDir()
		{
			std::error_code ec;
			fs::remove_all(path, ec);
		}
		fs::path path;
	} work;

	// BM_BagLayerRead fills this map and BM_UnpacedReplay reads it. The registrations below run
	// each storage's read before its replay, so the ratio counter appears only when both run in
	// the same process.
	std::map<std::string, double> bagLayerFramesPerSecond;

	// The bag for one extension is written on the first call, and its path is cached. std::map
	// keeps the returned reference valid as later extensions are added. The fixed seed gives the
	// same noise on every run, and the byte count divides by four (6,220,800 / 4 = 1,555,200
	// words), so every byte is filled.
	const std::string& bag(const std::string& extension)
	{
		static std::map<std::string, std::string> bags;
		auto it = bags.find(extension);
		if (it != bags.end())
			return it->second;
		const std::string path = (work.path / ("frames." + extension)).string();
		SharedImageSet frames;
		std::mt19937 noise(7);
		for (int i = 0; i < kFrames; ++i)
		{
			auto image = MemImage::create(ImageDescriptor(PixelType::UByte, kWidth, kHeight, 1, 3));
			auto* p = static_cast<std::uint32_t*>(image->data());
			for (size_t k = 0; k < image->byteSize() / 4; ++k)
				p[k] = noise();
			frames.add(std::move(image));
			frames.setTimestamp(i, 1700000000.0 + i / 30.0);
		}
		ROSBagWriter(path).writeSharedImageSet(kTopic, frames, nullptr);
		return bags[extension] = path;
	}

	void BM_BagLayerRead(benchmark::State& state, const std::string& extension)
	{
		const std::string& path = bag(extension);
		ROSBagReader reader(path);
		const ROSBagImportSpecification spec(kTopic, ROSBagSelection());
		int frames = 0;
		const auto start = std::chrono::steady_clock::now();
		for (auto _ : state)
		{
			auto set = reader.readSharedImageSet(spec, nullptr);
			frames += set ? set->size() : 0;
			benchmark::DoNotOptimize(set);
		}
		// The rate is frames over the wall time of all iterations: three reads of 40 frames in 1.2
		// s give 100 frames per second.
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		bagLayerFramesPerSecond[extension] = frames / seconds;
		state.counters["frames_per_s"] = frames / seconds;
	}

	void BM_UnpacedReplay(benchmark::State& state, const std::string& extension)
	{
		const std::string& path = bag(extension);
		ROSBagReader reader(path);
		int frames = 0;
		const auto start = std::chrono::steady_clock::now();
		for (auto _ : state)
		{
			SeekableImageStream stream(reader.sharedImageSetSeekable(kTopic, ROSBagSelection()));
			stream.setUnpaced(true);
			std::mutex mutex;
			std::condition_variable cv;
			bool ended = false;
			stream.dataSignal.connect(
			    [&](std::shared_ptr<const StreamData> d)
			    {
				    benchmark::DoNotOptimize(d);
				    ++frames;
			    });
			stream.endReached.connect(
			    [&]
			    {
				    std::lock_guard<std::mutex> lock(mutex);
				    ended = true;
				    cv.notify_all();
			    });
			// startAsync only starts the replay. Waiting on the flag with a predicate also covers
			// an end that comes before this thread waits, and the five-minute cap keeps a replay
			// that never ends from hanging the run.
			stream.startAsync().get();
			std::unique_lock<std::mutex> lock(mutex);
			cv.wait_for(lock, std::chrono::minutes(5), [&] { return ended; });
		}
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		state.counters["frames_per_s"] = frames / seconds;
		const auto base = bagLayerFramesPerSecond.find(extension);
		if (base != bagLayerFramesPerSecond.end() && base->second > 0)
			state.counters["vs_bag_layer_read"] = (frames / seconds) / base->second;
	}
} // namespace

BENCHMARK_CAPTURE(BM_BagLayerRead, mcap, std::string("mcap"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_UnpacedReplay, mcap, std::string("mcap"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_BagLayerRead, db3, std::string("db3"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_UnpacedReplay, db3, std::string("db3"))->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
