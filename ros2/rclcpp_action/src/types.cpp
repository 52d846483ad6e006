/*
 * Implements the goal id helpers and the goal state machine. ACCEPTED may move to EXECUTING or
 * CANCELING; EXECUTING may move to CANCELING, SUCCEEDED or ABORTED; CANCELING may move to any of
 * the three terminal states. Nothing leaves a terminal state.
 */
#include "rclcpp_action/types.hpp"

#include <mutex>
#include <random>

namespace rclcpp_action
{
	std::string to_string(const GoalUUID& goal_id)
	{
		static const char digits[] = "0123456789abcdef";
		std::string text;
		text.reserve(32);
		for (uint8_t byte : goal_id)
		{
			// The high nibble comes first, so byte 0xa5 becomes "a5".
			text.push_back(digits[byte >> 4]);
			text.push_back(digits[byte & 0x0f]);
		}
		return text;
	}

	GoalUUID generate_goal_id()
	{
		// One engine serves the whole process and is seeded once from random_device; the mutex
		// serializes the callers that draw from it.
		static std::mutex mutex;
		static std::mt19937_64 engine{std::random_device{}()};
		GoalUUID id{};
		std::lock_guard<std::mutex> lock(mutex);
		// Two 64-bit draws fill the 16 bytes, each draw laid out lowest byte first.
		for (size_t i = 0; i < id.size(); i += 8)
		{
			uint64_t bits = engine();
			for (size_t k = 0; k < 8; ++k)
				id[i + k] = static_cast<uint8_t>(bits >> (8 * k));
		}
		id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40); // version 4
		id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80); // RFC 4122 variant
		return id;
	}

	// Each case allows only the states named in it. Every other state, terminal or unknown ones
	// included, yields STATUS_UNKNOWN, which ServerGoalHandle treats as a refused transition.
	int8_t next_goal_state(int8_t state, GoalEvent event)
	{
		switch (event)
		{
		case GoalEvent::EXECUTE:
			return state == GoalStatus::STATUS_ACCEPTED ? GoalStatus::STATUS_EXECUTING : GoalStatus::STATUS_UNKNOWN;
		case GoalEvent::CANCEL_GOAL:
			return state == GoalStatus::STATUS_ACCEPTED || state == GoalStatus::STATUS_EXECUTING ? GoalStatus::STATUS_CANCELING
			                                                                                     : GoalStatus::STATUS_UNKNOWN;
		case GoalEvent::SUCCEED:
			return state == GoalStatus::STATUS_EXECUTING || state == GoalStatus::STATUS_CANCELING ? GoalStatus::STATUS_SUCCEEDED
			                                                                                      : GoalStatus::STATUS_UNKNOWN;
		case GoalEvent::ABORT:
			return state == GoalStatus::STATUS_EXECUTING || state == GoalStatus::STATUS_CANCELING ? GoalStatus::STATUS_ABORTED
			                                                                                      : GoalStatus::STATUS_UNKNOWN;
		case GoalEvent::CANCELED:
			return state == GoalStatus::STATUS_CANCELING ? GoalStatus::STATUS_CANCELED : GoalStatus::STATUS_UNKNOWN;
		}
		return GoalStatus::STATUS_UNKNOWN;
	}

	bool is_terminal_state(int8_t state)
	{
		return state == GoalStatus::STATUS_SUCCEEDED || state == GoalStatus::STATUS_CANCELED || state == GoalStatus::STATUS_ABORTED;
	}

	// Any value outside the six states gives "UNKNOWN".
	const char* goal_state_name(int8_t state)
	{
		switch (state)
		{
		case GoalStatus::STATUS_ACCEPTED:
			return "ACCEPTED";
		case GoalStatus::STATUS_EXECUTING:
			return "EXECUTING";
		case GoalStatus::STATUS_CANCELING:
			return "CANCELING";
		case GoalStatus::STATUS_SUCCEEDED:
			return "SUCCEEDED";
		case GoalStatus::STATUS_CANCELED:
			return "CANCELED";
		case GoalStatus::STATUS_ABORTED:
			return "ABORTED";
		default:
			return "UNKNOWN";
		}
	}
} // namespace rclcpp_action
