// The manager's spin thread: what it costs while nothing flows, and how fast it answers.
//   Idle: CPU share and wake-ups (voluntary context switches) of the whole process and of its
//   busiest thread, over one-second windows with the manager up and no traffic.
//   Round trip: a 1 KB string published here, echoed by a node on the executor under test,
//   and the echo received by that executor again (two executor wake-ups per trip); once on the
//   manager's spin thread and, as the in-run reference, on an executor spun by a thread of
//   its own that blocks in `spin()`. Each answer is matched to its ping by sequence number.
//   Idle executors: three executors with nothing to do, each spun by a thread of its own, beside
//   one that gets 100 messages a second: the wake-ups of the idle ones and of the process.
//   Images: full-HD rgb8 images published best effort as fast as a thread of this process can,
//   received by a subscription on the manager's spin thread and, as the reference, on an
//   executor spun by a thread of its own.
// Run from the release build: build/release/bin/bench_runtime_spin_thread

#include "runtime/ROSManager.h"

#include <benchmark/benchmark.h>

#include "EventCounter.h"
#include "LoopbackDds.h"
#include "ThreadUsage.h"
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>

#include <sys/syscall.h>

#include <atomic>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
	using bench_support::ProcessUsage;
	using bench_support::ThreadUsage;
	using bench_support::UsageWindow;

	using Counter = bench_support::EventCounter;

	void BM_Idle_ManagerSpinThread(benchmark::State& state)
	{
		ProcessUsage process;
		double busiestCpu = 0;
		double busiestWakeups = 0;
		for (auto _ : state)
		{
			const UsageWindow window = UsageWindow::measure();
			process.add(window);
			ThreadUsage busiest;
			for (const auto& [tid, usage] : window.after)
				if (window.of(tid).wakeups > busiest.wakeups)
					busiest = window.of(tid);
			busiestCpu += busiest.cpuSeconds;
			busiestWakeups += static_cast<double>(busiest.wakeups);
		}
		process.report(state);
		state.counters["busiest_thread_cpu_pct"] = 100 * busiestCpu / process.seconds;
		state.counters["busiest_thread_wakeups_per_s"] = busiestWakeups / process.seconds;
	}

	/// An executor with one node, spun by a thread of its own that waits in `spin()`.
	class Spinner
	{
	public:
		explicit Spinner(const std::string& name)
		: m_node(std::make_shared<rclcpp::Node>(name))
		{
			m_executor.add_node(m_node);
			m_thread = std::thread([this] {
				m_tid = static_cast<int>(syscall(SYS_gettid));
				m_executor.spin();
			});
		}
		~Spinner()
		{
			m_executor.cancel();
			m_thread.join();
		}
		const std::shared_ptr<rclcpp::Node>& node() const { return m_node; }
		int tid() const { return m_tid; }

	private:
		std::shared_ptr<rclcpp::Node> m_node;
		rclcpp::executors::SingleThreadedExecutor m_executor;
		std::atomic<int> m_tid{0};
		std::thread m_thread;
	};

	/// Three executors with nothing to do beside one that gets 100 messages a second: what the
	/// idle ones cost (each wakes only for its own work) and what the process costs.
	void BM_Idle_ThreeExecutorsBesideOneAt100Hz(benchmark::State& state)
	{
		Spinner busy("bench_busy_executor");
		std::vector<std::unique_ptr<Spinner>> idle;
		for (int i = 0; i < 3; ++i)
			idle.push_back(std::make_unique<Spinner>("bench_idle_executor_" + std::to_string(i)));
		Counter received;
		auto subscription = busy.node()->create_subscription<std_msgs::msg::String>("/bench/busy", rclcpp::QoS(10),
			[&](const std_msgs::msg::String&) { received.increment(); });
		auto source = std::make_shared<rclcpp::Node>("bench_busy_source");
		auto publisher = source->create_publisher<std_msgs::msg::String>("/bench/busy", rclcpp::QoS(10));
		std::atomic_bool stop{false};
		std::thread sender([&] {
			std_msgs::msg::String message;
			message.data = "tick";
			auto next = std::chrono::steady_clock::now();
			while (!stop)
			{
				publisher->publish(message);
				next += 10ms;
				std::this_thread::sleep_until(next);
			}
		});
		if (!received.waitBeyond(0, 30s))
			state.SkipWithError("no message arrived");
		ProcessUsage process;
		double idleWakeups = 0;
		double busyWakeups = 0;
		long messages = 0;
		for (auto _ : state)
		{
			const long before = received.current();
			const UsageWindow window = UsageWindow::measure();
			messages += received.current() - before;
			process.add(window);
			busyWakeups += static_cast<double>(window.of(busy.tid()).wakeups);
			for (const auto& spinner : idle)
				idleWakeups += static_cast<double>(window.of(spinner->tid()).wakeups) / static_cast<double>(idle.size());
		}
		stop = true;
		sender.join();
		process.report(state);
		state.counters["messages_per_s"] = static_cast<double>(messages) / process.seconds;
		state.counters["busy_executor_wakeups_per_s"] = busyWakeups / process.seconds;
		state.counters["idle_executor_wakeups_per_s"] = idleWakeups / process.seconds;
	}

	// Each ping carries its sequence number in the first characters of its text; a round trip
	// ends only with the answer that carries the same number, so that an answer still in
	// flight from the warm-up or an earlier ping is not taken for it.
	constexpr size_t kSequenceDigits = 10;

	void writeSequence(std::string& text, long sequence)
	{
		char digits[kSequenceDigits + 1];
		std::snprintf(digits, sizeof(digits), "%010lu", static_cast<unsigned long>(sequence) % 10000000000ul);
		text.replace(0, kSequenceDigits, digits, kSequenceDigits);
	}

	long readSequence(const std::string& text)
	{
		return text.size() < kSequenceDigits ? 0 : std::strtol(text.substr(0, kSequenceDigits).c_str(), nullptr, 10);
	}

	/// A node that answers every ping with the same text, and counts the answers it hears to
	/// the ping awaited, and apart from them the stale ones. The callbacks share what they use:
	/// the manager's spin thread may still be running one as the echo is destroyed.
	class Echo
	{
	public:
		explicit Echo(const std::string& name)
		: m_node(std::make_shared<rclcpp::Node>(name))
		, m_pingTopic("/bench/" + name + "/ping")
		{
			const std::string pongTopic = "/bench/" + name + "/pong";
			auto pong = m_node->create_publisher<std_msgs::msg::String>(pongTopic, rclcpp::QoS(10));
			m_pingSubscription = m_node->create_subscription<std_msgs::msg::String>(m_pingTopic, rclcpp::QoS(10),
				[pong](const std_msgs::msg::String& message) { pong->publish(message); });
			m_pongSubscription = m_node->create_subscription<std_msgs::msg::String>(pongTopic, rclcpp::QoS(10),
				[heard = m_heard](const std_msgs::msg::String& message) {
					if (readSequence(message.data) == heard->awaited)
						heard->answers.increment();
					else
						++heard->stale;
				});
		}

		std::shared_ptr<rclcpp::Node> node() const { return m_node; }
		const std::string& pingTopic() const { return m_pingTopic; }

		/// From now on only answers numbered `sequence` count as answers.
		void await(long sequence) { m_heard->awaited = sequence; }
		Counter& answers() { return m_heard->answers; }
		long stale() const { return m_heard->stale; }

	private:
		struct Heard
		{
			Counter answers;
			std::atomic<long> awaited{0};
			std::atomic<long> stale{0};
		};

		std::shared_ptr<Heard> m_heard = std::make_shared<Heard>();
		std::shared_ptr<rclcpp::Node> m_node;
		std::string m_pingTopic;
		rclcpp::Subscription<std_msgs::msg::String>::SharedPtr m_pingSubscription;
		rclcpp::Subscription<std_msgs::msg::String>::SharedPtr m_pongSubscription;
	};

	void roundTrips(benchmark::State& state, Echo& echo)
	{
		auto sender = std::make_shared<rclcpp::Node>("bench_round_trip_sender");
		auto ping = sender->create_publisher<std_msgs::msg::String>(echo.pingTopic(), rclcpp::QoS(10));
		std_msgs::msg::String message;
		message.data.assign(1024, 'x');
		// Both ends matched: keep pinging (numbered 0) until an answer comes back.
		writeSequence(message.data, 0);
		const auto end = std::chrono::steady_clock::now() + 30s;
		do
			ping->publish(message);
		while (!echo.answers().waitBeyond(0, 100ms) && std::chrono::steady_clock::now() < end);
		if (echo.answers().current() == 0)
		{
			state.SkipWithError("the echo never answered");
			return;
		}
		long sequence = 0;
		const long staleBefore = echo.stale();
		for (auto _ : state)
		{
			writeSequence(message.data, ++sequence);
			echo.await(sequence);
			const long seen = echo.answers().current();
			ping->publish(message);
			if (!echo.answers().waitBeyond(seen, 5s))
			{
				state.SkipWithError("an answer was lost");
				return;
			}
		}
		state.counters["stale_answers"] = static_cast<double>(echo.stale() - staleBefore);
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

	/// Images received by `node`'s subscription, which the caller has put on an executor. The
	/// count is shared with the callback, which may still run as the sink is destroyed.
	class ImageSink
	{
	public:
		ImageSink(const std::shared_ptr<rclcpp::Node>& node, const std::string& topic)
		: m_subscription(node->create_subscription<sensor_msgs::msg::Image>(topic, rclcpp::QoS(10).best_effort(),
			  [frames = m_frames](const sensor_msgs::msg::Image& image) {
				  benchmark::DoNotOptimize(image.data.data());
				  frames->increment();
			  }))
		{
		}
		Counter& frames() { return *m_frames; }

	private:
		std::shared_ptr<Counter> m_frames = std::make_shared<Counter>();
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
	BENCHMARK(BM_Idle_ThreeExecutorsBesideOneAt100Hz)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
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
