#pragma once

// A watchdog for loop tests: a step that is not over within its limit gets the stack of every
// thread of the process printed and the process aborted, so that a hang shows where each thread
// waits rather than ending in a bare ctest timeout.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "support/thread_stacks.hpp"

namespace test_support
{
	class HangWatchdog
	{
	public:
		HangWatchdog() : thread_([this] { watch(); }) { allow_stack_dumps(); }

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
			while (!stop_)
			{
				if (!armed_)
				{
					changed_.wait(lock);
					continue;
				}
				if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stop_ &&
					std::chrono::steady_clock::now() >= deadline_)
				{
					std::fprintf(stderr, "\nHANG: %s is not over within its limit; the stacks of every thread:\n", what_.c_str());
					print_own_thread_stacks();
					std::abort();
				}
			}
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
