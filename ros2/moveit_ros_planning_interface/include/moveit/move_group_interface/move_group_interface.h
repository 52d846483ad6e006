#pragma once

// A client of a running move_group node for one planning group: joint targets, planning through
// the move_action action, execution through execute_trajectory, and stopping. Every wait is
// bounded, so a move_group that is absent, silent or goes away never holds a caller for good.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <moveit/robot_model/robot_model.h>
#include <moveit/robot_state/robot_state.h>
#include <moveit/utils/moveit_error_code.h>
#include <moveit_msgs/msg/robot_state.hpp>
#include <moveit_msgs/msg/robot_trajectory.hpp>
#include <tf2_ros/buffer.h>

#include "rclcpp/duration.hpp"
#include "rclcpp/node.hpp"

namespace moveit
{
	namespace planning_interface
	{
		using MoveItErrorCode = moveit::core::MoveItErrorCode;

		class MoveGroupInterface
		{
		public:
			/// "robot_description"; its semantic counterpart is this name + "_semantic".
			static const std::string ROBOT_DESCRIPTION;
			/// Waits given as zero or less (upstream: zero waits for ever) last this long.
			static constexpr std::chrono::seconds DEFAULT_SERVER_WAIT{5};
			/// How long a goal request may go unanswered by move_group.
			static constexpr std::chrono::seconds GOAL_RESPONSE_WAIT{5};
			/// How long a plan may take beyond the allowed planning time.
			static constexpr std::chrono::seconds PLAN_RESULT_MARGIN{5};

			struct Options
			{
				Options(std::string group_name, std::string desc = ROBOT_DESCRIPTION, std::string move_group_namespace = "")
				    : group_name_(std::move(group_name)), robot_description_(std::move(desc)),
				      move_group_namespace_(std::move(move_group_namespace))
				{
				}
				std::string group_name_;
				/// Name of the parameters holding the URDF (and, with "_semantic", the SRDF).
				std::string robot_description_;
				/// Where move_group runs; empty: the node's namespace.
				std::string move_group_namespace_;
				/// Given: used in place of the parameters.
				moveit::core::RobotModelConstPtr robot_model_;
			};

			struct Plan
			{
				moveit_msgs::msg::RobotState start_state_;
				moveit_msgs::msg::RobotTrajectory trajectory_;
				double planning_time_ = 0.0;
			};

			/// Reads the robot model from `node`'s parameters robot_description and
			/// robot_description_semantic, or when `node` has none, from those of the node
			/// "<namespace>/move_group"; connects to "<namespace>/move_action" and
			/// "<namespace>/execute_trajectory". Waits up to `wait_for_servers` for move_group (a
			/// zero or negative duration: DEFAULT_SERVER_WAIT). Throws std::runtime_error when the
			/// model cannot be read or built, the group is unknown, or a server does not appear.
			/// `tf_buffer` is not used.
			MoveGroupInterface(const rclcpp::Node::SharedPtr& node, const Options& opt,
			                   const std::shared_ptr<tf2_ros::Buffer>& tf_buffer = std::shared_ptr<tf2_ros::Buffer>(),
			                   const rclcpp::Duration& wait_for_servers = rclcpp::Duration(0, 0));
			MoveGroupInterface(const rclcpp::Node::SharedPtr& node, const std::string& group,
			                   const std::shared_ptr<tf2_ros::Buffer>& tf_buffer = std::shared_ptr<tf2_ros::Buffer>(),
			                   const rclcpp::Duration& wait_for_servers = rclcpp::Duration(0, 0));
			~MoveGroupInterface();
			MoveGroupInterface(const MoveGroupInterface&) = delete;
			MoveGroupInterface& operator=(const MoveGroupInterface&) = delete;

			const std::string& getName() const;
			moveit::core::RobotModelConstPtr getRobotModel() const;
			const std::vector<std::string>& getJointModelGroupNames() const;
			/// Every joint of the group, and the ones with variables.
			const std::vector<std::string>& getJointNames() const;
			const std::vector<std::string>& getActiveJoints() const;
			/// One name per variable, in the order of getJointValueTarget().
			const std::vector<std::string>& getVariableNames() const;
			unsigned int getVariableCount() const;
			const std::string& getPlanningFrame() const;
			/// "<namespace>/move_action" etc. resolve under this namespace.
			const std::string& getMoveGroupNamespace() const;

			void setPlanningTime(double seconds);
			double getPlanningTime() const;
			void setNumPlanningAttempts(unsigned int num_planning_attempts);
			void setMaxVelocityScalingFactor(double max_velocity_scaling_factor);
			void setMaxAccelerationScalingFactor(double max_acceleration_scaling_factor);
			void setPlannerId(const std::string& planner_id);
			void setPlanningPipelineId(const std::string& pipeline_id);
			void setGoalJointTolerance(double tolerance);
			double getGoalJointTolerance() const;

			/// The group's variables of the joint target (the model's defaults until set).
			void getJointValueTarget(std::vector<double>& group_variable_values) const;
			const moveit::core::RobotState& getJointValueTarget() const;
			/// False (target unchanged) for a vector whose size is not the group's variable
			/// count; false (target set) for values outside the joint limits.
			bool setJointValueTarget(const std::vector<double>& group_variable_values);
			/// False for a name the group lacks (target unchanged) or values out of limits.
			bool setJointValueTarget(const std::map<std::string, double>& variable_values);
			bool setJointValueTarget(const std::string& joint_name, double value);
			/// A group state of the SRDF.
			bool setNamedTarget(const std::string& name);

			/// Plans (only) from the current state to the joint target. SUCCESS with `plan`
			/// filled; move_group's error code when it failed; FAILURE when it refused the goal or
			/// is not there; TIMED_OUT when no answer came within the bounds above;
			/// COMMUNICATION_FAILURE when move_group went away while planning.
			MoveItErrorCode plan(Plan& plan);
			/// Hands the trajectory to execute_trajectory and returns once move_group accepted it
			/// (SUCCESS), refused it or is not there (FAILURE), or did not answer (TIMED_OUT).
			MoveItErrorCode asyncExecute(const Plan& plan);
			MoveItErrorCode asyncExecute(const moveit_msgs::msg::RobotTrajectory& trajectory);
			/// Stops the running execution: "stop" on trajectory_execution_event.
			void stop();
			/// Not in upstream: cancels every execution this interface started that has not ended.
			/// Like goals given up on, each is kept (also past this interface) until move_group
			/// confirmed its cancel, and the end of the process waits for that (bounded).
			void cancelAsyncExecutions();
			/// Not in upstream: true when every goal this interface gave up on has a known fate
			/// (refused by move_group, or canceled with its confirmation).
			bool goalsGivenUpOnSettled() const;
			/// Not in upstream: true while a motion this interface gave up on (or asked to cancel)
			/// has no known fate and a move_group that may run it is still on the graph. Once that
			/// move_group has left, the motion no longer counts (it is still canceled should it
			/// ever be accepted).
			bool motionGivenUpOnPending() const;
			/// Not in upstream: why a goal sent now could reach more than one move_group: more than one
			/// server answers "<namespace>/move_action" or "<namespace>/execute_trajectory" on the graph
			/// (naming the action and how many), as when a second move_group was started beside one that
			/// is frozen. An action goal reaches every server of its name, so `plan` and `asyncExecute`
			/// send nothing then (FAILURE). Empty while each action has one server at most.
			std::string whySeveralServers() const;

		private:
			class Impl;
			std::unique_ptr<Impl> impl_;
		};
	} // namespace planning_interface
} // namespace moveit
