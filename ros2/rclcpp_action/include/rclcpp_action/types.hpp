#pragma once

// Goal ids, goal states and the goal state machine shared by action clients and servers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <action_msgs/msg/goal_info.hpp>
#include <action_msgs/msg/goal_status.hpp>
#include <action_msgs/msg/goal_status_array.hpp>
#include <action_msgs/srv/cancel_goal.hpp>

namespace rclcpp_action
{
	using GoalUUID = std::array<uint8_t, 16>;
	using GoalStatus = action_msgs::msg::GoalStatus;
	using GoalInfo = action_msgs::msg::GoalInfo;

	/// The id as 32 hex digits in byte order.
	std::string to_string(const GoalUUID& goal_id);

	/// A fresh random (version 4) id; never all zero, which names every goal in a cancel request.
	GoalUUID generate_goal_id();

	/// What a goal's owner asks of its state.
	enum class GoalEvent
	{
		EXECUTE,
		CANCEL_GOAL,
		SUCCEED,
		ABORT,
		CANCELED,
	};

	/// The state a goal in `state` (a GoalStatus::STATUS_* value) moves to on `event`, or
	/// GoalStatus::STATUS_UNKNOWN when the event is not allowed there.
	int8_t next_goal_state(int8_t state, GoalEvent event);

	/// SUCCEEDED, CANCELED and ABORTED.
	bool is_terminal_state(int8_t state);

	/// Name of a state ("ACCEPTED", ...), for messages.
	const char* goal_state_name(int8_t state);
} // namespace rclcpp_action

namespace std
{
	template <> struct hash<rclcpp_action::GoalUUID>
	{
		size_t operator()(const rclcpp_action::GoalUUID& uuid) const noexcept
		{
			size_t result = 0;
			for (size_t i = 0; i < uuid.size(); ++i)
				result = result * 131 + uuid[i];
			return result;
		}
	};
} // namespace std
