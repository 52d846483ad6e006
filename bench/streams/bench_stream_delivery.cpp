// Frames a 15 Hz camera in another process sends and frames the topic image stream delivers,
// for 640x480 and 1920x1080 rgb8, with no Fast-DDS profile file: as a user first tries it.
// Cameras: our own (this layer, reliable keep-last 5 as tessaryn-demo-camera, Fast-DDS's
// built-in transports) and an independent CycloneDDS one (keep-last 10, UDP), each reliable
// and best effort; the stream is started after the camera is on the graph, or before the
// camera exists. In every run a CycloneDDS reader of the same camera counts what it gets, as
// the reference. One iteration is one camera run of 90 frames (6 s); each run prints a line.
//
// Run from the release build, inside a network namespace of your own where only `lo` exists:
//   ip netns add cams; ip netns exec cams ip link set lo up
//   ip netns exec cams build/release/bin/bench_stream_delivery
// There the built-in transports (shared memory, UDP with multicast discovery) stay inside the
// namespace. Anywhere else the program keeps DDS on loopback (ROS_LOCALHOST_ONLY=1: UDP only)
// and says so. FASTRTPS_DEFAULT_PROFILES_FILE and CYCLONEDDS_URI set by the caller are kept.

#include "runtime/ROSManager.h"
#include "streams/ROSTopicImageStream.h"

#include <Tessaryn/Signals/SignalReceiver.h>

#include <benchmark/benchmark.h>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cyclone_peer/process.hpp"

using namespace std::chrono_literals;

namespace
{
	constexpr int kFrames = 90;
	constexpr int kRate = 15;
	constexpr auto kPeriod = std::chrono::microseconds(1000000 / kRate);
	// The camera starts sending once the stream and the reference reader have matched it.
	constexpr int kReaders = 2;

	enum CameraKind
	{
		Ours = 0,
		Cyclone = 1
	};
	enum Order
	{
		CameraFirst = 0,
		StreamFirst = 1
	};

	/// Our camera: waits for its readers, sends kFrames frames at 15 Hz, stays a moment so that
	/// reliable delivery can finish, and ends.
	int ourCamera(const std::string& topic, uint32_t width, uint32_t height, bool reliable)
	{
		rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
		auto node = std::make_shared<rclcpp::Node>("bench_delivery_camera");
		rclcpp::QoS qos(5);
		if (!reliable)
			qos.best_effort();
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>(topic, qos);
		const auto deadline = std::chrono::steady_clock::now() + 30s;
		while (publisher->get_subscription_count() < kReaders && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(10ms);
		// The readers may match us a moment after we matched them.
		std::this_thread::sleep_for(1s);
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

	/// A child process: this program in camera mode, or the CycloneDDS peer. Killed if the
	/// benchmark is done with it first.
	class Child
	{
	public:
		explicit Child(std::vector<std::string> args)
		{
			m_pid = fork();
			if (m_pid == 0)
			{
				prctl(PR_SET_PDEATHSIG, SIGKILL);
				std::vector<char*> argv;
				for (auto& arg : args)
					argv.push_back(arg.data());
				argv.push_back(nullptr);
				execv(argv[0], argv.data());
				_exit(127);
			}
		}
		~Child()
		{
			if (m_pid > 0)
			{
				kill(m_pid, SIGKILL);
				waitpid(m_pid, nullptr, 0);
			}
		}
		/// Waits until the child has ended (at most `timeout`); true when it did.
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

	std::unique_ptr<Child> startCamera(CameraKind kind, const std::string& topic, uint32_t width, uint32_t height,
		bool reliable)
	{
		if (kind == Ours)
			return std::make_unique<Child>(std::vector<std::string>{"/proc/self/exe", "camera", topic,
				std::to_string(width), std::to_string(height), reliable ? "reliable" : "best_effort"});
		std::vector<std::string> args{cyclonePeer::peerProgram(), "--node", "cyclone_camera"};
		if (!reliable)
			args.push_back("--best-effort");
		for (const auto& arg : {std::string("camera"), topic, std::to_string(width), std::to_string(height),
				 std::to_string(kFrames), std::to_string(kRate), std::to_string(kReaders)})
			args.push_back(arg);
		return std::make_unique<Child>(args);
	}

	/// The reference: a CycloneDDS reader of the camera, best effort for a best-effort camera.
	std::unique_ptr<cyclonePeer::PeerProcess> startReferenceReader(const std::string& topic, bool reliable)
	{
		std::vector<std::string> args{"--node", "cyclone_reference"};
		if (!reliable)
			args.push_back("--best-effort");
		for (const auto& arg : {std::string("sub"), topic, std::string("sensor_msgs/msg/Image"),
				 std::to_string(kFrames), std::string("120")})
			args.push_back(arg);
		return std::make_unique<cyclonePeer::PeerProcess>(args);
	}

	bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout)
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() >= end)
				return false;
			std::this_thread::sleep_for(10ms);
		}
		return true;
	}

	/// The reliability the stream's subscription ended up with, as the graph shows it.
	const char* streamReliability(rclcpp::Node& node, const std::string& topic)
	{
		for (const auto& info : node.get_subscriptions_info_by_topic(topic))
			if (info.node_name().rfind("TessarynROSListener_", 0) == 0)
				return info.qos_profile().reliability() == rclcpp::ReliabilityPolicy::Reliable ? "reliable"
																								 : "best effort";
		return "none";
	}

	void BM_CameraToImageStream(benchmark::State& state)
	{
		const auto kind = static_cast<CameraKind>(state.range(0));
		const bool reliable = state.range(1) != 0;
		const auto order = static_cast<Order>(state.range(2));
		const auto width = static_cast<uint32_t>(state.range(3));
		const auto height = static_cast<uint32_t>(state.range(4));
		static int run = 0;
		long sent = 0;
		long received = 0;
		long referenceReceived = 0;
		int iteration = 0;
		auto node = Tessaryn::ROS::TessarynROSManager::instance()->mainNode();
		for (auto _ : state)
		{
			const std::string topic = "/bench/delivery_" + std::to_string(getpid()) + "_" + std::to_string(run++);
			auto reference = startReferenceReader(topic, reliable);
			std::unique_ptr<Child> camera;
			Tessaryn::ROS::ROSTopicImageStream stream("ROS Topic Image Stream", topic);
			std::atomic<long> frames{0};
			Tessaryn::SignalReceiver receiver;
			stream.dataSignal.connect(&receiver, [&](std::shared_ptr<const Tessaryn::StreamData> data) {
				benchmark::DoNotOptimize(data.get());
				++frames;
			});
			bool ok = true;
			if (order == CameraFirst)
			{
				// As a user starts the stream on a running camera.
				camera = startCamera(kind, topic, width, height, reliable);
				ok = waitFor([&] { return !node->get_publishers_info_by_topic(topic).empty(); }, 30s) &&
					stream.startAsync().get();
			}
			else
			{
				ok = stream.startAsync().get();
				camera = startCamera(kind, topic, width, height, reliable);
			}
			// A reliable camera has had its frames acknowledged when it ends; a best-effort
			// one's last frames may still be on their way, so wait until the counts settle.
			if (!ok || !camera->waitForEnd(90s))
			{
				state.SkipWithError("camera run did not complete");
				return;
			}
			long seen = -1;
			while (seen != frames.load() + static_cast<long>(reference->lines().size()))
			{
				seen = frames.load() + static_cast<long>(reference->lines().size());
				std::this_thread::sleep_for(1s);
			}
			const char* subscription = streamReliability(*node, topic);
			stream.stopAsync().get();
			const long referenceFrames = static_cast<long>(reference->lines().size());
			sent += kFrames;
			received += frames.load();
			referenceReceived += referenceFrames;
			std::fprintf(stderr, "%s camera, %s, %ux%u, stream started %s the camera, run %d: stream %ld of %d (%s), "
				"CycloneDDS reader %ld of %d\n",
				kind == Ours ? "our" : "CycloneDDS", reliable ? "reliable" : "best effort", width, height,
				order == CameraFirst ? "after" : "before", ++iteration, frames.load(), kFrames, subscription,
				referenceFrames, kFrames);
		}
		state.counters["frames_sent"] = static_cast<double>(sent);
		state.counters["frames_received"] = static_cast<double>(received);
		state.counters["received_share"] = sent > 0 ? static_cast<double>(received) / static_cast<double>(sent) : 0.0;
		state.counters["reference_share"] =
			sent > 0 ? static_cast<double>(referenceReceived) / static_cast<double>(sent) : 0.0;
	}

	void cameraRows(benchmark::internal::Benchmark* b)
	{
		b->ArgNames({"cyclone", "reliable", "stream_first", "width", "height"});
		for (int kind : {Ours, Cyclone})
			for (int reliable : {1, 0})
				for (int order : {CameraFirst, StreamFirst})
					for (auto size : {std::pair{640, 480}, std::pair{1920, 1080}})
						b->Args({kind, reliable, order, size.first, size.second});
	}

	BENCHMARK(BM_CameraToImageStream)->Apply(cameraRows)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

	/// True when every network interface that is up is a loopback one (a namespace of its own).
	bool onlyLoopback()
	{
		ifaddrs* list = nullptr;
		if (getifaddrs(&list) != 0)
			return false;
		bool only = true;
		for (ifaddrs* a = list; a; a = a->ifa_next)
			if ((a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK))
				only = false;
		freeifaddrs(list);
		return only;
	}
}

int main(int argc, char** argv)
{
	if (argc == 6 && std::string(argv[1]) == "camera")
		return ourCamera(argv[2], static_cast<uint32_t>(std::stoul(argv[3])),
			static_cast<uint32_t>(std::stoul(argv[4])), std::string(argv[5]) == "reliable");
	// Nothing leaves this machine, and no profile file unless the caller gave one.
	setenv("ROS_DOMAIN_ID", std::to_string(150 + getpid() % 60).c_str(), 0);
	setenv("CYCLONEDDS_URI", "file://" TESSARYN_CYCLONE_LOOPBACK_CONFIG, 0);
	if (!std::getenv("FASTRTPS_DEFAULT_PROFILES_FILE") && !onlyLoopback())
	{
		std::fprintf(stderr, "Interfaces other than loopback are up: DDS kept on loopback with ROS_LOCALHOST_ONLY=1 "
							 "(UDP only). Run in a network namespace with only lo to measure the built-in "
							 "transports.\n");
		setenv("ROS_LOCALHOST_ONLY", "1", 1);
	}
	// ROS as the plug-in brings it up (spin thread included).
	Tessaryn::ROS::TessarynROSManager::instance();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
