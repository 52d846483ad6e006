#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace rosbag2_storage
{
	namespace mcap
	{
		/// Cores this process may run on (its affinity, which a container or taskset narrows).
		size_t usable_cores();

		/// A few threads that run jobs in the order they were given. Jobs still waiting when the
		/// pool is cancelled or goes never run (their futures report a broken promise); both
		/// wait for the jobs that are running, so that what those use may go afterwards.
		class WorkerPool
		{
		public:
			explicit WorkerPool(size_t threads);
			~WorkerPool();
			WorkerPool(const WorkerPool&) = delete;
			WorkerPool& operator=(const WorkerPool&) = delete;

			/// Threads started (fewer than asked when the system has no more to give).
			size_t size() const { return threads_.size(); }
			std::future<bool> submit(std::function<bool()> job);
			/// Drops the waiting jobs and waits for the running ones.
			void cancel();

		private:
			void run();

			std::mutex mutex_;
			std::condition_variable wake_;
			std::condition_variable idle_;
			size_t running_ = 0;
			std::deque<std::packaged_task<bool()>> jobs_;
			bool stopping_ = false;
			std::vector<std::thread> threads_;
		};
	}
}
