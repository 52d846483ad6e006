#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bench_support
{
	/// Counts events that happen on another thread (frames, answers) and lets the benchmark's
	/// thread wait for the next one.
	class EventCounter
	{
	public:
		void increment()
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				++m_count;
			}
			m_changed.notify_all();
		}
		/// Waits until the count is beyond `seen`; false after the timeout.
		bool waitBeyond(long seen, std::chrono::milliseconds timeout)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_changed.wait_for(lock, timeout, [&] { return m_count > seen; });
		}
		long current()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_count;
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_changed;
		long m_count = 0;
	};
}
