// What a MoveIt control stream costs the process while it only listens: the simulated
// move_group runs in another process and publishes joint states at 50 Hz, and nobody plans or
// moves. Over ten one-second windows: the process's CPU share (% of one core) and its wake-ups
// per second (voluntary and involuntary context switches of all its threads), the robot
// states the stream emitted per second, and the thread that woke most. As the reference, the
// same with the move_group running and no stream connected. After each run the wake-ups and CPU
// of each of the process's threads go to stderr, those the stream brought marked.
// Run from the release build, inside a network namespace of its own:
//   build/release/bin/bench_moveit_idle

#include "moveit/MoveItControlStream.h"
#include "runtime/ROSManager.h"

#include <benchmark/benchmark.h>

#include "LoopbackDds.h"
#include "MoveItTestSupport.h"
#include "ThreadUsage.h"

#include <Tessaryn/Robotics/RobotStateStream.h>
#include <Tessaryn/Signals/SignalReceiver.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Tessaryn::ROS::MoveItControlStream;
using Tessaryn::ROS::test::MoveGroupPeer;
using Tessaryn::ROS::test::waitUntil;

namespace
{
	constexpr auto kWindow = 1s;

	/// Counts the robot states a stream emits.
	class RobotStateCount : public Tessaryn::SignalReceiver
	{
	public:
		explicit RobotStateCount(Tessaryn::Stream& stream)
		{
			stream.dataSignal.connect(this, [this](std::shared_ptr<const Tessaryn::StreamData> data) {
				if (std::dynamic_pointer_cast<const Tessaryn::Robotics::RobotStateStreamData>(data))
					++m_count;
			});
		}
		~RobotStateCount() override { disconnectAll(); }
		long current() const { return m_count; }

	private:
		std::atomic<long> m_count{0};
	};

	/// Context switches and CPU of the process's threads over the windows added. Threads that
	/// began after `markThreadsOfBefore()` are marked as having come with what was set up since
	/// (most of the process's threads carry the program's name and tell nothing else).
	class UsageByThread
	{
	public:
		void markThreadsOfBefore()
		{
			for (const auto& [tid, usage] : bench_support::threadUsage())
				m_before.push_back(tid);
		}

		/// One window of idle time; the process's CPU time comes from getrusage, finer than the
		/// clock ticks of the threads' figures.
		void measure(std::chrono::milliseconds length)
		{
			const double before = processCpuSeconds();
			const auto window = bench_support::UsageWindow::measure(length);
			m_cpu += processCpuSeconds() - before;
			add(window);
		}

		void add(const bench_support::UsageWindow& window)
		{
			for (const auto& [tid, usage] : window.after)
			{
				const bench_support::ThreadUsage used = window.of(tid);
				Sum& sum = m_byThread[tid];
				sum.name = used.name;
				sum.cpu += used.cpuSeconds;
				sum.wakeups += static_cast<double>(used.wakeups + used.preemptions);
				m_voluntary += static_cast<double>(used.wakeups);
				m_involuntary += static_cast<double>(used.preemptions);
			}
			m_seconds += window.seconds;
		}

		void report(benchmark::State& state) const
		{
			state.counters["process_cpu_pct"] = 100 * m_cpu / m_seconds;
			state.counters["process_wakeups_per_s"] = (m_voluntary + m_involuntary) / m_seconds;
			state.counters["voluntary_per_s"] = m_voluntary / m_seconds;
			state.counters["involuntary_per_s"] = m_involuntary / m_seconds;
			const auto busiest = busiestFirst();
			if (!busiest.empty())
				state.counters["busiest_thread_wakeups_per_s"] = busiest.front().second.wakeups / m_seconds;
		}

		/// One line per thread, the one that woke most first.
		void print(const std::string& title, const std::string& newThreads) const
		{
			std::fprintf(stderr, "%s: wake-ups/s and CPU %% by thread over %.1f s\n", title.c_str(), m_seconds);
			for (const auto& [tid, sum] : busiestFirst())
			{
				const bool isNew = !m_before.empty() && std::find(m_before.begin(), m_before.end(), tid) == m_before.end();
				std::fprintf(stderr, "  %-7d %-16s %8.1f /s %7.3f %%%s%s\n", tid, sum.name.c_str(), sum.wakeups / m_seconds,
					100 * sum.cpu / m_seconds, tid == getpid() ? "  main thread" : "", isNew ? newThreads.c_str() : "");
			}
		}

	private:
		static double processCpuSeconds()
		{
			rusage usage{};
			getrusage(RUSAGE_SELF, &usage);
			auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
			return seconds(usage.ru_utime) + seconds(usage.ru_stime);
		}

		struct Sum
		{
			std::string name;
			double cpu = 0;
			double wakeups = 0;
		};

		std::vector<std::pair<int, Sum>> busiestFirst() const
		{
			std::vector<std::pair<int, Sum>> sums(m_byThread.begin(), m_byThread.end());
			std::sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) { return a.second.wakeups > b.second.wakeups; });
			return sums;
		}

		std::map<int, Sum> m_byThread;
		std::vector<int> m_before;
		double m_cpu = 0;
		double m_voluntary = 0;
		double m_involuntary = 0;
		double m_seconds = 0;
	};

	/// A move_group that publishes joint states without end and has answered on the graph.
	std::unique_ptr<MoveGroupPeer> startMoveGroup(benchmark::State& state)
	{
		auto peer = std::make_unique<MoveGroupPeer>(std::vector<std::string>{"--lifetime", "0"});
		// A move group that has just started may take a while to be discovered.
		if (!waitUntil([] { return MoveItControlStream::readRobotDescription("/", "robot_description").has_value(); }, 30s))
			state.SkipWithError("the move_group never answered");
		return peer;
	}

	void BM_Idle_MoveGroupRunning_NoStream(benchmark::State& state)
	{
		const auto peer = startMoveGroup(state);
		UsageByThread usage;
		for (auto _ : state)
			usage.measure(kWindow);
		usage.report(state);
		usage.print("move_group running, no stream", "");
	}

	void BM_Idle_MoveItConnected_JointStates50Hz(benchmark::State& state)
	{
		const auto peer = startMoveGroup(state);
		UsageByThread usage;
		usage.markThreadsOfBefore();
		auto stream = MoveItControlStream::loadFromParameterServer("/", "robot_description", "robot_description_semantic", "arm", "arm");
		if (!stream || !stream->openAsync().get() || !stream->startAsync().get())
		{
			state.SkipWithError("the MoveIt control stream did not connect");
			return;
		}
		RobotStateCount states(*stream);
		if (!waitUntil([&] { return states.current() >= 10; }, 30s))
		{
			state.SkipWithError("no robot states arrived");
			return;
		}
		long received = 0;
		for (auto _ : state)
		{
			const long before = states.current();
			usage.measure(kWindow);
			received += states.current() - before;
		}
		usage.report(state);
		state.counters["robot_states_per_s"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
		usage.print("MoveIt connected, joint states at 50 Hz", "  came with the stream");
		stream->stopAsync().get();
		stream->closeAsync().get();
	}

	BENCHMARK(BM_Idle_MoveGroupRunning_NoStream)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_Idle_MoveItConnected_JointStates50Hz)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
	// Nothing leaves this machine: loopback profile and a domain of its own (the move_group
	// inherits both), unless the caller chose otherwise.
	bench_support::keepDdsOnThisMachine(TESSARYN_LOOPBACK_PROFILE);
	setenv("MOVE_GROUP_PEER", TESSARYN_MOVE_GROUP_PEER, 0);
	setenv("TESSARYN_TEST_SOURCE_DIR", TESSARYN_TEST_SOURCE_DIR, 0);
	// ROS as the plug-in brings it up, spin thread included; it stays up for every measurement.
	Tessaryn::ROS::TessarynROSManager::instance();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
