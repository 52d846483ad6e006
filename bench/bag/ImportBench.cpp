// Import of an image topic into a host image set, against the bag layer's own read of the
// same topic in the same run. Counter of the import:
//   vs_bag_layer_read  import speed / bag layer read speed of that topic (target >= 0.5)
// Bags of 640 x 480 rgb8 images of noise (plus a small topic between them) are written once
// per process by the plug-in's writer (MCAP with its default chunk compression) into a
// temporary folder, in both storages, and removed at exit.
#include "bag/ROSBagReader.h"
#include "bag/ROSBagWriter.h"

#include <benchmark/benchmark.h>

#include <rosbag2_cpp/readers/sequential_reader.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace Tessaryn;
using namespace Tessaryn::ROS;

namespace
{
	constexpr int kImages = 300;
	constexpr int kWidth = 640, kHeight = 480;
	const std::string kTopic = "/camera/image_raw";

	struct WorkDir
	{
		WorkDir()
		{
			std::random_device rd;
			path = fs::temp_directory_path() / ("bag_import_bench_" + std::to_string(rd()));
			fs::create_directories(path);
		}
		~WorkDir()
		{
			std::error_code ec;
			fs::remove_all(path, ec);
		}
		fs::path path;
	} work;

	std::map<std::string, double> bagLayerSecondsPerRead;

	const std::string& bag(const std::string& extension)
	{
		static std::map<std::string, std::string> bags;
		auto it = bags.find(extension);
		if (it != bags.end())
			return it->second;
		const std::string path = (work.path / ("images." + extension)).string();
		SharedImageSet images;
		for (int i = 0; i < kImages; ++i)
		{
			auto image = MemImage::create(ImageDescriptor(PixelType::UByte, kWidth, kHeight, 1, 3));
			// Sensor noise: pixels that do not compress, as camera images mostly do not.
			auto* p = static_cast<std::uint8_t*>(image->data());
			std::uint64_t state = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1);
			const size_t size = image->byteSize();
			for (size_t k = 0; k < size; ++k)
			{
				state ^= state << 13;
				state ^= state >> 7;
				state ^= state << 17;
				p[k] = static_cast<std::uint8_t>(state);
			}
			images.add(std::move(image));
			images.setTimestamp(i, 1'765'700'000.0 + i / 30.0);
		}
		ROSBagWriter writer(path);
		writer.writeSharedImageSet(kTopic, images, nullptr);
		for (int i = 0; i < kImages; ++i)
			writer.writeString("/note", std::chrono::nanoseconds(1'765'700'000'000'000'000LL + i * 33'000'000LL), "between images");
		return bags.emplace(extension, path).first->second;
	}

	double imageBytes() { return static_cast<double>(kImages) * kWidth * kHeight * 3; }

	void BM_BagLayerReadOfTopic(benchmark::State& state, const std::string& extension)
	{
		const std::string& path = bag(extension);
		double seconds = 0;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			rosbag2_cpp::readers::SequentialReader reader;
			rosbag2_storage::StorageOptions options;
			options.uri = path;
			options.storage_id = extension == "mcap" ? "mcap" : "sqlite3";
			reader.open(options, {"cdr", "cdr"});
			reader.set_filter({{kTopic}});
			size_t bytes = 0;
			while (reader.has_next())
				bytes += reader.read_next()->serialized_data->buffer_length;
			benchmark::DoNotOptimize(bytes);
			seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		}
		bagLayerSecondsPerRead[extension] = seconds / static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<int64_t>(imageBytes() * static_cast<double>(state.iterations())));
	}

	void BM_ImportImageTopic(benchmark::State& state, const std::string& extension)
	{
		const std::string& path = bag(extension);
		double seconds = 0;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			ROSBagReader reader(path);
			auto images = reader.readSharedImageSet(ROSBagImportSpecification(kTopic), nullptr);
			if (!images || images->size() != kImages)
				state.SkipWithError("the import did not give every image");
			benchmark::DoNotOptimize(images);
			seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		}
		state.SetBytesProcessed(static_cast<int64_t>(imageBytes() * static_cast<double>(state.iterations())));
		const double importSeconds = seconds / static_cast<double>(state.iterations());
		if (auto it = bagLayerSecondsPerRead.find(extension); it != bagLayerSecondsPerRead.end() && importSeconds > 0)
			state.counters["vs_bag_layer_read"] = it->second / importSeconds;
	}

	// Opening alone: the topic table with every message time, from the storage indexes.
	void BM_OpenBag(benchmark::State& state, const std::string& extension)
	{
		const std::string& path = bag(extension);
		for (auto _ : state)
		{
			ROSBagReader reader(path);
			benchmark::DoNotOptimize(reader.topicMetadata().size());
		}
	}
}

BENCHMARK_CAPTURE(BM_OpenBag, mcap, std::string("mcap"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenBag, sqlite3, std::string("db3"))->Unit(benchmark::kMillisecond);

// Each import runs right after the bag layer's read of the same bag, in the same process.
BENCHMARK_CAPTURE(BM_BagLayerReadOfTopic, mcap, std::string("mcap"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ImportImageTopic, mcap, std::string("mcap"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_BagLayerReadOfTopic, sqlite3, std::string("db3"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ImportImageTopic, sqlite3, std::string("db3"))->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
