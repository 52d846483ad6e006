// Reading a bag of about 1 GB of 1920x1080 rgb8 camera images message by message with
// SequentialReader, against reading the same file's bytes front to back in the same run.
// Counters:
//   speed_vs_file_read  bag read speed / plain sequential read speed of the same file
//                       (targets: >= 0.8 for uncompressed MCAP, >= 0.5 for sqlite3)
//   vs_sqlite3_tool     sqlite3 only: bag read speed / speed of the `sqlite3` command line
//                       tool fetching the same blobs (when the tool is installed)
//   peak_rss_MB         largest resident set sampled while the bag was read (target < 100)
//   maxrss_MB           the process's peak resident set (getrusage), all phases included
// bytes_per_second is the bag read alone (manual time), not the baseline.
// BM_OpenForMessageTimes: opening the bag and listing every message's topic and time,
// against reading the bag; open_cost_vs_read is the target (< 0.05).
// BM_OpenLoneWriteAheadLogSqlite3: the same for the sqlite3 bag's file alone in write-ahead-log
// mode without its log (as a copy made during a recording is), whose pages are checked before it
// is read: open_cost_vs_read is the check's cost against reading the bag (each iteration checks).
// BM_WriterBesideSqlite3Import: a recorder keeping its journal in memory commits a small message
// every 5 ms into a copy of the sqlite3 bag's file while it is imported (listed, then read):
// longest_commit_ms is the longest the import made a commit wait, failed_commits must be 0.
// The bags are written once per process into a temporary directory and removed at exit.
#include "BenchWorkDir.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>

#include <sqlite3.h>

namespace fs = std::filesystem;

namespace
{
	// 1920 x 1080 rgb8 plus the Image header fields: about 6.2 MB per message.
	constexpr size_t image_size = 1920 * 1080 * 3 + 64;
	constexpr size_t message_count = 165;

	struct Bag
	{
		fs::path directory;
		fs::path file;
	};

	bench_support::BenchWorkDir work("rosbag2_bench_");

	/// A camera-like image: smooth shading with sensor noise, so that zstd finds something
	/// to do but not everything.
	std::vector<uint8_t> make_image(size_t frame)
	{
		std::vector<uint8_t> image(image_size);
		std::mt19937 random(static_cast<unsigned>(frame));
		for (size_t i = 0; i < image.size(); ++i)
		{
			const size_t pixel = i / 3, x = pixel % 1920, y = pixel / 1920;
			image[i] = static_cast<uint8_t>((x / 8 + y / 8 + frame * 3 + (i % 3) * 40) + (random() & 7));
		}
		return image;
	}

	/// "mcap" (uncompressed chunks), "mcap_zstd", "mcap_no_summary" (uncompressed, as a
	/// recorder that was killed leaves it) or "sqlite3".
	const Bag& bag(const std::string& kind)
	{
		static std::map<std::string, Bag> bags;
		auto it = bags.find(kind);
		if (it != bags.end())
			return it->second;
		if (kind == "sqlite3_lone_wal")
		{
			// The header's read and write versions (bytes 18 and 19) name the log.
			Bag lone;
			lone.file = lone.directory = work.path / "lone_wal.db3";
			fs::copy_file(bag("sqlite3").file, lone.file);
			std::fstream header(lone.file, std::ios::binary | std::ios::in | std::ios::out);
			header.seekp(18);
			header.write("\x02\x02", 2);
			return bags.emplace(kind, lone).first->second;
		}
		const std::string storage_id = kind == "sqlite3" ? "sqlite3" : "mcap";
		Bag b;
		b.directory = work.path / kind;
		rosbag2_storage::StorageOptions options{b.directory.string(), storage_id};
		if (storage_id == "mcap")
		{
			options.storage_config_uri = (work.path / (kind + ".yaml")).string();
			std::ofstream(options.storage_config_uri)
				<< (kind == "mcap" ? "compression: None\n" : kind == "mcap_zstd" ? "compression: Zstd\n" : "compression: None\nnoSummary: true\n");
		}
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			writer.open(options, {"cdr", "cdr"});
			writer.create_topic({"/camera/image_raw", "sensor_msgs/msg/Image", "cdr", ""});
			writer.create_topic({"/camera/camera_info", "sensor_msgs/msg/CameraInfo", "cdr", ""});
			std::vector<std::vector<uint8_t>> images;
			for (size_t i = 0; i < 8; ++i)
				images.push_back(make_image(i));
			for (size_t i = 0; i < message_count; ++i)
			{
				const int64_t t = 1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 33'000'000;
				auto m = std::make_shared<rosbag2_storage::SerializedBagMessage>();
				m->topic_name = "/camera/image_raw";
				m->time_stamp = t;
				auto& image = images[i % images.size()];
				image[4] = static_cast<uint8_t>(i);
				m->serialized_data = rosbag2_storage::make_serialized_data(image.data(), image.size());
				writer.write(m);
				m = std::make_shared<rosbag2_storage::SerializedBagMessage>();
				m->topic_name = "/camera/camera_info";
				m->time_stamp = t;
				m->serialized_data = rosbag2_storage::make_serialized_data(image.data(), 300);
				writer.write(m);
			}
		}
		b.file = b.directory / (kind + (storage_id == "mcap" ? "_0.mcap" : "_0.db3"));
		return bags.emplace(kind, b).first->second;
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

	/// The sqlite3 command line tool fetching every blob of the bag in time order (writing
	/// its length only, so the output costs nothing); 0 when the tool is not installed.
	double sqlite3_tool_time(const fs::path& db)
	{
		if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
			return 0;
		// substr() of a blob is a blob: the tool reads every byte of every payload.
		const std::string command = "sqlite3 -readonly '" + db.string() +
			"' 'SELECT length(substr(data, 1)), topic_id FROM messages ORDER BY timestamp, id' >/dev/null";
		const auto start = std::chrono::steady_clock::now();
		if (std::system(command.c_str()) != 0)
			return 0;
		return seconds_since(start);
	}

	struct ReadResult
	{
		double seconds;
		size_t messages;
		size_t peak_rss;
	};

	ReadResult read_bag_once(const Bag& b)
	{
		ReadResult r{0, 0, 0};
		const auto start = std::chrono::steady_clock::now();
		rosbag2_cpp::readers::SequentialReader reader;
		reader.open({b.directory.string(), ""}, {"cdr", "cdr"});
		size_t bytes = 0;
		while (reader.has_next())
		{
			const auto m = reader.read_next();
			bytes += m->serialized_data->buffer_length;
			if (++r.messages % 16 == 0)
				r.peak_rss = std::max(r.peak_rss, current_rss());
		}
		r.seconds = seconds_since(start);
		benchmark::DoNotOptimize(bytes);
		return r;
	}

	void read_bag(benchmark::State& state, const std::string& kind)
	{
		const Bag& b = bag(kind);
		const auto file_size = fs::file_size(b.file);
		double file_time = 0, bag_time = 0, tool_time = 0;
		size_t peak_rss = 0;
		for (auto _ : state)
		{
			file_time += read_file_bytes(b.file);
			if (kind == "sqlite3")
				tool_time += sqlite3_tool_time(b.file);
			const ReadResult r = read_bag_once(b);
			bag_time += r.seconds;
			peak_rss = std::max(peak_rss, r.peak_rss);
			state.SetIterationTime(r.seconds);
			if (r.messages != 2 * message_count)
				state.SkipWithError("wrong message count");
		}
		struct rusage usage{};
		getrusage(RUSAGE_SELF, &usage);
		state.SetBytesProcessed(static_cast<int64_t>(file_size * state.iterations()));
		state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
		state.counters["speed_vs_file_read"] = file_time / bag_time;
		if (tool_time > 0)
			state.counters["vs_sqlite3_tool"] = tool_time / bag_time;
		state.counters["peak_rss_MB"] = static_cast<double>(peak_rss) / 1e6;
		state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
	}

	void open_for_times(benchmark::State& state, const std::string& kind)
	{
		const Bag& b = bag(kind);
		double open_time = 0, read_time = 0;
		for (auto _ : state)
		{
			// A file changed since its last check is checked again.
			if (kind == "sqlite3_lone_wal")
				fs::last_write_time(b.file, fs::file_time_type::clock::now());
			const auto start = std::chrono::steady_clock::now();
			rosbag2_cpp::readers::SequentialReader reader;
			reader.open({b.directory.string(), ""}, {"cdr", "cdr"});
			const auto times = reader.get_message_times();
			const double seconds = seconds_since(start);
			open_time += seconds;
			state.SetIterationTime(seconds);
			if (times.size() != 2 * message_count)
				state.SkipWithError("wrong message count");
			read_time += read_bag_once(b).seconds;
		}
		state.counters["open_cost_vs_read"] = open_time / read_time;
	}

	/// A recorder in rollback-journal mode (the journal in memory, as ROS 2's recorder has it)
	/// commits a small message every 5 ms into the 1 GB sqlite3 file while it is imported (its
	/// message times listed, then every message read): how long its commits take, the longest
	/// being the longest the import made it wait.
	void writer_beside_import(benchmark::State& state)
	{
		const fs::path file = work.path / "live.db3";
		fs::copy_file(bag("sqlite3").file, file, fs::copy_options::overwrite_existing);
		std::atomic<bool> stop{false};
		std::atomic<long> commits{0}, failed{0};
		std::atomic<int64_t> longest_us{0};
		std::thread writer([&] {
			sqlite3* db = nullptr;
			sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
			sqlite3_busy_timeout(db, 10000);
			sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
			sqlite3_stmt* insert = nullptr;
			sqlite3_prepare_v2(db, "INSERT INTO messages (topic_id, timestamp, data) VALUES (2, ?, zeroblob(300))", -1, &insert, nullptr);
			for (int64_t i = 0; !stop; ++i)
			{
				const auto start = std::chrono::steady_clock::now();
				sqlite3_bind_int64(insert, 1, 1'800'000'000'000'000'000 + i);
				if (sqlite3_step(insert) != SQLITE_DONE)
					++failed;
				sqlite3_reset(insert);
				const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
				longest_us = std::max<int64_t>(longest_us, us);
				++commits;
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
			sqlite3_finalize(insert);
			sqlite3_close(db);
		});
		size_t bytes = 0;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			rosbag2_cpp::readers::SequentialReader reader;
			reader.open({file.string(), ""}, {"cdr", "cdr"});
			const size_t listed = reader.get_message_times().size();
			size_t read = 0;
			while (reader.has_next())
			{
				bytes += reader.read_next()->serialized_data->buffer_length;
				++read;
			}
			state.SetIterationTime(seconds_since(start));
			if (read != listed || read < 2 * message_count)
				state.SkipWithError("the import read another count than it listed");
		}
		stop = true;
		writer.join();
		benchmark::DoNotOptimize(bytes);
		state.counters["commits"] = static_cast<double>(commits);
		state.counters["failed_commits"] = static_cast<double>(failed);
		state.counters["longest_commit_ms"] = static_cast<double>(longest_us) / 1e3;
		fs::remove(file);
	}

	void BM_WriterBesideSqlite3Import(benchmark::State& state)
	{
		writer_beside_import(state);
	}

	void BM_ReadUncompressedMcap(benchmark::State& state)
	{
		read_bag(state, "mcap");
	}
	void BM_ReadZstdMcap(benchmark::State& state)
	{
		read_bag(state, "mcap_zstd");
	}
	void BM_ReadSqlite3(benchmark::State& state)
	{
		read_bag(state, "sqlite3");
	}
	void BM_OpenForMessageTimesMcap(benchmark::State& state)
	{
		open_for_times(state, "mcap");
	}
	void BM_OpenForMessageTimesSqlite3(benchmark::State& state)
	{
		open_for_times(state, "sqlite3");
	}
	void BM_OpenForMessageTimesMcapNoSummary(benchmark::State& state)
	{
		open_for_times(state, "mcap_no_summary");
	}
	void BM_OpenLoneWriteAheadLogSqlite3(benchmark::State& state)
	{
		open_for_times(state, "sqlite3_lone_wal");
	}
}

BENCHMARK(BM_ReadUncompressedMcap)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ReadZstdMcap)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ReadSqlite3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_OpenForMessageTimesMcap)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_OpenForMessageTimesSqlite3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_OpenForMessageTimesMcapNoSummary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_OpenLoneWriteAheadLogSqlite3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_WriterBesideSqlite3Import)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

BENCHMARK_MAIN();
