#pragma once

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace bench_support
{
	struct ThreadUsage
	{
		double cpuSeconds = 0;
		/// Voluntary context switches: the thread went to sleep and was woken again.
		long wakeups = 0;
		/// Involuntary context switches: the thread was preempted.
		long preemptions = 0;
		std::string name;
	};

	/// CPU time, context switches and name of every thread of this process, by thread id.
	inline std::map<int, ThreadUsage> threadUsage()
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
			{
				const std::string value = line.substr(line.find(':') + 1);
				if (line.rfind("Name:", 0) == 0)
					thread.name = value.substr(value.find_first_not_of(" \t"));
				else if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
					thread.wakeups = std::stol(value);
				else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
					thread.preemptions = std::stol(value);
			}
		}
		closedir(dir);
		return usage;
	}

	/// CPU time and context switches of each thread over one window of idle time.
	struct UsageWindow
	{
		std::map<int, ThreadUsage> before;
		std::map<int, ThreadUsage> after;
		double seconds = 0;

		static UsageWindow measure(std::chrono::milliseconds length = std::chrono::seconds(1))
		{
			UsageWindow window;
			window.before = threadUsage();
			const auto start = std::chrono::steady_clock::now();
			std::this_thread::sleep_for(length);
			window.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			window.after = threadUsage();
			return window;
		}

		/// What the thread used within the window (a thread that began in it, from zero).
		ThreadUsage of(int tid) const
		{
			const auto later = after.find(tid);
			if (later == after.end())
				return {};
			const auto earlier = before.find(tid);
			const ThreadUsage base = earlier == before.end() ? ThreadUsage{} : earlier->second;
			return {later->second.cpuSeconds - base.cpuSeconds, later->second.wakeups - base.wakeups,
				later->second.preemptions - base.preemptions, later->second.name};
		}
	};

	/// The process's CPU share and wake-ups per second over the windows added.
	struct ProcessUsage
	{
		double cpu = 0;
		double wakeups = 0;
		double preemptions = 0;
		double seconds = 0;

		void add(const UsageWindow& window)
		{
			for (const auto& [tid, usage] : window.after)
			{
				const ThreadUsage used = window.of(tid);
				cpu += used.cpuSeconds;
				wakeups += static_cast<double>(used.wakeups);
				preemptions += static_cast<double>(used.preemptions);
			}
			seconds += window.seconds;
		}
		/// CPU share and voluntary context switches.
		void report(benchmark::State& state) const
		{
			state.counters["process_cpu_pct"] = 100 * cpu / seconds;
			state.counters["process_wakeups_per_s"] = wakeups / seconds;
		}
	};
}
