#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rclcpp::detail
{
	/// One holder at a time, first come first served: each comes with a ticket and is let in
	/// when its number is called. A plain mutex lets the thread that just left take it again
	/// ahead of those waiting, so one of several threads sharing a publisher lost its turn
	/// again and again while each turn could last a writer's max_blocking_time.
	class WriteTurns
	{
	public:
		class Turn
		{
		public:
			explicit Turn(WriteTurns& turns) : turns_(turns) { turns_.enter(); }
			~Turn() { turns_.leave(); }
			Turn(const Turn&) = delete;
			Turn& operator=(const Turn&) = delete;

		private:
			WriteTurns& turns_;
		};

		/// Tickets given out and not yet done with (the holder's included).
		uint64_t queued() const
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return next_ticket_ - now_serving_;
		}

	private:
		void enter()
		{
			std::unique_lock<std::mutex> lock(mutex_);
			const uint64_t ticket = next_ticket_++;
			if (ticket != now_serving_)
				called_.wait(lock, [&] { return ticket == now_serving_; });
		}

		void leave()
		{
			bool waiting;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				++now_serving_;
				waiting = next_ticket_ != now_serving_;
			}
			if (waiting)
				called_.notify_all();
		}

		mutable std::mutex mutex_;
		std::condition_variable called_;
		uint64_t next_ticket_ = 0;
		uint64_t now_serving_ = 0;
	};
}
