// Reading a bag of about 1 GB of camera-image-sized messages, against reading the same
// file's bytes front to back in the same run. Counters:
//   speed_vs_file_read  bag read speed / plain sequential read speed of the file (targets:
//                       >= 0.7 for uncompressed MCAP, >= 0.5 for sqlite3)
//   peak_rss_MB         largest resident set sampled while the bag was read (target < 100)
//   maxrss_MB           the process's peak resident set (getrusage), all phases included
// The bags are written once per process into a temporary directory and removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>

namespace fs = std::filesystem;

namespace
{
	// 640 x 480 RGB plus the Image header fields: about 0.9 MB per message.
	constexpr size_t message_size = 640 * 480 * 3 + 64;
	constexpr size_t message_count = 1150;

	struct Bag
	{
		fs::path directory;
		fs::path file;
	};

	struct WorkDir
	{
		WorkDir()
		{
			std::random_device rd;
			path = fs::temp_directory_path() / ("rosbag2_bench_" + std::to_string(rd()));
			fs::create_directories(path);
		}
		~WorkDir()
		{
			std::error_code ec;
			fs::remove_all(path, ec);
		}
		fs::path path;
	} work;

	const fs::path& work_dir()
	{
		return work.path;
	}

	const Bag& bag(const std::string& storage_id)
	{
		static std::map<std::string, Bag> bags;
		auto it = bags.find(storage_id);
		if (it != bags.end())
			return it->second;
		Bag b;
		b.directory = work_dir() / storage_id;
		rosbag2_storage::StorageOptions options{b.directory.string(), storage_id};
		if (storage_id == "mcap")
		{
			options.storage_config_uri = (work_dir() / "uncompressed.yaml").string();
			std::ofstream(options.storage_config_uri) << "compression: None\n";
		}
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			writer.open(options, {"cdr", "cdr"});
			writer.create_topic({"/camera/image_raw", "sensor_msgs/msg/Image", "cdr", ""});
			writer.create_topic({"/camera/camera_info", "sensor_msgs/msg/CameraInfo", "cdr", ""});
			std::vector<uint8_t> image(message_size);
			std::mt19937 random(7);
			for (auto& byte : image)
				byte = static_cast<uint8_t>(random());
			for (size_t i = 0; i < message_count; ++i)
			{
				image[4] = static_cast<uint8_t>(i);
				const int64_t t = 1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 33'000'000;
				auto m = std::make_shared<rosbag2_storage::SerializedBagMessage>();
				m->topic_name = "/camera/image_raw";
				m->time_stamp = t;
				m->serialized_data = rosbag2_storage::make_serialized_data(image.data(), image.size());
				writer.write(m);
				m = std::make_shared<rosbag2_storage::SerializedBagMessage>();
				m->topic_name = "/camera/camera_info";
				m->time_stamp = t;
				m->serialized_data = rosbag2_storage::make_serialized_data(image.data(), 300);
				writer.write(m);
			}
		}
		b.file = b.directory / (storage_id + (storage_id == "mcap" ? "_0.mcap" : "_0.db3"));
		return bags.emplace(storage_id, b).first->second;
	}

	size_t current_rss()
	{
		long pages = 0, resident = 0;
		if (std::FILE* f = std::fopen("/proc/self/statm", "r"))
		{
			if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
				resident = 0;
			std::fclose(f);
		}
		return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
	}

	double seconds_since(std::chrono::steady_clock::time_point start)
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}

	double read_file_bytes(const fs::path& path)
	{
		const auto start = std::chrono::steady_clock::now();
		const int fd = ::open(path.c_str(), O_RDONLY);
		std::vector<char> buffer(1 << 20);
		size_t total = 0;
		for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
			total += static_cast<size_t>(n);
		::close(fd);
		benchmark::DoNotOptimize(total);
		return seconds_since(start);
	}

	void read_bag(benchmark::State& state, const std::string& storage_id)
	{
		const Bag& b = bag(storage_id);
		const auto file_size = fs::file_size(b.file);
		double file_time = 0, bag_time = 0;
		size_t peak_rss = 0;
		for (auto _ : state)
		{
			file_time += read_file_bytes(b.file);
			const auto start = std::chrono::steady_clock::now();
			rosbag2_cpp::readers::SequentialReader reader;
			reader.open({b.directory.string(), storage_id}, {"cdr", "cdr"});
			size_t messages = 0, bytes = 0;
			while (reader.has_next())
			{
				const auto m = reader.read_next();
				bytes += m->serialized_data->buffer_length;
				if (++messages % 64 == 0)
					peak_rss = std::max(peak_rss, current_rss());
			}
			bag_time += seconds_since(start);
			if (messages != 2 * message_count)
				state.SkipWithError("wrong message count");
			benchmark::DoNotOptimize(bytes);
		}
		struct rusage usage{};
		getrusage(RUSAGE_SELF, &usage);
		state.SetBytesProcessed(static_cast<int64_t>(file_size * state.iterations()));
		state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
		state.counters["speed_vs_file_read"] = file_time / bag_time;
		state.counters["peak_rss_MB"] = static_cast<double>(peak_rss) / 1e6;
		state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
	}

	void BM_ReadUncompressedMcap(benchmark::State& state)
	{
		read_bag(state, "mcap");
	}
	void BM_ReadSqlite3(benchmark::State& state)
	{
		read_bag(state, "sqlite3");
	}
}

BENCHMARK(BM_ReadUncompressedMcap)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadSqlite3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
