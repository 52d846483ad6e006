#pragma once

// The server's handle on one accepted goal. Its owner moves the goal through its states
// (execute, succeed, abort, canceled) from any thread; each change is announced on the status
// topic, and a final state answers every client waiting for the result.

#include <functional>
#include <memory>
#include <mutex>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{
	template <typename ActionT> class Server;

	template <typename ActionT> class ServerGoalHandle
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(ServerGoalHandle)

		using Goal = typename ActionT::Goal;
		using Feedback = typename ActionT::Feedback;
		using Result = typename ActionT::Result;

		ServerGoalHandle(const GoalUUID& goal_id, std::shared_ptr<const Goal> goal, int8_t state, std::weak_ptr<Server<ActionT>> server)
		    : goal_id_(goal_id), goal_(std::move(goal)), state_(state), server_(std::move(server))
		{
		}
		ServerGoalHandle(const ServerGoalHandle&) = delete;
		ServerGoalHandle& operator=(const ServerGoalHandle&) = delete;

		/// A goal let go of before it finished is canceled, as upstream does.
		~ServerGoalHandle()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (is_terminal_state(state_))
				return;
			if (state_ != GoalStatus::STATUS_CANCELING)
				apply(GoalEvent::CANCEL_GOAL, nullptr);
			apply(GoalEvent::CANCELED, std::make_shared<Result>());
		}

		const GoalUUID& get_goal_id() const { return goal_id_; }
		const std::shared_ptr<const Goal> get_goal() const { return goal_; }

		bool is_canceling() const { return state() == GoalStatus::STATUS_CANCELING; }
		bool is_active() const { return !is_terminal_state(state()); }
		bool is_executing() const { return state() == GoalStatus::STATUS_EXECUTING; }

		/// Sends feedback to the clients of the action.
		void publish_feedback(std::shared_ptr<Feedback> feedback_msg)
		{
			if (auto server = server_.lock())
				server->publish_feedback(goal_id_, *feedback_msg);
		}

		/// Each throws rclcpp::exceptions::RCLError when the goal's state does not allow it
		/// (executing a goal twice, finishing one that has finished).
		void execute() { transition(GoalEvent::EXECUTE, nullptr); }
		void succeed(typename Result::SharedPtr result) { transition(GoalEvent::SUCCEED, std::move(result)); }
		void abort(typename Result::SharedPtr result) { transition(GoalEvent::ABORT, std::move(result)); }
		/// Only for a goal that is being canceled.
		void canceled(typename Result::SharedPtr result) { transition(GoalEvent::CANCELED, std::move(result)); }

	private:
		friend class Server<ActionT>;

		int8_t state() const
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return state_;
		}

		/// The server accepted a cancel request for this goal: false when the goal can no
		/// longer be canceled.
		bool try_cancel()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (state_ == GoalStatus::STATUS_CANCELING)
				return true;
			return apply(GoalEvent::CANCEL_GOAL, nullptr);
		}

		void transition(GoalEvent event, typename Result::SharedPtr result)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (!apply(event, result ? std::move(result) : std::make_shared<Result>()))
				throw rclcpp::exceptions::RCLError(
				    1, std::string("goal_handle attempted invalid transition from state ") + goal_state_name(state_),
				    "Failed to update goal state");
		}

		/// With the handle's lock held, so that the server learns the states in order.
		bool apply(GoalEvent event, typename Result::SharedPtr result)
		{
			int8_t next = next_goal_state(state_, event);
			if (next == GoalStatus::STATUS_UNKNOWN)
				return false;
			state_ = next;
			if (auto server = server_.lock())
				server->on_goal_state(goal_id_, next, is_terminal_state(next) ? std::move(result) : nullptr);
			return true;
		}

		const GoalUUID goal_id_;
		const std::shared_ptr<const Goal> goal_;
		mutable std::mutex mutex_;
		int8_t state_;
		std::weak_ptr<Server<ActionT>> server_;
	};
} // namespace rclcpp_action
