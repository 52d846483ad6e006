/*
 * Runs submitted jobs on a fixed set of threads that take them first in, first out from one
 * mutex-guarded deque; `wake_` signals new jobs or shutdown, and `idle_` signals `cancel` when
 * `running_` falls to zero.
 */
#include "worker_pool.hpp"

#include <sched.h>

#include <system_error>

namespace rosbag2_storage
{
	namespace mcap
	{
		size_t usable_cores()
		{
			cpu_set_t set;
			CPU_ZERO(&set);
			if (sched_getaffinity(0, sizeof set, &set) == 0)
				return static_cast<size_t>(CPU_COUNT(&set));
			return std::thread::hardware_concurrency();
		}

		WorkerPool::WorkerPool(size_t threads)
		{
			for (size_t i = 0; i < threads; ++i)
			{
				try
				{
					threads_.emplace_back([this] { run(); });
				}
				catch (const std::system_error&)
				{
					// A thread that cannot be created ends the loop, so size() may be below
					// `threads`, even zero.
					break;
				}
			}
		}

		WorkerPool::~WorkerPool()
		{
			{
				std::lock_guard<std::mutex> lock(mutex_);
				stopping_ = true;
				jobs_.clear();
			}
			wake_.notify_all();
			for (auto& thread : threads_)
				thread.join();
		}

		std::future<bool> WorkerPool::submit(std::function<bool()> job)
		{
			std::packaged_task<bool()> task(std::move(job));
			auto done = task.get_future();
			{
				std::lock_guard<std::mutex> lock(mutex_);
				jobs_.push_back(std::move(task));
			}
			wake_.notify_one();
			return done;
		}

		void WorkerPool::cancel()
		{
			// Declared before the lock, so the dropped tasks are destroyed after it is released
			// and their promises break outside the mutex.
			std::deque<std::packaged_task<bool()>> dropped;
			std::unique_lock<std::mutex> lock(mutex_);
			dropped.swap(jobs_);
			idle_.wait(lock, [this] { return running_ == 0; });
		}

		void WorkerPool::run()
		{
			for (;;)
			{
				std::packaged_task<bool()> job;
				{
					std::unique_lock<std::mutex> lock(mutex_);
					wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
					if (stopping_)
						return;
					job = std::move(jobs_.front());
					jobs_.pop_front();
					++running_;
				}
				job();
				// Destroys the task and what its function captured before `running_` drops, so a
				// cancel that returns shares nothing more with it.
				job = {};
				std::lock_guard<std::mutex> lock(mutex_);
				if (--running_ == 0)
					idle_.notify_all();
			}
		}
	}
}
