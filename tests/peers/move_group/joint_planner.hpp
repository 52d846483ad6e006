#pragma once

// Plans in joint space for the simulated move_group: a straight line from the current state to
// the joint goal, timed by the joints' velocity limits.

#include <map>
#include <string>
#include <vector>

#include <moveit/robot_model/robot_model.h>
#include <moveit_msgs/msg/motion_plan_request.hpp>
#include <moveit_msgs/msg/robot_trajectory.hpp>

namespace move_group_peer
{
	struct PlanOutcome
	{
		int32_t error_code = 0;
		moveit_msgs::msg::RobotTrajectory trajectory;
	};

	/// `current` holds every model variable. INVALID_GROUP_NAME, INVALID_GOAL_CONSTRAINTS (no
	/// joint goal, a joint outside the group, a value outside its limits) or SUCCESS.
	PlanOutcome plan_joint_motion(const moveit::core::RobotModel& model, const moveit_msgs::msg::MotionPlanRequest& request,
	                              const std::map<std::string, double>& current);

	/// Positions of the trajectory's joints at `seconds` from its start (the last point after its end).
	std::vector<double> sample(const trajectory_msgs::msg::JointTrajectory& trajectory, double seconds);

	/// `seconds` (not negative) as a message duration, rounded to the nanosecond.
	builtin_interfaces::msg::Duration duration_from(double seconds);

	double duration_of(const trajectory_msgs::msg::JointTrajectory& trajectory);
} // namespace move_group_peer
