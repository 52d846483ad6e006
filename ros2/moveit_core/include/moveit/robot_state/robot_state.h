#pragma once

// Positions of all variables of a robot model, read and written whole or by planning group.

#include <string>
#include <vector>

#include "moveit/robot_model/robot_model.h"

namespace moveit
{
	namespace core
	{
		class RobotState
		{
		public:
			/// Starts at the model's default positions.
			explicit RobotState(const RobotModelConstPtr& robot_model);

			const RobotModelConstPtr& getRobotModel() const { return robot_model_; }
			size_t getVariableCount() const { return position_.size(); }
			const std::vector<std::string>& getVariableNames() const { return robot_model_->getVariableNames(); }
			const double* getVariablePositions() const { return position_.data(); }
			double* getVariablePositions() { return position_.data(); }
			/// Throws std::out_of_range for a variable the model does not have.
			double getVariablePosition(const std::string& variable) const;
			void setVariablePosition(const std::string& variable, double value);
			void setToDefaultValues();

			/// The group's variables, in the group's variable order.
			void copyJointGroupPositions(const JointModelGroup* group, std::vector<double>& values) const;
			void copyJointGroupPositions(const std::string& group, std::vector<double>& values) const;
			/// `values` must hold one value per variable of the group.
			void setJointGroupPositions(const JointModelGroup* group, const std::vector<double>& values);
			bool satisfiesBounds(const JointModelGroup* group, double margin = 0.0) const;

		private:
			RobotModelConstPtr robot_model_;
			std::vector<double> position_;
		};

		using RobotStatePtr = std::shared_ptr<RobotState>;
		using RobotStateConstPtr = std::shared_ptr<const RobotState>;
	} // namespace core
} // namespace moveit
