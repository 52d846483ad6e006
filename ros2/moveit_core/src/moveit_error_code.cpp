/*
 * Turns a MoveItErrorCode into the name of its moveit_msgs constant by switching on the stored
 * integer, so codes can be logged and reported by name.
 */
#include "moveit/utils/moveit_error_code.h"

namespace moveit
{
	namespace core
	{
		// The code is taken by value, and every path returns a fresh, non-empty string that
		// callers can log directly.
		std::string error_code_to_string(MoveItErrorCode error_code)
		{
			using C = moveit_msgs::msg::MoveItErrorCodes;
			// The cases match on the named constants rather than on literal numbers, so each
			// returned name follows whatever value moveit_msgs gives that constant.
			switch (error_code.val)
			{
			case C::SUCCESS:
				return "SUCCESS";
			case C::FAILURE:
				return "FAILURE";
			case C::PLANNING_FAILED:
				return "PLANNING_FAILED";
			case C::INVALID_MOTION_PLAN:
				return "INVALID_MOTION_PLAN";
			case C::MOTION_PLAN_INVALIDATED_BY_ENVIRONMENT_CHANGE:
				return "MOTION_PLAN_INVALIDATED_BY_ENVIRONMENT_CHANGE";
			case C::CONTROL_FAILED:
				return "CONTROL_FAILED";
			case C::UNABLE_TO_AQUIRE_SENSOR_DATA:
				return "UNABLE_TO_AQUIRE_SENSOR_DATA";
			case C::TIMED_OUT:
				return "TIMED_OUT";
			case C::PREEMPTED:
				return "PREEMPTED";
			case C::START_STATE_IN_COLLISION:
				return "START_STATE_IN_COLLISION";
			case C::START_STATE_VIOLATES_PATH_CONSTRAINTS:
				return "START_STATE_VIOLATES_PATH_CONSTRAINTS";
			case C::START_STATE_INVALID:
				return "START_STATE_INVALID";
			case C::GOAL_IN_COLLISION:
				return "GOAL_IN_COLLISION";
			case C::GOAL_VIOLATES_PATH_CONSTRAINTS:
				return "GOAL_VIOLATES_PATH_CONSTRAINTS";
			case C::GOAL_CONSTRAINTS_VIOLATED:
				return "GOAL_CONSTRAINTS_VIOLATED";
			case C::GOAL_STATE_INVALID:
				return "GOAL_STATE_INVALID";
			case C::UNRECOGNIZED_GOAL_TYPE:
				return "UNRECOGNIZED_GOAL_TYPE";
			case C::INVALID_GROUP_NAME:
				return "INVALID_GROUP_NAME";
			case C::INVALID_GOAL_CONSTRAINTS:
				return "INVALID_GOAL_CONSTRAINTS";
			case C::INVALID_ROBOT_STATE:
				return "INVALID_ROBOT_STATE";
			case C::INVALID_LINK_NAME:
				return "INVALID_LINK_NAME";
			case C::INVALID_OBJECT_NAME:
				return "INVALID_OBJECT_NAME";
			case C::FRAME_TRANSFORM_FAILURE:
				return "FRAME_TRANSFORM_FAILURE";
			case C::COLLISION_CHECKING_UNAVAILABLE:
				return "COLLISION_CHECKING_UNAVAILABLE";
			case C::ROBOT_STATE_STALE:
				return "ROBOT_STATE_STALE";
			case C::SENSOR_INFO_STALE:
				return "SENSOR_INFO_STALE";
			case C::COMMUNICATION_FAILURE:
				return "COMMUNICATION_FAILURE";
			case C::CRASH:
				return "CRASH";
			case C::ABORT:
				return "ABORT";
			case C::NO_IK_SOLUTION:
				return "NO_IK_SOLUTION";
			default:
				// Any value that no case names falls through to here and keeps its number: if no
				// constant equals 12345, a code of 12345 yields "UNKNOWN_ERROR_CODE (12345)", and
				// a negative value keeps its minus sign.
				return "UNKNOWN_ERROR_CODE (" + std::to_string(error_code.val) + ")";
			}
		}
	} // namespace core
} // namespace moveit
