// Frames a 15 Hz camera in another process sends and frames the topic image stream delivers,
// for 640x480 and 1920x1080 rgb8, with no Fast-DDS profile file: as a user first tries it.
// Cameras: our own (this layer, reliable keep-last 5 as tessaryn-demo-camera, Fast-DDS's
// built-in transports) and an independent CycloneDDS one (keep-last 10, UDP), each reliable
// and best effort; the stream is started after the camera is on the graph, or before the
// camera exists. In every run a CycloneDDS reader of the same camera counts what it gets, as
// the reference. One iteration is one camera run of 90 frames (6 s); each run prints a line.
//
// The loaded row: every core kept busy, a reliable full-HD CycloneDDS camera already sending
// when the stream starts, and two references joining with the stream: a plain Fast-DDS reader
// of the stream's QoS (no code of ours) and a CycloneDDS reader. Each run prints the frames
// each got, missed after its first and got late (after a later one), the stream's
// malformed-sample lines, the plain reader's empty samples, and the kernel's UDP receive errors (RcvbufErrors, InErrors) of the run.
//
// Run from the release build, inside a network namespace of your own where only `lo` exists:
//   ip netns add cams; ip netns exec cams ip link set lo up
//   ip netns exec cams build/release/bin/bench_stream_delivery
// There the built-in transports (shared memory, UDP with multicast discovery) stay inside the
// namespace, and the UDP errors counted are those of the benchmark alone. Anywhere else the
// program keeps DDS on loopback (ROS_LOCALHOST_ONLY=1: UDP only) and says so.
// FASTRTPS_DEFAULT_PROFILES_FILE and CYCLONEDDS_URI set by the caller are kept. Full HD needs
// net.core.rmem_max of at least 4194304.

#include "runtime/ROSManager.h"
#include "streams/ROSTopicImageStream.h"

#include <Tessaryn/Signals/SignalReceiver.h>

#include <benchmark/benchmark.h>
#include <rclcpp/rclcpp.hpp>
#include <rcutils/logging.h>
#include <sensor_msgs/msg/image.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cyclone_peer/process.hpp"
#include "plain_fastdds_reader.hpp"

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
				if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
				{
					m_pid = -1;
					return true;
				}
				std::this_thread::sleep_for(20ms);
			}
			return false;
		}

		/// How it ended, once `waitForEnd` saw it end: "exit N" or the signal that ended it.
		std::string howItEnded() const
		{
			if (WIFSIGNALED(m_status))
				return std::string("killed by ") + strsignal(WTERMSIG(m_status));
			return "exit " + std::to_string(WEXITSTATUS(m_status));
		}

	private:
		pid_t m_pid = -1;
		int m_status = 0;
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

	/// Busy threads on every core for as long as it lives: a machine loaded by others.
	class CpuHog
	{
	public:
		CpuHog()
		{
			for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
				m_threads.emplace_back([this] {
					while (!m_stop.load(std::memory_order_relaxed))
						benchmark::DoNotOptimize(m_spins++);
				});
		}
		~CpuHog()
		{
			m_stop = true;
			for (auto& thread : m_threads)
				thread.join();
		}
		size_t threads() const { return m_threads.size(); }

	private:
		std::atomic<bool> m_stop{false};
		std::atomic<unsigned long> m_spins{0};
		std::vector<std::thread> m_threads;
	};

	/// The kernel's UDP receive errors so far, in this network namespace: datagrams dropped
	/// because a socket's buffer was full (RcvbufErrors), and all receive errors (InErrors).
	struct UdpErrors
	{
		long rcvbuf = 0;
		long in = 0;
	};
	UdpErrors udpErrors()
	{
		UdpErrors errors;
		FILE* snmp = std::fopen("/proc/net/snmp", "r");
		if (!snmp)
			return errors;
		char names[512];
		char values[512];
		while (std::fgets(names, sizeof names, snmp) && std::fgets(values, sizeof values, snmp))
		{
			if (std::strncmp(names, "Udp:", 4) != 0)
				continue;
			// "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors ..."
			long v[5] = {};
			if (std::sscanf(values, "Udp: %ld %ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5)
				errors = {v[4], v[2]};
			break;
		}
		std::fclose(snmp);
		return errors;
	}

	std::string loadAverage()
	{
		char text[64] = "?";
		if (FILE* file = std::fopen("/proc/loadavg", "r"))
		{
			if (!std::fgets(text, sizeof text, file))
				text[0] = 0;
			std::fclose(file);
		}
		std::string load(text);
		// The 1, 5 and 15 minute averages.
		for (int field = 0, i = 0; i < static_cast<int>(load.size()); ++i)
			if (load[size_t(i)] == ' ' && ++field == 3)
				return load.substr(0, size_t(i));
		return load;
	}

	/// Lines of our layer saying it dropped a malformed sample; every line still reaches stderr.
	std::atomic<long> g_malformedLines{0};
	void countMalformedLines(const char* name, int, long long, const char* message)
	{
		if (std::strncmp(message, "Dropped a malformed", 19) == 0)
			++g_malformedLines;
		std::fprintf(stderr, "[%s]: %s\n", name, message);
	}

	/// A reliable full-HD CycloneDDS camera that has been publishing for a while when the stream
	/// starts, with every core kept busy. Next to the stream, in the same run and joining at the
	/// same moment, the references: a plain Fast-DDS reader of the stream's QoS (no code of
	/// ours) and a CycloneDDS reader. Each reader's frames are counted from the first it got:
	/// what a late reader misses before that is not a loss. Also counted: samples handed over
	/// with nothing in them, and the kernel's UDP receive errors during the run.
	void BM_LoadedRunningCameraToImageStream(benchmark::State& state)
	{
		constexpr long kRunningFrames = 240;
		static int run = 0;
		auto node = Tessaryn::ROS::TessarynROSManager::instance()->mainNode();
		benchDelivery::ReaderFigures total[3];
		long rcvbufErrors = 0;
		long plainEndedEarly = 0;
		int iteration = 0;
		rcutils_logging_set_output_handler(countMalformedLines);
		for (auto _ : state)
		{
			const std::string topic = "/bench/running_" + std::to_string(getpid()) + "_" + std::to_string(run++);
			const std::string plainResult = "/tmp/bench_delivery_plain_" + std::to_string(getpid());
			CpuHog hog;
			const UdpErrors before = udpErrors();
			const long malformedBefore = g_malformedLines.load();
			Child camera({cyclonePeer::peerProgram(), "--node", "cyclone_camera", "camera", topic, "1920", "1080",
				std::to_string(kRunningFrames), std::to_string(kRate), "0"});
			// Sending once it is on the graph and a second has passed.
			if (!waitFor([&] { return !node->get_publishers_info_by_topic(topic).empty(); }, 30s))
			{
				state.SkipWithError("the camera never showed");
				return;
			}
			std::this_thread::sleep_for(2s);
			const std::string readFor = std::to_string(kRunningFrames * 1000 / kRate / 1000 + 4);
			cyclonePeer::PeerProcess cycloneReader({"--node", "cyclone_reference", "sub", topic,
				"sensor_msgs/msg/Image", std::to_string(kRunningFrames), readFor});
			Child plainReader({"/proc/self/exe", "fastdds-reader", topic, std::to_string(kRunningFrames - 1), readFor,
				plainResult});
			Tessaryn::ROS::ROSTopicImageStream stream("ROS Topic Image Stream", topic);
			std::mutex mutex;
			std::vector<long> streamFrames;
			Tessaryn::SignalReceiver receiver;
			stream.dataSignal.connect(&receiver, [&](std::shared_ptr<const Tessaryn::StreamData> data) {
				std::lock_guard<std::mutex> lock(mutex);
				streamFrames.push_back(static_cast<long>(data->timestampDevice() / 1000));
			});
			if (!stream.startAsync().get() || !camera.waitForEnd(90s) || !plainReader.waitForEnd(60s) ||
				cycloneReader.wait(60s) < 0)
			{
				state.SkipWithError("camera run did not complete");
				return;
			}
			stream.stopAsync().get();
			const UdpErrors after = udpErrors();
			benchDelivery::ReaderFigures figures[3];
			{
				std::lock_guard<std::mutex> lock(mutex);
				figures[0] = benchDelivery::figuresOf(streamFrames);
			}
			// Fast-DDS 2.9.1 as Debian builds it (assertions on) may abort the plain reader under
			// this load; it then leaves no figures.
			std::string plain = "ended without figures (" + plainReader.howItEnded() + ")";
			if (FILE* file = std::fopen(plainResult.c_str(), "r"))
			{
				if (std::fscanf(file, "%ld %ld %ld %ld", &figures[1].frames, &figures[1].missing, &figures[1].late,
						&figures[1].empty) == 4)
					plain = std::to_string(figures[1].frames) + ", " + std::to_string(figures[1].missing) +
						" missing, " + std::to_string(figures[1].late) + " late, " + std::to_string(figures[1].empty) +
						" empty";
				else
					figures[1] = {};
				std::fclose(file);
				std::remove(plainResult.c_str());
			}
			else
				++plainEndedEarly;
			// The peer prints the first data bytes; byte 0 of frame i is i % 251.
			std::vector<long> cycloneFrames;
			for (const auto& line : cycloneReader.lines())
			{
				char hex[17] = {};
				if (std::sscanf(line.c_str(), "%*u %*u %*s %*u %*u %16s", hex) == 1)
					cycloneFrames.push_back(std::strtol(std::string(hex, 2).c_str(), nullptr, 16));
			}
			figures[2] = benchDelivery::figuresOf(cycloneFrames);
			for (int i = 0; i < 3; ++i)
			{
				total[i].frames += figures[i].frames;
				total[i].missing += figures[i].missing;
				total[i].late += figures[i].late;
				total[i].empty += figures[i].empty;
			}
			rcvbufErrors += after.rcvbuf - before.rcvbuf;
			std::fprintf(stderr, "loaded (%zu busy threads, load average %s), running CycloneDDS camera, reliable, "
				"1920x1080, run %d: stream %ld frames, %ld missing after its first, %ld late, %ld malformed-sample "
				"lines; plain Fast-DDS reader %s; CycloneDDS reader %ld, %ld missing, %ld late; UDP RcvbufErrors %ld, "
				"InErrors %ld\n",
				hog.threads(), loadAverage().c_str(), ++iteration, figures[0].frames, figures[0].missing,
				figures[0].late, g_malformedLines.load() - malformedBefore, plain.c_str(), figures[2].frames,
				figures[2].missing, figures[2].late, after.rcvbuf - before.rcvbuf, after.in - before.in);
		}
		rcutils_logging_set_output_handler(nullptr);
		state.counters["stream_missing"] = static_cast<double>(total[0].missing);
		state.counters["stream_late"] = static_cast<double>(total[0].late);
		state.counters["plain_fastdds_late"] = static_cast<double>(total[1].late);
		state.counters["stream_malformed_lines"] = static_cast<double>(g_malformedLines.load());
		state.counters["plain_fastdds_missing"] = static_cast<double>(total[1].missing);
		state.counters["plain_fastdds_empty"] = static_cast<double>(total[1].empty);
		state.counters["plain_fastdds_aborted"] = static_cast<double>(plainEndedEarly);
		state.counters["cyclone_missing"] = static_cast<double>(total[2].missing);
		state.counters["udp_rcvbuf_errors"] = static_cast<double>(rcvbufErrors);
	}

	BENCHMARK(BM_LoadedRunningCameraToImageStream)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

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
	if (argc == 6 && std::string(argv[1]) == "fastdds-reader")
		return benchDelivery::plainFastDdsReader(argv[2], std::stol(argv[3]), std::stoi(argv[4]), argv[5]);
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
