#pragma once

// A watchdog for loop tests: a round that does not end within the limit gets the stack of
// every thread of the process printed (gdb attached to the process) and the process aborted,
// so that a hang shows where each thread waits instead of running into the test's time limit.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace test_support
{
	class HangWatchdog
	{
	public:
		explicit HangWatchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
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

		/// Starts a round named `what`: it must end (the next arm() or disarm()) within the limit.
		void arm(std::string what)
		{
			{
				std::lock_guard<std::mutex> lock(mutex_);
				what_ = std::move(what);
				deadline_ = std::chrono::steady_clock::now() + limit_;
				armed_ = true;
			}
			changed_.notify_all();
		}

		void disarm()
		{
			{
				std::lock_guard<std::mutex> lock(mutex_);
				armed_ = false;
			}
			changed_.notify_all();
		}

		/// Writes the stack of every thread of this process to stderr.
		static void print_all_stacks()
		{
			// Lets a child attach where Yama restricts ptrace to descendants; fails harmlessly elsewhere.
			prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
			const std::string pid = std::to_string(getpid());
			std::fflush(nullptr);
			const pid_t child = fork();
			if (child == 0)
			{
				dup2(STDERR_FILENO, STDOUT_FILENO);
				execlp("gdb", "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt",
					static_cast<char*>(nullptr));
				_exit(127);
			}
			int status = 0;
			if (child < 0 || waitpid(child, &status, 0) < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
				std::fprintf(stderr, "No stacks: gdb could not be run (is it installed?)\n");
		}

	private:
		void watch()
		{
			std::unique_lock<std::mutex> lock(mutex_);
			while (!stop_)
			{
				if (!armed_)
				{
					changed_.wait(lock);
					continue;
				}
				changed_.wait_until(lock, deadline_);
				if (!stop_ && armed_ && std::chrono::steady_clock::now() >= deadline_)
				{
					std::fprintf(stderr, "HANG: '%s' not done after %lld s; the stacks of every thread follow\n",
						what_.c_str(), static_cast<long long>(limit_.count()));
					print_all_stacks();
					std::abort();
				}
			}
		}

		const std::chrono::seconds limit_;
		std::mutex mutex_;
		std::condition_variable changed_;
		std::string what_;
		std::chrono::steady_clock::time_point deadline_;
		bool armed_ = false;
		bool stop_ = false;
		std::thread thread_;
	};
}
