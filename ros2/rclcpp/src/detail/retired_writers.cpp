#include "detail/retired_writers.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

		/// One thread lets the retired writers go, each as soon as its readers have everything or
		/// its time is up, side by side; it starts with the first one and ends at process exit,
		/// after the last.
		class Retirement
		{
		public:
			void retire(RetiredWriter retired)
			{
				std::unique_lock<std::mutex> lock(mutex_);
				if (closed_)
				{
					// Exit has begun and the retiring thread has let the others go.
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
			static constexpr std::chrono::milliseconds poll{5};

			void run()
			{
				std::vector<RetiredWriter> waiting;
				for (;;)
				{
					bool closing;
					{
						std::unique_lock<std::mutex> lock(mutex_);
						if (waiting.empty())
							changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
						else
							changed_.wait_for(lock, poll, [this] { return !queue_.empty(); });
						for (auto& retired : queue_)
							waiting.push_back(std::move(retired));
						queue_.clear();
						closing = closed_;
						if (waiting.empty() && closing)
						{
							// Whatever is retired from now on goes at once.
							return;
						}
					}
					const auto now = std::chrono::steady_clock::now();
					waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
									  [&](RetiredWriter& retired) { return done(retired, now, closing); }),
						waiting.end());
				}
			}

			/// True once `retired` has been let go.
			static bool done(RetiredWriter& retired, std::chrono::steady_clock::time_point now, bool closing)
			{
				// What waits for its reader has a time limit of its own (a held reply's); what was
				// written last gets the whole linger. At exit nothing more is sent.
				if (retired.send_waiting)
				{
					if (!closing && retired.send_waiting(*retired.writer))
						return false;
					retired.send_waiting = nullptr;
					retired.deadline = std::max(retired.deadline, now + retired.linger);
				}
				if (now < retired.deadline &&
					retired.writer->writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(0, 0)) !=
						ReturnCode_t::RETCODE_OK)
					return false;
				retired.writer.reset();
				retired.keep_alive.reset();
				return true;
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
