#pragma once

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace test_support
{
	/// Guards a loop test against hangs: when a step is not over within its limit, prints the
	/// stack of every thread of the process (through gdb; without it, each thread's name and
	/// where the kernel has it waiting) and aborts, so that a hang shows where each thread
	/// waits rather than ending in a bare ctest timeout.
	class HangWatchdog
	{
	public:
		HangWatchdog() : thread_([this] { watch(); })
		{
			// Lets gdb attach to this process where ptrace is limited to descendants.
			prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
		}

		~HangWatchdog()
		{
			{
				std::lock_guard<std::mutex> lock(mutex_);
				stop_ = true;
			}
			changed_.notify_all();
			thread_.join();
		}

		HangWatchdog(const HangWatchdog&) = delete;
		HangWatchdog& operator=(const HangWatchdog&) = delete;

		/// Starts timing a step named `what`; the step ends with the next start() or finish().
		void start(std::string what, std::chrono::seconds limit)
		{
			{
				std::lock_guard<std::mutex> lock(mutex_);
				what_ = std::move(what);
				deadline_ = std::chrono::steady_clock::now() + limit;
				armed_ = true;
			}
			changed_.notify_all();
		}

		void finish()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			armed_ = false;
		}

	private:
		void watch()
		{
			std::unique_lock<std::mutex> lock(mutex_);
			for (;;)
			{
				if (stop_)
					return;
				if (!armed_)
				{
					changed_.wait(lock);
					continue;
				}
				if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stop_ &&
					std::chrono::steady_clock::now() >= deadline_)
				{
					std::fprintf(stderr, "\nHANG: %s is not over within its limit; the stacks of every thread:\n",
						what_.c_str());
					std::fflush(stderr);
					print_stacks();
					std::abort();
				}
			}
		}

		static void print_stacks()
		{
			const std::string command = "gdb -nx -batch -p " + std::to_string(getpid()) +
				" -ex 'set pagination off' -ex 'thread apply all bt' 1>&2 2>/dev/null";
			if (std::system(command.c_str()) == 0)
				return;
			std::fprintf(stderr, "(no gdb: thread names and kernel wait channels only)\n");
			if (DIR* tasks = opendir("/proc/self/task"))
			{
				while (dirent* entry = readdir(tasks))
				{
					if (entry->d_name[0] == '.')
						continue;
					const std::string dir = std::string("/proc/self/task/") + entry->d_name;
					std::string name, channel;
					std::getline(std::ifstream(dir + "/comm"), name);
					std::getline(std::ifstream(dir + "/wchan"), channel);
					std::fprintf(stderr, "thread %s %s: %s\n", entry->d_name, name.c_str(), channel.c_str());
				}
				closedir(tasks);
			}
			std::fflush(stderr);
		}

		std::mutex mutex_;
		std::condition_variable changed_;
		std::string what_;
		std::chrono::steady_clock::time_point deadline_{};
		bool armed_ = false;
		bool stop_ = false;
		std::thread thread_;
	};
}
