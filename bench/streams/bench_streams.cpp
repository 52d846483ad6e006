// Throughput of 1920x1080 rgb8 images published best effort by another process (as a camera
// does), received by a bare subscription of our layer and by the topic image stream up to its
// data signal, in the same run. Every allocation of 1 MB or more in this process is counted,
// so "large_allocs_per_frame" shows how many image copies each path makes.
// Run from the release build: build/release/bin/bench_streams

#include "runtime/ROSManager.h"
#include "streams/ROSTopicImageStream.h"

#include <Tessaryn/Signals/SignalReceiver.h>

#include <benchmark/benchmark.h>

#include "EventCounter.h"
#include "LoopbackDds.h"
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace
{
	std::atomic<long> largeAllocations{0};
	constexpr std::size_t kLarge = 1 << 20;
	const char* kTopic = "/bench/camera";
}

void* operator new(std::size_t size)
{
	if (size >= kLarge)
		largeAllocations.fetch_add(1, std::memory_order_relaxed);
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace
{
	/// The camera process, killed when the benchmark is done with it.
	class Camera
	{
	public:
		Camera()
		{
			m_pid = fork();
			if (m_pid == 0)
			{
				prctl(PR_SET_PDEATHSIG, SIGKILL);
				execl("/proc/self/exe", "bench_streams", "camera", static_cast<char*>(nullptr));
				_exit(127);
			}
		}
		~Camera()
		{
			kill(m_pid, SIGKILL);
			waitpid(m_pid, nullptr, 0);
		}

	private:
		pid_t m_pid;
	};

	int camera()
	{
		rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
		auto node = std::make_shared<rclcpp::Node>("bench_camera");
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>(kTopic, rclcpp::QoS(10).best_effort());
		sensor_msgs::msg::Image image;
		image.header.frame_id = "camera";
		image.width = 1920;
		image.height = 1080;
		image.encoding = "rgb8";
		image.step = 1920 * 3;
		image.data.resize(static_cast<size_t>(image.step) * image.height);
		for (size_t i = 0; i < image.data.size(); ++i)
			image.data[i] = static_cast<uint8_t>(i);
		const char* periodText = std::getenv("BENCH_CAMERA_PERIOD_MS");
		const int period = periodText ? std::atoi(periodText) : 0;
		for (int32_t i = 0;; ++i)
		{
			image.header.stamp.sec = i;
			publisher->publish(image);
			// As fast as the camera process can publish, so the receiving side is what limits;
			// BENCH_CAMERA_PERIOD_MS sets a pause between frames (10: a 100 Hz camera).
			std::this_thread::sleep_for(std::chrono::milliseconds(period));
		}
	}

	using Frames = bench_support::EventCounter;

	void report(benchmark::State& state, long frames, long allocations)
	{
		state.SetItemsProcessed(frames);
		state.SetBytesProcessed(frames * 1920L * 1080L * 3L);
		state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
		state.counters["large_allocs_per_frame"] = frames > 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
	}

	void BM_FullHd_BareSubscription(benchmark::State& state)
	{
		Camera peer;
		auto node = std::make_shared<rclcpp::Node>("bench_bare_viewer");
		Frames frames;
		auto subscription = node->create_subscription<sensor_msgs::msg::Image>(kTopic, rclcpp::QoS(10).best_effort(),
			[&](const sensor_msgs::msg::Image& image) {
				benchmark::DoNotOptimize(image.data.data());
				frames.increment();
			});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		std::atomic_bool spinning{true};
		std::thread spinner([&] {
			while (spinning)
				executor.spin_once(10ms);
		});
		if (!frames.waitBeyond(2, 30s))
		{
			spinning = false;
			spinner.join();
			state.SkipWithError("camera not reachable");
			return;
		}
		const long startFrames = frames.current();
		const long startAllocations = largeAllocations.load();
		for (auto _ : state)
			frames.waitBeyond(frames.current(), 2s);
		report(state, frames.current() - startFrames, largeAllocations.load() - startAllocations);
		spinning = false;
		spinner.join();
	}

	void BM_FullHd_TopicImageStream(benchmark::State& state)
	{
		Camera peer;
		Tessaryn::ROS::ROSTopicImageStream stream("ROS Topic Image Stream", kTopic);
		Frames frames;
		Tessaryn::SignalReceiver receiver;
		stream.dataSignal.connect(&receiver, [&](std::shared_ptr<const Tessaryn::StreamData> data) {
			benchmark::DoNotOptimize(data.get());
			frames.increment();
		});
		if (!stream.startAsync().get() || !frames.waitBeyond(2, 30s))
		{
			state.SkipWithError("camera not reachable");
			return;
		}
		const long startFrames = frames.current();
		const long startAllocations = largeAllocations.load();
		for (auto _ : state)
			frames.waitBeyond(frames.current(), 2s);
		report(state, frames.current() - startFrames, largeAllocations.load() - startAllocations);
		stream.stopAsync().get();
	}

	BENCHMARK(BM_FullHd_BareSubscription)->Iterations(300)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_FullHd_TopicImageStream)->Iterations(300)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
	// Nothing leaves this machine: loopback profile and a domain of its own, unless the caller
	// chose otherwise.
	bench_support::keepDdsOnThisMachine(TESSARYN_LOOPBACK_PROFILE);
	if (argc > 1 && std::string(argv[1]) == "camera")
		return camera();
	// ROS as the plug-in brings it up (spin thread included), for both measurements alike.
	Tessaryn::ROS::TessarynROSManager::instance();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
