// The manager's spin thread: what it costs while nothing flows, and how fast it answers.
//   Idle: CPU share and wake-ups (voluntary context switches) of the whole process and of its
//   busiest thread, over one-second windows with the manager up and no traffic.
//   Round trip: a 1 KB string published here, echoed by a node on the executor under test,
//   and the echo received by that executor again (two executor wake-ups per trip); once on the
//   manager's spin thread and, as the in-run reference, on an executor spun by a thread of
//   its own that blocks in `spin()`.
//   Images: full-HD rgb8 images published best effort as fast as a thread of this process can,
//   received by a subscription on the manager's spin thread and, as the reference, on an
//   executor spun by a thread of its own.
// Run from the release build: build/release/bin/bench_runtime_spin_thread

#include "runtime/ROSManager.h"

#include <benchmark/benchmark.h>

#include "EventCounter.h"
#include "LoopbackDds.h"
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>

#include <dirent.h>

#include <atomic>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace
{
	struct ThreadUsage
	{
		double cpuSeconds = 0;
		long wakeups = 0;
	};

	/// CPU time and voluntary context switches of every thread of this process, by thread id.
	std::map<int, ThreadUsage> threadUsage()
	{
		std::map<int, ThreadUsage> usage;
		const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
		DIR* dir = opendir("/proc/self/task");
		if (!dir)
			return usage;
		while (dirent* entry = readdir(dir))
		{
			const int tid = std::atoi(entry->d_name);
			if (tid <= 0)
				continue;
			const std::string base = std::string("/proc/self/task/") + entry->d_name;
			ThreadUsage& thread = usage[tid];
			std::ifstream stat(base + "/stat");
			std::string line;
			std::getline(stat, line);
			// Fields after the command name, which is in parentheses and may hold spaces.
			std::istringstream fields(line.substr(line.rfind(')') + 2));
			std::string field;
			unsigned long utime = 0;
			unsigned long stime = 0;
			for (int i = 3; i <= 15 && fields >> field; ++i)
				if (i == 14)
					utime = std::stoul(field);
				else if (i == 15)
					stime = std::stoul(field);
			thread.cpuSeconds = static_cast<double>(utime + stime) / ticks;
			std::ifstream status(base + "/status");
			while (std::getline(status, line))
				if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
					thread.wakeups = std::stol(line.substr(line.find(':') + 1));
		}
		closedir(dir);
		return usage;
	}

	void BM_Idle_ManagerSpinThread(benchmark::State& state)
	{
		double processCpu = 0;
		double processWakeups = 0;
		double busiestCpu = 0;
		double busiestWakeups = 0;
		double seconds = 0;
		for (auto _ : state)
		{
			const auto before = threadUsage();
			const auto start = std::chrono::steady_clock::now();
			std::this_thread::sleep_for(1s);
			const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			const auto after = threadUsage();
			double cpu = 0;
			double wakeups = 0;
			double maxCpu = 0;
			double maxWakeups = 0;
			for (const auto& [tid, usage] : after)
			{
				const auto earlier = before.find(tid);
				const ThreadUsage base = earlier == before.end() ? ThreadUsage{} : earlier->second;
				const double threadCpu = usage.cpuSeconds - base.cpuSeconds;
				const double threadWakeups = static_cast<double>(usage.wakeups - base.wakeups);
				cpu += threadCpu;
				wakeups += threadWakeups;
				if (threadWakeups > maxWakeups)
				{
					maxWakeups = threadWakeups;
					maxCpu = threadCpu;
				}
			}
			processCpu += cpu;
			processWakeups += wakeups;
			busiestCpu += maxCpu;
			busiestWakeups += maxWakeups;
			seconds += window;
		}
		state.counters["process_cpu_pct"] = 100 * processCpu / seconds;
		state.counters["process_wakeups_per_s"] = processWakeups / seconds;
		state.counters["busiest_thread_cpu_pct"] = 100 * busiestCpu / seconds;
		state.counters["busiest_thread_wakeups_per_s"] = busiestWakeups / seconds;
	}

	using Counter = bench_support::EventCounter;

	/// A node that answers every ping with the same text, and counts the answers it hears.
	class Echo
	{
	public:
		explicit Echo(const std::string& name)
		: m_node(std::make_shared<rclcpp::Node>(name))
		, m_pingTopic("/bench/" + name + "/ping")
		{
			const std::string pongTopic = "/bench/" + name + "/pong";
			m_pong = m_node->create_publisher<std_msgs::msg::String>(pongTopic, rclcpp::QoS(10));
			m_pingSubscription = m_node->create_subscription<std_msgs::msg::String>(m_pingTopic, rclcpp::QoS(10),
				[this](const std_msgs::msg::String& message) { m_pong->publish(message); });
			m_pongSubscription = m_node->create_subscription<std_msgs::msg::String>(pongTopic, rclcpp::QoS(10),
				[this](const std_msgs::msg::String&) { m_answers.increment(); });
		}

		std::shared_ptr<rclcpp::Node> node() const { return m_node; }
		const std::string& pingTopic() const { return m_pingTopic; }

		Counter& answers() { return m_answers; }

	private:
		std::shared_ptr<rclcpp::Node> m_node;
		std::string m_pingTopic;
		rclcpp::Publisher<std_msgs::msg::String>::SharedPtr m_pong;
		rclcpp::Subscription<std_msgs::msg::String>::SharedPtr m_pingSubscription;
		rclcpp::Subscription<std_msgs::msg::String>::SharedPtr m_pongSubscription;
		Counter m_answers;
	};

	void roundTrips(benchmark::State& state, Echo& echo)
	{
		auto sender = std::make_shared<rclcpp::Node>("bench_round_trip_sender");
		auto ping = sender->create_publisher<std_msgs::msg::String>(echo.pingTopic(), rclcpp::QoS(10));
		std_msgs::msg::String message;
		message.data.assign(1024, 'x');
		// Both ends matched: keep pinging until an answer comes back.
		const auto end = std::chrono::steady_clock::now() + 30s;
		while (echo.answers().current() == 0 && std::chrono::steady_clock::now() < end)
		{
			ping->publish(message);
			echo.answers().waitBeyond(0, 100ms);
		}
		if (echo.answers().current() == 0)
		{
			state.SkipWithError("the echo never answered");
			return;
		}
		for (auto _ : state)
		{
			const long seen = echo.answers().current();
			ping->publish(message);
			if (!echo.answers().waitBeyond(seen, 5s))
			{
				state.SkipWithError("an answer was lost");
				return;
			}
		}
	}

	void BM_RoundTrip1KB_ManagerSpinThread(benchmark::State& state)
	{
		Echo echo("bench_echo_manager");
		Tessaryn::ROS::TessarynROSManager::instance()->addNode(echo.node());
		roundTrips(state, echo);
	}

	void BM_RoundTrip1KB_OwnSpinningThread(benchmark::State& state)
	{
		Echo echo("bench_echo_own");
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(echo.node());
		std::thread spinner([&] { executor.spin(); });
		roundTrips(state, echo);
		executor.cancel();
		spinner.join();
	}

	/// Publishes full-HD images on a topic from a thread of its own until destroyed.
	class ImageSource
	{
	public:
		explicit ImageSource(const std::string& topic)
		: m_node(std::make_shared<rclcpp::Node>("bench_image_source"))
		, m_publisher(m_node->create_publisher<sensor_msgs::msg::Image>(topic, rclcpp::QoS(10).best_effort()))
		{
			m_thread = std::thread([this] {
				sensor_msgs::msg::Image image;
				image.header.frame_id = "camera";
				image.width = 1920;
				image.height = 1080;
				image.encoding = "rgb8";
				image.step = 1920 * 3;
				image.data.assign(static_cast<size_t>(image.step) * image.height, 7);
				for (int32_t i = 0; !m_stop; ++i)
				{
					image.header.stamp.sec = i;
					m_publisher->publish(image);
				}
			});
		}
		~ImageSource()
		{
			m_stop = true;
			m_thread.join();
		}

	private:
		std::shared_ptr<rclcpp::Node> m_node;
		rclcpp::Publisher<sensor_msgs::msg::Image>::SharedPtr m_publisher;
		std::atomic_bool m_stop{false};
		std::thread m_thread;
	};

	/// Images received by `node`'s subscription, which the caller has put on an executor.
	class ImageSink
	{
	public:
		ImageSink(const std::shared_ptr<rclcpp::Node>& node, const std::string& topic)
		: m_subscription(node->create_subscription<sensor_msgs::msg::Image>(topic, rclcpp::QoS(10).best_effort(),
			  [this](const sensor_msgs::msg::Image& image) {
				  benchmark::DoNotOptimize(image.data.data());
				  m_frames.increment();
			  }))
		{
		}
		Counter& frames() { return m_frames; }

	private:
		Counter m_frames;
		rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr m_subscription;
	};

	void imageFrames(benchmark::State& state, ImageSink& sink, const std::string& topic)
	{
		ImageSource source(topic);
		if (!sink.frames().waitBeyond(2, 30s))
		{
			state.SkipWithError("no images arrived");
			return;
		}
		const long start = sink.frames().current();
		for (auto _ : state)
			sink.frames().waitBeyond(sink.frames().current(), 2s);
		const long frames = sink.frames().current() - start;
		state.SetItemsProcessed(frames);
		state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
	}

	void BM_FullHdImages_ManagerSpinThread(benchmark::State& state)
	{
		const std::string topic = "/bench/images/manager";
		auto node = std::make_shared<rclcpp::Node>("bench_images_manager");
		ImageSink sink(node, topic);
		Tessaryn::ROS::TessarynROSManager::instance()->addNode(node);
		imageFrames(state, sink, topic);
	}

	void BM_FullHdImages_OwnSpinningThread(benchmark::State& state)
	{
		const std::string topic = "/bench/images/own";
		auto node = std::make_shared<rclcpp::Node>("bench_images_own");
		ImageSink sink(node, topic);
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		std::thread spinner([&] { executor.spin(); });
		imageFrames(state, sink, topic);
		executor.cancel();
		spinner.join();
	}

	BENCHMARK(BM_Idle_ManagerSpinThread)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_RoundTrip1KB_ManagerSpinThread)->Iterations(3000)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_RoundTrip1KB_OwnSpinningThread)->Iterations(3000)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_FullHdImages_ManagerSpinThread)->Iterations(300)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_FullHdImages_OwnSpinningThread)->Iterations(300)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
	// Nothing leaves this machine: loopback profile and a domain of its own, unless the caller
	// chose otherwise.
	bench_support::keepDdsOnThisMachine(TESSARYN_LOOPBACK_PROFILE);
	// ROS as the plug-in brings it up, spin thread included; it stays up for every measurement.
	Tessaryn::ROS::TessarynROSManager::instance();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
