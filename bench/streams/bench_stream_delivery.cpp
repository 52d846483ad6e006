// Frames a camera sends at 15 Hz and frames the topic image stream delivers, for 640x480 and
// 1920x1080 rgb8 from a reliable and from a best-effort publisher in another process, with
// Fast-DDS's default socket buffers (loopback only). The stream chooses its subscription's
// reliability from the publisher it finds at start. One iteration is one camera run of 90
// frames (6 s); "received_share" is frames received / frames sent.
// Run from the release build: build/release/bin/bench_stream_delivery
// (FASTRTPS_DEFAULT_PROFILES_FILE set by the caller replaces the default-buffers profile.)

#include "runtime/ROSManager.h"
#include "streams/ROSTopicImageStream.h"

#include <Tessaryn/Signals/SignalReceiver.h>

#include <benchmark/benchmark.h>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "LoopbackDds.h"

using namespace std::chrono_literals;

namespace
{
	constexpr int kFrames = 90;
	constexpr auto kPeriod = std::chrono::microseconds(1000000 / 15);

	/// The camera: waits for a subscriber, sends kFrames frames at 15 Hz, stays a moment so
	/// that reliable delivery can finish, and ends.
	int camera(const std::string& topic, uint32_t width, uint32_t height, bool reliable)
	{
		rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
		auto node = std::make_shared<rclcpp::Node>("bench_delivery_camera");
		rclcpp::QoS qos(10);
		if (!reliable)
			qos.best_effort();
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>(topic, qos);
		const auto deadline = std::chrono::steady_clock::now() + 30s;
		while (publisher->get_subscription_count() == 0 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(10ms);
		sensor_msgs::msg::Image image;
		image.header.frame_id = "camera";
		image.width = width;
		image.height = height;
		image.encoding = "rgb8";
		image.step = width * 3;
		image.data.resize(static_cast<size_t>(image.step) * height);
		for (size_t i = 0; i < image.data.size(); ++i)
			image.data[i] = static_cast<uint8_t>(i);
		auto next = std::chrono::steady_clock::now();
		for (int32_t i = 0; i < kFrames; ++i)
		{
			image.header.stamp.sec = i;
			publisher->publish(image);
			next += kPeriod;
			std::this_thread::sleep_until(next);
		}
		std::this_thread::sleep_for(3s);
		rclcpp::shutdown();
		return 0;
	}

	/// The camera process; killed if the benchmark is done with it first.
	class Camera
	{
	public:
		Camera(const std::string& topic, uint32_t width, uint32_t height, bool reliable)
		{
			m_pid = fork();
			if (m_pid == 0)
			{
				prctl(PR_SET_PDEATHSIG, SIGKILL);
				execl("/proc/self/exe", "bench_stream_delivery", "camera", topic.c_str(), std::to_string(width).c_str(),
					std::to_string(height).c_str(), reliable ? "reliable" : "best_effort", static_cast<char*>(nullptr));
				_exit(127);
			}
		}
		~Camera()
		{
			if (m_pid > 0)
			{
				kill(m_pid, SIGKILL);
				waitpid(m_pid, nullptr, 0);
			}
		}
		/// Waits until the camera has ended (at most `timeout`); true when it did.
		bool waitForEnd(std::chrono::seconds timeout)
		{
			const auto end = std::chrono::steady_clock::now() + timeout;
			while (std::chrono::steady_clock::now() < end)
			{
				if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
				{
					m_pid = -1;
					return true;
				}
				std::this_thread::sleep_for(20ms);
			}
			return false;
		}

	private:
		pid_t m_pid = -1;
	};

	void BM_CameraToImageStream(benchmark::State& state)
	{
		const auto width = static_cast<uint32_t>(state.range(0));
		const auto height = static_cast<uint32_t>(state.range(1));
		const bool reliable = state.range(2) != 0;
		static int run = 0;
		long sent = 0;
		long received = 0;
		for (auto _ : state)
		{
			const std::string topic = "/bench/delivery_" + std::to_string(run++);
			Camera camera(topic, width, height, reliable);
			// The stream starts once the camera is on the graph, as a user starts it on a
			// running camera: its subscription follows what the publisher offers.
			auto node = Tessaryn::ROS::TessarynROSManager::instance()->mainNode();
			const auto deadline = std::chrono::steady_clock::now() + 30s;
			while (node->get_publishers_info_by_topic(topic).empty() && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(10ms);
			Tessaryn::ROS::ROSTopicImageStream stream("ROS Topic Image Stream", topic);
			std::atomic<long> frames{0};
			Tessaryn::SignalReceiver receiver;
			stream.dataSignal.connect(&receiver, [&](std::shared_ptr<const Tessaryn::StreamData> data) {
				benchmark::DoNotOptimize(data.get());
				++frames;
			});
			if (!stream.startAsync().get() || !camera.waitForEnd(60s))
			{
				state.SkipWithError("camera run did not complete");
				return;
			}
			stream.stopAsync().get();
			sent += kFrames;
			received += frames.load();
		}
		state.counters["frames_sent"] = static_cast<double>(sent);
		state.counters["frames_received"] = static_cast<double>(received);
		state.counters["received_share"] = sent > 0 ? static_cast<double>(received) / static_cast<double>(sent) : 0.0;
	}

	BENCHMARK(BM_CameraToImageStream)
		->ArgNames({"width", "height", "reliable"})
		->Args({640, 480, 1})
		->Args({640, 480, 0})
		->Args({1920, 1080, 1})
		->Args({1920, 1080, 0})
		->Iterations(3)
		->UseRealTime()
		->Unit(benchmark::kSecond);
}

int main(int argc, char** argv)
{
	// Nothing leaves this machine: loopback, default socket buffers and a domain of its own,
	// unless the caller chose otherwise.
	bench_support::keepDdsOnThisMachine(TESSARYN_DEFAULT_BUFFERS_PROFILE);
	if (argc == 6 && std::string(argv[1]) == "camera")
		return camera(argv[2], static_cast<uint32_t>(std::stoul(argv[3])), static_cast<uint32_t>(std::stoul(argv[4])),
			std::string(argv[5]) == "reliable");
	// ROS as the plug-in brings it up (spin thread included).
	Tessaryn::ROS::TessarynROSManager::instance();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
