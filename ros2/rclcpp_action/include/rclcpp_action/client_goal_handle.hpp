/*
 * Holds one accepted goal: its id and stamp, its last status, its callbacks, and a promise with a
 * shared future for its result, all guarded by mutex_. Only the friend Client changes it.
 * set_result_awareness decides whether the client sends a single get_result request, and
 * set_status follows status messages. set_result fulfils the promise and then runs the result
 * callback outside the lock. invalidate instead stores UnawareGoalHandleError when the client is
 * destroyed. has_result_ ensures the promise is set at most once by either path.
 */
#pragma once

// The client's view of one accepted goal: its id, acceptance stamp, last known state, and the
// future of its result.

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{
	/// How a goal ended, as its final GoalStatus.
	enum class ResultCode : int8_t
	{
		// The codes equal the GoalStatus values, so a result's status converts by a plain cast,
		// and set_result stores the code back as status_.
		UNKNOWN = GoalStatus::STATUS_UNKNOWN,
		SUCCEEDED = GoalStatus::STATUS_SUCCEEDED,
		CANCELED = GoalStatus::STATUS_CANCELED,
		ABORTED = GoalStatus::STATUS_ABORTED,
	};

	template <typename ActionT> class Client;

	template <typename ActionT> class ClientGoalHandle
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(ClientGoalHandle)

		using Feedback = typename ActionT::Feedback;
		using Result = typename ActionT::Result;

		struct WrappedResult
		{
			GoalUUID goal_id;
			ResultCode code;
			typename Result::SharedPtr result;
		};

		using FeedbackCallback = std::function<void(typename ClientGoalHandle<ActionT>::SharedPtr, const std::shared_ptr<const Feedback>)>;
		using ResultCallback = std::function<void(const WrappedResult& result)>;

		// result_future_ comes from result_promise_, which is declared earlier and so is already
		// constructed; reordering those members would break this.
		ClientGoalHandle(const GoalInfo& info, FeedbackCallback feedback_callback, ResultCallback result_callback)
		    : info_(info), feedback_callback_(std::move(feedback_callback)), result_callback_(std::move(result_callback)),
		      result_future_(result_promise_.get_future().share())
		{
		}
		// check_known compares handle pointers, so each goal has exactly one handle object.
		ClientGoalHandle(const ClientGoalHandle&) = delete;
		ClientGoalHandle& operator=(const ClientGoalHandle&) = delete;

		const GoalUUID& get_goal_id() const { return info_.goal_id.uuid; }
		rclcpp::Time get_goal_stamp() const { return rclcpp::Time(info_.stamp); }

		/// The last state the server reported (GoalStatus::STATUS_*).
		int8_t get_status()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return status_;
		}

		bool is_feedback_aware()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return static_cast<bool>(feedback_callback_);
		}

		bool is_result_aware()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return result_aware_;
		}

	private:
		friend class Client<ActionT>;

		std::shared_future<WrappedResult> async_get_result()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			// Awareness must be set first, as Client::make_result_aware does.
			if (!result_aware_)
				throw exceptions::UnawareGoalHandleError();
			return result_future_;
		}

		/// True when this call made it aware (the client then asks the server for the result).
		bool set_result_awareness(bool aware)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			bool was = result_aware_;
			result_aware_ = aware;
			// Returns true only for the false-to-true change; a second call returns false, so no
			// duplicate request is sent.
			return aware && !was;
		}

		void set_status(int8_t status)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			status_ = status;
		}

		void set_result_callback(ResultCallback callback)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			result_callback_ = std::move(callback);
		}

		void set_result(const WrappedResult& wrapped)
		{
			ResultCallback callback;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				// A second result, or one arriving after invalidate, is dropped.
				if (has_result_)
					return;
				has_result_ = true;
				status_ = static_cast<int8_t>(wrapped.code);
				result_promise_.set_value(wrapped);
				// Copied so the callback runs after the lock is released and may call get_status
				// without deadlocking.
				callback = result_callback_;
			}
			if (callback)
				callback(wrapped);
		}

		/// The client is going away: a result still awaited becomes an UnawareGoalHandleError.
		void invalidate()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (has_result_)
				return;
			has_result_ = true;
			// Cleared so that later async_get_result calls throw as well.
			result_aware_ = false;
			result_promise_.set_exception(std::make_exception_ptr(exceptions::UnawareGoalHandleError()));
		}

		// Returns a copy that the client invokes without holding this lock.
		FeedbackCallback feedback_callback()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return feedback_callback_;
		}

		GoalInfo info_;
		std::mutex mutex_;
		// Handles exist only for accepted goals, and an earlier status may overwrite this value
		// right after construction.
		int8_t status_ = GoalStatus::STATUS_ACCEPTED;
		bool result_aware_ = false;
		bool has_result_ = false;
		FeedbackCallback feedback_callback_;
		ResultCallback result_callback_;
		std::promise<WrappedResult> result_promise_;
		std::shared_future<WrappedResult> result_future_;
	};
} // namespace rclcpp_action
