#pragma once

// Requests and replies taken from DDS on the middleware thread, waiting for the executor.
// Bounded like the endpoint's history: with keep-last the oldest goes first.

#include <deque>
#include <memory>
#include <mutex>

#include "rmw/types.h"

namespace rclcpp::detail
{
	struct TakenSample
	{
		rmw_request_id_t header{};
		std::shared_ptr<void> message;
	};

	class TakenQueue
	{
	public:
		explicit TakenQueue(const rmw_qos_profile_t& qos)
		: depth_(qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL ? 0 : qos.depth)
		{
		}

		void push(TakenSample sample)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (depth_ > 0 && queue_.size() >= depth_)
				queue_.pop_front();
			queue_.push_back(std::move(sample));
		}

		bool pop(TakenSample& out)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (queue_.empty())
				return false;
			out = std::move(queue_.front());
			queue_.pop_front();
			return true;
		}

		bool empty()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return queue_.empty();
		}

	private:
		size_t depth_;
		std::mutex mutex_;
		std::deque<TakenSample> queue_;
	};
}
