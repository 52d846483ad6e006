// Peak resident memory of `tessaryn-host stream 'ROS Image Stream' ... --frames N` with and
// without `--save ROS.ROSBag`, for recordings of 100 to 600 VGA rgb8 frames (0.9 MB each) from
// a camera in another process. A recording that keeps its frames until the end grows by a
// frame per frame; one written as it arrives stays flat.
//
// The stalled-disk rows hold the .db3's write lock for 4 s once the first frame is in (as
// another program can; a slow disk stalls the same way): 240 frames (220 MB) arrive meanwhile.
// The recording's buffer takes them up to its size (--save-buffer, default 256 MiB), drops the
// rest, and memory stays within the buffer.
//
//   bench_recording_memory                      the benchmarks
//   bench_recording_memory camera TOPIC         the camera (started by the benchmarks)

#include "BenchWorkDir.h"
#include "LoopbackDds.h"

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
	const char* const kTopic = "/bench_recording/image_raw";
	// This program, started again as the camera.
	std::string g_self;

	/// A 640x480 rgb8 camera at 60 Hz, reliable, until it is ended.
	int camera(const std::string& topic)
	{
		rclcpp::init(0, nullptr);
		auto node = std::make_shared<rclcpp::Node>("bench_recording_camera");
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>(topic, rclcpp::QoS(10).reliable());
		sensor_msgs::msg::Image image;
		image.width = 640;
		image.height = 480;
		image.encoding = "rgb8";
		image.step = 640 * 3;
		image.data.resize(640 * 480 * 3);
		for (size_t k = 0; k < image.data.size(); ++k)
			image.data[k] = static_cast<uint8_t>(k % 251);
		for (int i = 0; rclcpp::ok(); ++i)
		{
			const auto now = std::chrono::system_clock::now().time_since_epoch();
			image.header.stamp.sec = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
			image.header.stamp.nanosec = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000);
			image.data[0] = static_cast<uint8_t>(i);
			publisher->publish(image);
			std::this_thread::sleep_for(std::chrono::milliseconds(16));
		}
		return 0;
	}

	/// Starts `argv`, its standard output going to `output` with its errors (nothing when empty).
	pid_t spawn(const std::vector<std::string>& argv, const std::string& output = {})
	{
		std::vector<char*> args;
		for (const auto& a : argv)
			args.push_back(const_cast<char*>(a.c_str()));
		args.push_back(nullptr);
		const pid_t pid = fork();
		if (pid == 0)
		{
			freopen(output.empty() ? "/dev/null" : output.c_str(), "w", stdout);
			if (!output.empty())
				dup2(fileno(stdout), fileno(stderr));
			execv(args[0], args.data());
			_exit(127);
		}
		return pid;
	}

	/// Holds the write lock of the recording's storage file for `stall` once its first message
	/// is in; false when there was none within a minute.
	bool stallOnceWriting(const std::filesystem::path& file, std::chrono::seconds stall)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		sqlite3* db = nullptr;
		bool locked = false;
		while (!locked && std::chrono::steady_clock::now() < end)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			std::error_code ec;
			if (!db && (!std::filesystem::exists(file, ec) || sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK))
			{
				sqlite3_close(db);
				db = nullptr;
				continue;
			}
			sqlite3_busy_timeout(db, 10000);
			sqlite3_stmt* count = nullptr;
			bool any = false;
			if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM messages", -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW)
				any = sqlite3_column_int64(count, 0) > 0;
			sqlite3_finalize(count);
			locked = any && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
		}
		if (locked)
		{
			std::this_thread::sleep_for(stall);
			sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
		}
		sqlite3_close(db);
		return locked;
	}

	/// Runs the host to record `frames` frames, with or without saving them; its peak resident
	/// memory in MB, or a negative number when it failed.
	double hostPeakMb(long frames, bool save, const std::string& bag)
	{
		std::vector<std::string> argv{TESSARYN_HOST_PROGRAM, "stream", "ROS Image Stream", std::string("topicName=") + kTopic, "--frames",
			std::to_string(frames), "--seconds", "300"};
		if (save)
			argv.insert(argv.end(), {"--save", "ROS.ROSBag", bag});
		const pid_t pid = spawn(argv);
		int status = 0;
		rusage usage{};
		wait4(pid, &status, 0, &usage);
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			return -1;
		return static_cast<double>(usage.ru_maxrss) / 1024.0;
	}

	void BM_RecordingPeakMemory(benchmark::State& state)
	{
		const long frames = state.range(0);
		const bool save = state.range(1) != 0;
		bench_support::BenchWorkDir work("bench_recording_");
		const pid_t cameraPid = spawn({g_self, "camera", kTopic});
		double peak = 0;
		int run = 0;
		for (auto _ : state)
		{
			const double mb = hostPeakMb(frames, save, (work.path / ("recording" + std::to_string(run++) + ".db3")).string());
			if (mb < 0)
			{
				state.SkipWithError("the host's recording failed");
				break;
			}
			peak = std::max(peak, mb);
		}
		kill(cameraPid, SIGINT);
		waitpid(cameraPid, nullptr, 0);
		state.counters["frames"] = static_cast<double>(frames);
		state.counters["peak_rss_MB"] = peak;
		state.SetLabel(save ? "--save ROS.ROSBag" : "no --save");
	}
	BENCHMARK(BM_RecordingPeakMemory)
		->ArgsProduct({{100, 300, 600}, {0, 1}})
		->ArgNames({"frames", "save"})
		->Iterations(1)
		->Unit(benchmark::kSecond)
		->UseRealTime();

	/// 600 frames recorded while the disk stalls for 4 s, with a buffer of `buffer_MiB` (0:
	/// the default): peak memory, and how many frames the buffer could not take.
	void BM_RecordingPeakMemoryStalledDisk(benchmark::State& state)
	{
		const long frames = 600;
		const long bufferMib = state.range(0);
		bench_support::BenchWorkDir work("bench_recording_stall_");
		const pid_t cameraPid = spawn({g_self, "camera", kTopic});
		double peak = 0, dropped = 0;
		int run = 0;
		for (auto _ : state)
		{
			const std::string name = "stalled" + std::to_string(run++) + ".db3";
			const std::filesystem::path bag = work.path / name;
			const std::string output = (work.path / (name + ".out")).string();
			std::vector<std::string> argv{TESSARYN_HOST_PROGRAM, "stream", "ROS Image Stream", std::string("topicName=") + kTopic, "--frames",
				std::to_string(frames), "--seconds", "300", "--save", "ROS.ROSBag", bag.string()};
			if (bufferMib > 0)
				argv.insert(argv.end(), {"--save-buffer", std::to_string(bufferMib)});
			const pid_t pid = spawn(argv, output);
			const bool stalled = stallOnceWriting(bag / (name + "_0.db3"), std::chrono::seconds(4));
			int status = 0;
			rusage usage{};
			wait4(pid, &status, 0, &usage);
			// A recording that dropped frames ends with 6; the summary counts them on the topic's
			// line (a line before it names them).
			std::stringstream text;
			text << std::ifstream(output).rdbuf();
			std::smatch m;
			const std::string said = text.str();
			const long lost = std::regex_search(said, m, std::regex("received, (\\d+) dropped while the buffer was full")) ? std::stol(m[1]) : 0;
			if (!stalled || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !(WEXITSTATUS(status) == 6 && lost > 0)))
			{
				state.SkipWithError("the host's recording failed");
				break;
			}
			peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);
			dropped = std::max(dropped, static_cast<double>(lost));
		}
		kill(cameraPid, SIGINT);
		waitpid(cameraPid, nullptr, 0);
		state.counters["frames"] = static_cast<double>(frames);
		state.counters["peak_rss_MB"] = peak;
		state.counters["dropped"] = dropped;
		state.SetLabel(bufferMib > 0 ? "--save-buffer " + std::to_string(bufferMib) : "default buffer (256 MiB)");
	}
	BENCHMARK(BM_RecordingPeakMemoryStalledDisk)->Arg(0)->Arg(64)->ArgName("buffer_MiB")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

int main(int argc, char** argv)
{
	bench_support::keepDdsOnThisMachine(TESSARYN_LOOPBACK_PROFILE);
	g_self = "/proc/self/exe";
	if (argc == 3 && std::string(argv[1]) == "camera")
		return camera(argv[2]);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
