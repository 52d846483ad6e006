#pragma once

// A planning group of a robot model: its joints in the model's order, its variables, its links.

#include <map>
#include <string>
#include <vector>

#include <srdfdom/model.h>

#include "moveit/robot_model/joint_model.h"

namespace moveit
{
	namespace core
	{
		class RobotModel;

		class JointModelGroup
		{
		public:
			JointModelGroup(const std::string& name, const srdf::Model::Group& config, const std::vector<const JointModel*>& joints,
			                const RobotModel* parent);

			const std::string& getName() const { return name_; }
			const RobotModel& getParentModel() const { return *parent_; }
			const srdf::Model::Group& getConfig() const { return config_; }

			/// Every joint of the group, fixed ones included, in the model's order.
			const std::vector<const JointModel*>& getJointModels() const { return joints_; }
			const std::vector<std::string>& getJointModelNames() const { return joint_names_; }
			/// The joints that carry variables and are not passive.
			const std::vector<const JointModel*>& getActiveJointModels() const { return active_joints_; }
			const std::vector<std::string>& getActiveJointModelNames() const { return active_joint_names_; }
			const std::vector<std::string>& getVariableNames() const { return variable_names_; }
			unsigned int getVariableCount() const { return static_cast<unsigned int>(variable_names_.size()); }
			/// Child links of the group's joints, in the same order.
			const std::vector<std::string>& getLinkModelNames() const { return link_names_; }
			const std::vector<std::string>& getSubgroupNames() const { return config_.subgroups_; }
			bool isChain() const { return !config_.chains_.empty(); }

			bool hasJointModel(const std::string& joint) const;
			const JointModel* getJointModel(const std::string& joint) const;

			/// `state` holds the group's variables in getVariableNames() order.
			bool satisfiesPositionBounds(const double* state, double margin = 0.0) const;
			void getVariableDefaultPositions(std::vector<double>& values) const;
			/// Group states of the SRDF for this group.
			const std::vector<std::string>& getDefaultStateNames() const { return default_state_names_; }
			bool getVariableDefaultPositions(const std::string& name, std::map<std::string, double>& values) const;

		private:
			friend class RobotModel;

			std::string name_;
			srdf::Model::Group config_;
			const RobotModel* parent_;
			std::vector<const JointModel*> joints_;
			std::vector<std::string> joint_names_;
			std::vector<const JointModel*> active_joints_;
			std::vector<std::string> active_joint_names_;
			std::vector<std::string> variable_names_;
			std::vector<std::string> link_names_;
			std::vector<std::string> default_state_names_;
			std::map<std::string, std::map<std::string, double>> default_states_;
		};
	} // namespace core
} // namespace moveit
