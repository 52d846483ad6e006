#include "detail/retired_writers.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <fastdds/dds/publisher/DataWriter.hpp>

namespace rclcpp::detail
{
	namespace
	{
		struct RetiredWriter
		{
			std::unique_ptr<DdsWriter> writer;
			std::shared_ptr<void> keep_alive;
			std::chrono::steady_clock::time_point deadline;
			std::chrono::nanoseconds linger;
			SendWaiting send_waiting;
		};

		/// One thread lets the retired writers go, oldest first; it starts with the first one
		/// and ends at process exit, after the last.
		class Retirement
		{
		public:
			void retire(RetiredWriter retired)
			{
				std::unique_lock<std::mutex> lock(mutex_);
				if (closed_)
				{
					// Exit has begun: nobody waits for these replies any more.
					lock.unlock();
					retired.writer.reset();
					return;
				}
				queue_.push_back(std::move(retired));
				if (!thread_.joinable())
				{
					thread_ = std::thread([this] { run(); });
					// Registered once a participant exists, so this runs before the exit handlers
					// of what Fast-DDS set up for it, while writers can still be deleted.
					std::atexit([] { retirement().close(); });
				}
				lock.unlock();
				changed_.notify_one();
			}

			static Retirement& retirement()
			{
				static auto* instance = new Retirement;
				return *instance;
			}

		private:
			void run()
			{
				for (;;)
				{
					RetiredWriter retired;
					{
						std::unique_lock<std::mutex> lock(mutex_);
						changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
						if (queue_.empty())
							return;
						retired = std::move(queue_.front());
						queue_.pop_front();
					}
					// What waits for its reader has a time limit of its own (a held reply's); what
					// was written last gets the whole linger.
					if (retired.send_waiting)
					{
						while (!closing() && retired.send_waiting(*retired.writer))
							std::this_thread::sleep_for(std::chrono::milliseconds(10));
						retired.deadline = std::max(retired.deadline, std::chrono::steady_clock::now() + retired.linger);
					}
					auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
						retired.deadline - std::chrono::steady_clock::now());
					if (left > std::chrono::nanoseconds(0))
						retired.writer->writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(
							static_cast<int32_t>(left.count() / 1000000000),
							static_cast<uint32_t>(left.count() % 1000000000)));
					retired.writer.reset();
					retired.keep_alive.reset();
				}
			}

			bool closing()
			{
				std::lock_guard<std::mutex> lock(mutex_);
				return closed_;
			}

			/// Lets the waiting writers have the rest of their time, then ends the thread.
			void close()
			{
				{
					std::lock_guard<std::mutex> lock(mutex_);
					closed_ = true;
				}
				changed_.notify_all();
				if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
					thread_.join();
			}

			std::mutex mutex_;
			std::condition_variable changed_;
			std::deque<RetiredWriter> queue_;
			std::thread thread_;
			bool closed_ = false;
		};
	}

	void retire_writer(std::unique_ptr<DdsWriter> writer, std::shared_ptr<void> keep_alive,
		std::chrono::nanoseconds linger, SendWaiting send_waiting)
	{
		if (!writer)
			return;
		// Unless it still tells of readers matching for what waits, its listener has nothing more
		// to do; what it uses stays alive until the writer is gone.
		if (!send_waiting)
			writer->writer->set_listener(nullptr);
		Retirement::retirement().retire(RetiredWriter{std::move(writer), std::move(keep_alive),
			std::chrono::steady_clock::now() + linger, linger, std::move(send_waiting)});
	}
}
