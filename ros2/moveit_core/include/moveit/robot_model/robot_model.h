#pragma once

// A robot model built from a URDF and an SRDF: the joints (depth first from the root link) with
// their variables and limits, and the planning groups of the SRDF.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <srdfdom/model.h>
#include <urdf_model/model.h>
#include <urdf_world/types.h>

#include "moveit/robot_model/joint_model.h"
#include "moveit/robot_model/joint_model_group.h"

namespace moveit
{
	namespace core
	{
		class RobotModel
		{
		public:
			/// A model without a root link has no joints; check getJointModels() before use.
			RobotModel(const urdf::ModelInterfaceSharedPtr& urdf_model, const srdf::ModelConstSharedPtr& srdf_model);
			~RobotModel();
			RobotModel(const RobotModel&) = delete;
			RobotModel& operator=(const RobotModel&) = delete;

			const std::string& getName() const { return name_; }
			/// The root link: the frame the model's poses are expressed in.
			const std::string& getModelFrame() const { return root_link_; }
			const std::string& getRootLinkName() const { return root_link_; }
			const urdf::ModelInterfaceSharedPtr& getURDF() const { return urdf_; }
			const srdf::ModelConstSharedPtr& getSRDF() const { return srdf_; }

			const std::vector<const JointModel*>& getJointModels() const { return joint_pointers_; }
			const std::vector<std::string>& getJointModelNames() const { return joint_names_; }
			const std::vector<const JointModel*>& getActiveJointModels() const { return active_joints_; }
			const JointModel* getJointModel(const std::string& name) const;
			bool hasJointModel(const std::string& name) const { return getJointModel(name) != nullptr; }
			const std::vector<std::string>& getVariableNames() const { return variable_names_; }
			size_t getVariableCount() const { return variable_names_.size(); }
			int getVariableIndex(const std::string& variable) const;
			void getVariableDefaultPositions(std::vector<double>& values) const;

			bool hasJointModelGroup(const std::string& group) const;
			/// Null (with a log line) for a group the SRDF does not define.
			const JointModelGroup* getJointModelGroup(const std::string& group) const;
			const std::vector<const JointModelGroup*>& getJointModelGroups() const { return group_pointers_; }
			const std::vector<std::string>& getJointModelGroupNames() const { return group_names_; }

		private:
			void add_joints(const urdf::Link& link);
			void add_group(const srdf::Model::Group& group);
			bool collect_group_joints(const srdf::Model::Group& group, std::vector<const JointModel*>& joints,
			                          std::vector<std::string>& visiting) const;

			std::string name_;
			std::string root_link_;
			urdf::ModelInterfaceSharedPtr urdf_;
			srdf::ModelConstSharedPtr srdf_;
			std::vector<std::unique_ptr<JointModel>> joints_;
			std::vector<const JointModel*> joint_pointers_;
			std::vector<std::string> joint_names_;
			std::vector<const JointModel*> active_joints_;
			std::vector<std::string> variable_names_;
			std::map<std::string, const JointModel*> joints_by_name_;
			std::vector<std::unique_ptr<JointModelGroup>> groups_;
			std::vector<const JointModelGroup*> group_pointers_;
			std::vector<std::string> group_names_;
		};

		using RobotModelPtr = std::shared_ptr<RobotModel>;
		using RobotModelConstPtr = std::shared_ptr<const RobotModel>;
	} // namespace core
} // namespace moveit
