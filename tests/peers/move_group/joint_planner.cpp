/*
 * Plans straight-line joint-space motions and reads them back by time. plan_joint_motion checks
 * the group and the first goal constraint's joint targets, then times the move by the joint that
 * needs longest under its velocity limit. It fills evenly spaced points, each timed through
 * duration_from. duration_of and sample then read any trajectory by its points' times,
 * interpolating linearly between neighbours.
 */
#include "joint_planner.hpp"

#include <algorithm>
#include <cmath>

#include <moveit_msgs/msg/move_it_error_codes.hpp>

namespace move_group_peer
{
	namespace
	{
		using Codes = moveit_msgs::msg::MoveItErrorCodes;

		double seconds_of(const builtin_interfaces::msg::Duration& d)
		{
			// For example, sec 1 and nanosec 500000000 give 1.5.
			return d.sec + d.nanosec * 1e-9;
		}
	} // namespace

	builtin_interfaces::msg::Duration duration_from(double seconds)
	{
		// Rounded as a whole, so that a fraction that rounds up to a full second carries.
		const long long nanoseconds = std::llround(seconds * 1e9);
		builtin_interfaces::msg::Duration d;
		// For example, 1.9999999999 s becomes 2000000000 ns, so sec 2 and nanosec 0 rather than
		// nanosec 1000000000.
		d.sec = static_cast<int32_t>(nanoseconds / 1000000000LL);
		d.nanosec = static_cast<uint32_t>(nanoseconds % 1000000000LL);
		return d;
	}

	PlanOutcome plan_joint_motion(const moveit::core::RobotModel& model, const moveit_msgs::msg::MotionPlanRequest& request,
	                              const std::map<std::string, double>& current)
	{
		PlanOutcome outcome;
		// Checked before getJointModelGroup, so an unknown group ends here.
		if (!model.hasJointModelGroup(request.group_name))
		{
			outcome.error_code = Codes::INVALID_GROUP_NAME;
			return outcome;
		}
		const auto* group = model.getJointModelGroup(request.group_name);
		// Only the first constraint set's joint constraints are read; any other sets are ignored.
		if (request.goal_constraints.empty() || request.goal_constraints[0].joint_constraints.empty())
		{
			outcome.error_code = Codes::INVALID_GOAL_CONSTRAINTS;
			return outcome;
		}
		const auto& names = group->getVariableNames();
		std::vector<double> start, goal;
		for (const auto& name : names)
			start.push_back(current.at(name));
		// Joints without a constraint keep their current position in the goal.
		goal = start;
		for (const auto& constraint : request.goal_constraints[0].joint_constraints)
		{
			auto it = std::find(names.begin(), names.end(), constraint.joint_name);
			if (it == names.end())
			{
				outcome.error_code = Codes::INVALID_GOAL_CONSTRAINTS;
				return outcome;
			}
			// A joint named twice takes its last position.
			goal[static_cast<size_t>(it - names.begin())] = constraint.position;
		}
		if (!group->satisfiesPositionBounds(goal.data()))
		{
			outcome.error_code = Codes::INVALID_GOAL_CONSTRAINTS;
			return outcome;
		}
		// A factor of zero, below zero or above one means full speed.
		double scaling = request.max_velocity_scaling_factor > 0.0 && request.max_velocity_scaling_factor <= 1.0
		                     ? request.max_velocity_scaling_factor
		                     : 1.0;
		// A floor of 0.1 s keeps the duration positive when nothing moves, so the velocity
		// division below stays finite.
		double duration = 0.1;
		for (size_t i = 0; i < names.size(); ++i)
		{
			const auto& bounds = model.getJointModel(names[i])->getVariableBounds()[0];
			// For example, a limit of 2, scaling 0.5 and a move of 1.5 take 1.5 s.
			double speed = (bounds.velocity_bounded_ ? bounds.max_velocity_ : 1.0) * scaling;
			duration = std::max(duration, std::fabs(goal[i] - start[i]) / speed);
		}
		// One point per 0.05 s plus the end: the 0.1 s floor gives 3 points, at 0, 0.05 and 0.1 s.
		const size_t count = std::max<size_t>(2, static_cast<size_t>(std::ceil(duration / 0.05)) + 1);
		auto& trajectory = outcome.trajectory.joint_trajectory;
		trajectory.header.frame_id = model.getModelFrame();
		trajectory.joint_names = names;
		for (size_t k = 0; k < count; ++k)
		{
			double s = static_cast<double>(k) / static_cast<double>(count - 1);
			trajectory_msgs::msg::JointTrajectoryPoint point;
			for (size_t i = 0; i < names.size(); ++i)
			{
				point.positions.push_back(start[i] + s * (goal[i] - start[i]));
				// First and last points stand still; the ones between carry the constant
				// straight-line velocity.
				point.velocities.push_back(k == 0 || k + 1 == count ? 0.0 : (goal[i] - start[i]) / duration);
			}
			point.time_from_start = duration_from(s * duration);
			trajectory.points.push_back(point);
		}
		outcome.error_code = Codes::SUCCESS;
		return outcome;
	}

	double duration_of(const trajectory_msgs::msg::JointTrajectory& trajectory)
	{
		return trajectory.points.empty() ? 0.0 : seconds_of(trajectory.points.back().time_from_start);
	}

	std::vector<double> sample(const trajectory_msgs::msg::JointTrajectory& trajectory, double seconds)
	{
		const auto& points = trajectory.points;
		if (points.empty())
			return {};
		// At or before the first point's time, the first point's positions are returned.
		if (seconds <= seconds_of(points.front().time_from_start))
			return points.front().positions;
		for (size_t k = 1; k < points.size(); ++k)
		{
			double t1 = seconds_of(points[k].time_from_start);
			if (seconds > t1)
				continue;
			double t0 = seconds_of(points[k - 1].time_from_start);
			// Two points at the same time yield the later point.
			double s = t1 > t0 ? (seconds - t0) / (t1 - t0) : 1.0;
			std::vector<double> positions(points[k].positions.size());
			// Positions past the shorter of the two rows stay 0.
			for (size_t i = 0; i < positions.size() && i < points[k - 1].positions.size(); ++i)
				positions[i] = points[k - 1].positions[i] + s * (points[k].positions[i] - points[k - 1].positions[i]);
			return positions;
		}
		// Past the last point's time the robot rests at the last point.
		return points.back().positions;
	}
} // namespace move_group_peer
