#pragma once

// One joint of a robot model: its type, its variables and their bounds, from the URDF.

#include <string>
#include <vector>

namespace moveit
{
	namespace core
	{
		struct VariableBounds
		{
			double min_position_ = 0.0;
			double max_position_ = 0.0;
			bool position_bounded_ = false;
			double min_velocity_ = 0.0;
			double max_velocity_ = 0.0;
			bool velocity_bounded_ = false;
		};

		class JointModel
		{
		public:
			enum JointType
			{
				UNKNOWN,
				REVOLUTE,
				PRISMATIC,
				PLANAR,
				FLOATING,
				FIXED,
			};
			using Bounds = std::vector<VariableBounds>;

			JointModel(std::string name, JointType type, std::string parent_link, std::string child_link)
			    : name_(std::move(name)), type_(type), parent_link_(std::move(parent_link)), child_link_(std::move(child_link))
			{
			}

			const std::string& getName() const { return name_; }
			JointType getType() const { return type_; }
			/// "Revolute", "Prismatic", "Planar", "Floating", "Fixed" or "Unknown".
			std::string getTypeName() const;
			/// Revolute without limits.
			bool isContinuous() const { return continuous_; }
			/// Mimic joints follow another joint and are not set on their own.
			bool isPassive() const { return mimic_; }
			/// The joint this one follows (value = factor * leader + offset), or null.
			const JointModel* getMimic() const { return mimic_leader_; }
			double getMimicFactor() const { return mimic_factor_; }
			double getMimicOffset() const { return mimic_offset_; }
			const std::string& getParentLinkName() const { return parent_link_; }
			const std::string& getChildLinkName() const { return child_link_; }
			const std::vector<std::string>& getVariableNames() const { return variable_names_; }
			size_t getVariableCount() const { return variable_names_.size(); }
			const Bounds& getVariableBounds() const { return bounds_; }
			/// Index of the joint in the model, and of its first variable in the model's variables.
			int getJointIndex() const { return joint_index_; }
			int getFirstVariableIndex() const { return first_variable_index_; }

			/// `values` holds this joint's variables.
			bool satisfiesPositionBounds(const double* values, double margin = 0.0) const;
			/// 0 where the bounds allow it, else the middle of the bounds.
			void getVariableDefaultPositions(double* values) const;

		private:
			friend class RobotModel;

			std::string name_;
			JointType type_;
			std::string parent_link_;
			std::string child_link_;
			bool continuous_ = false;
			bool mimic_ = false;
			std::string mimic_leader_name_;
			const JointModel* mimic_leader_ = nullptr;
			double mimic_factor_ = 1.0;
			double mimic_offset_ = 0.0;
			std::vector<std::string> variable_names_;
			Bounds bounds_;
			int joint_index_ = -1;
			int first_variable_index_ = -1;
		};
	} // namespace core
} // namespace moveit
