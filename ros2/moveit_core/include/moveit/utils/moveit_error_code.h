#pragma once

// MoveIt's error code: the moveit_msgs value, true only for SUCCESS.

#include <string>

#include <moveit_msgs/msg/move_it_error_codes.hpp>

namespace moveit
{
	namespace core
	{
		class MoveItErrorCode : public moveit_msgs::msg::MoveItErrorCodes
		{
		public:
			MoveItErrorCode() { val = 0; }
			MoveItErrorCode(int code) { val = code; }                                           // NOLINT: implicit as upstream
			MoveItErrorCode(const moveit_msgs::msg::MoveItErrorCodes& code) { val = code.val; } // NOLINT
			explicit operator bool() const { return val == moveit_msgs::msg::MoveItErrorCodes::SUCCESS; }
			bool operator==(const int c) const { return val == c; }
			bool operator!=(const int c) const { return val != c; }
		};

		/// The constant's name for every code moveit_msgs defines ("SUCCESS", "PLANNING_FAILED",
		/// ...); any other value gives "UNKNOWN_ERROR_CODE (<value>)".
		std::string error_code_to_string(MoveItErrorCode error_code);
	} // namespace core
} // namespace moveit
