/*
 * Keeps one position per model variable, in the model's variable order. It reads or writes a
 * group's share by walking the group's active joints and using each joint's first variable index,
 * so group vectors follow the group's variable order.
 */
#include "moveit/robot_state/robot_state.h"

#include <stdexcept>

namespace moveit
{
	namespace core
	{
		RobotState::RobotState(const RobotModelConstPtr& robot_model) : robot_model_(robot_model)
		{
			setToDefaultValues();
		}

		void RobotState::setToDefaultValues()
		{
			// Resizes position_ to the model's variable count and fills it with each joint's
			// defaults.
			robot_model_->getVariableDefaultPositions(position_);
		}

		double RobotState::getVariablePosition(const std::string& variable) const
		{
			int index = robot_model_->getVariableIndex(variable);
			// An unknown name throws here instead of indexing with -1.
			if (index < 0)
				throw std::out_of_range("Unknown variable " + variable);
			return position_[static_cast<size_t>(index)];
		}

		void RobotState::setVariablePosition(const std::string& variable, double value)
		{
			int index = robot_model_->getVariableIndex(variable);
			if (index < 0)
				throw std::out_of_range("Unknown variable " + variable);
			position_[static_cast<size_t>(index)] = value;
		}

		void RobotState::copyJointGroupPositions(const JointModelGroup* group, std::vector<double>& values) const
		{
			values.clear();
			for (const JointModel* joint : group->getActiveJointModels())
				for (size_t i = 0; i < joint->getVariableCount(); ++i)
					values.push_back(position_[static_cast<size_t>(joint->getFirstVariableIndex()) + i]);
		}

		void RobotState::copyJointGroupPositions(const std::string& group, std::vector<double>& values) const
		{
			const JointModelGroup* model_group = robot_model_->getJointModelGroup(group);
			if (!model_group)
			{
				// An unknown group, which the model has already logged, yields an empty vector
				// rather than an exception.
				values.clear();
				return;
			}
			copyJointGroupPositions(model_group, values);
		}

		void RobotState::setJointGroupPositions(const JointModelGroup* group, const std::vector<double>& values)
		{
			// The size is checked before any write, so a vector of the wrong size leaves the state
			// unchanged.
			if (values.size() != group->getVariableCount())
				throw std::invalid_argument("Group " + group->getName() + " has " + std::to_string(group->getVariableCount()) +
				                            " variables, not " + std::to_string(values.size()));
			size_t k = 0;
			for (const JointModel* joint : group->getActiveJointModels())
				for (size_t i = 0; i < joint->getVariableCount(); ++i)
					position_[static_cast<size_t>(joint->getFirstVariableIndex()) + i] = values[k++];
		}

		bool RobotState::satisfiesBounds(const JointModelGroup* group, double margin) const
		{
			std::vector<double> values;
			// Gathers the group's values into the contiguous layout that satisfiesPositionBounds
			// walks with its offsets.
			copyJointGroupPositions(group, values);
			return group->satisfiesPositionBounds(values.data(), margin);
		}
	} // namespace core
} // namespace moveit
