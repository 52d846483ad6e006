/*
 * Builds a robot model from a URDF and an SRDF and answers the per-joint and per-group queries on
 * it. The constructor walks the URDF depth first through add_joints, which gives each new
 * JointModel its joint index and first variable index as it is appended, so joint order and
 * variable order agree. The constructor then fills the lookup tables and resolves mimic leaders.
 * Last, it builds each SRDF group: collect_group_joints gathers the group's joints, and add_group
 * sorts them into model order before JointModelGroup derives the group's variables from them.
 */
#include "moveit/robot_model/robot_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rclcpp/logging.hpp"

namespace moveit
{
	namespace core
	{
		namespace
		{
			rclcpp::Logger logger()
			{
				return rclcpp::get_logger("moveit_robot_model.robot_model");
			}
		} // namespace

		std::string JointModel::getTypeName() const
		{
			// Any type other than the five named ones, such as UNKNOWN for an unsupported URDF
			// joint, reads as "Unknown".
			switch (type_)
			{
			case REVOLUTE:
				return "Revolute";
			case PRISMATIC:
				return "Prismatic";
			case PLANAR:
				return "Planar";
			case FLOATING:
				return "Floating";
			case FIXED:
				return "Fixed";
			default:
				return "Unknown";
			}
		}

		bool JointModel::satisfiesPositionBounds(const double* values, double margin) const
		{
			// Reads one value per entry of bounds_, and add_joints makes that one per variable
			// name. A NaN or infinite value fails even when the variable is unbounded. The margin
			// widens both ends: bounds [-1, 1] with margin 0.1 accept 1.05 and reject 1.2.
			for (size_t i = 0; i < bounds_.size(); ++i)
			{
				if (!std::isfinite(values[i]))
					return false;
				if (bounds_[i].position_bounded_ &&
				    (values[i] < bounds_[i].min_position_ - margin || values[i] > bounds_[i].max_position_ + margin))
					return false;
			}
			return true;
		}

		void JointModel::getVariableDefaultPositions(double* values) const
		{
			for (size_t i = 0; i < bounds_.size(); ++i)
			{
				const auto& b = bounds_[i];
				// The default is zero when the range contains zero or the variable is unbounded,
				// and the midpoint otherwise: [0.5, 1.5] gives 1.0, while [-1, 2] gives 0. Index 6
				// below is rot_w, the seventh floating variable in add_joints' order.
				values[i] = (b.min_position_ <= 0.0 && b.max_position_ >= 0.0) || !b.position_bounded_
				                ? 0.0
				                : (b.min_position_ + b.max_position_) / 2.0;
			}
			// A floating joint's orientation is the identity quaternion.
			if (type_ == FLOATING)
				values[6] = 1.0;
		}

		// Every joint adds its name and its child link. Only joints that have variables and are
		// not passive add to the active lists and the variables. Because add_group passes the
		// joints sorted by model index, each active joint's variables form one run, in model
		// order, which the offset walks below rely on.
		JointModelGroup::JointModelGroup(const std::string& name, const srdf::Model::Group& config,
		                                 const std::vector<const JointModel*>& joints, const RobotModel* parent)
		    : name_(name), config_(config), parent_(parent), joints_(joints)
		{
			for (const JointModel* joint : joints_)
			{
				joint_names_.push_back(joint->getName());
				link_names_.push_back(joint->getChildLinkName());
				if (joint->getVariableCount() > 0 && !joint->isPassive())
				{
					active_joints_.push_back(joint);
					active_joint_names_.push_back(joint->getName());
					for (const auto& variable : joint->getVariableNames())
						variable_names_.push_back(variable);
				}
			}
		}

		bool JointModelGroup::hasJointModel(const std::string& joint) const
		{
			return getJointModel(joint) != nullptr;
		}

		const JointModel* JointModelGroup::getJointModel(const std::string& joint) const
		{
			for (const JointModel* model : joints_)
				if (model->getName() == joint)
					return model;
			return nullptr;
		}

		bool JointModelGroup::satisfiesPositionBounds(const double* state, double margin) const
		{
			// Each active joint consumes its own run of `state`: with a revolute joint followed by
			// a planar one, the first checks state[0] and the second checks state[1] to state[3].
			size_t offset = 0;
			for (const JointModel* joint : active_joints_)
			{
				if (!joint->satisfiesPositionBounds(state + offset, margin))
					return false;
				offset += joint->getVariableCount();
			}
			return true;
		}

		void JointModelGroup::getVariableDefaultPositions(std::vector<double>& values) const
		{
			// The vector is sized to the group's variable count first, and each active joint then
			// writes its defaults at the same offsets that satisfiesPositionBounds uses.
			values.assign(variable_names_.size(), 0.0);
			size_t offset = 0;
			for (const JointModel* joint : active_joints_)
			{
				joint->getVariableDefaultPositions(values.data() + offset);
				offset += joint->getVariableCount();
			}
		}

		bool JointModelGroup::getVariableDefaultPositions(const std::string& name, std::map<std::string, double>& values) const
		{
			auto it = default_states_.find(name);
			if (it == default_states_.end())
				return false;
			values = it->second;
			return true;
		}

		RobotModel::RobotModel(const urdf::ModelInterfaceSharedPtr& urdf_model, const srdf::ModelConstSharedPtr& srdf_model)
		    : urdf_(urdf_model), srdf_(srdf_model)
		{
			// Both early returns leave a model with no joints and no groups instead of throwing.
			if (!urdf_)
			{
				RCLCPP_ERROR(logger(), "No URDF model given");
				return;
			}
			name_ = urdf_->getName();
			auto root = urdf_->getRoot();
			if (!root)
			{
				RCLCPP_ERROR(logger(), "The URDF of %s has no root link", name_.c_str());
				return;
			}
			root_link_ = root->name;
			add_joints(*root);
			// These tables are filled only after the recursion has completed joints_. The raw
			// pointers stay valid because each JointModel is owned by its own unique_ptr inside
			// joints_.
			for (const auto& joint : joints_)
			{
				joint_pointers_.push_back(joint.get());
				joint_names_.push_back(joint->getName());
				joints_by_name_[joint->getName()] = joint.get();
				if (joint->getVariableCount() > 0 && !joint->isPassive())
					active_joints_.push_back(joint.get());
			}
			// Leaders are known once every joint is.
			for (auto& joint : joints_)
				if (joint->mimic_)
				{
					// This lookup needs joints_by_name_ from the loop above. An unknown leader is
					// logged and leaves the pointer null, and the joint itself stays in the model.
					joint->mimic_leader_ = getJointModel(joint->mimic_leader_name_);
					if (!joint->mimic_leader_)
						RCLCPP_ERROR(logger(), "Joint '%s' mimics the unknown joint '%s'", joint->getName().c_str(),
						             joint->mimic_leader_name_.c_str());
				}
			// Subgroups are looked up among the SRDF's groups, so the SRDF order does not matter.
			// Without an SRDF the model has no groups.
			if (srdf_)
				for (const auto& group : srdf_->getGroups())
					add_group(group);
		}

		RobotModel::~RobotModel() = default;

		void RobotModel::add_joints(const urdf::Link& link)
		{
			// Each joint is appended before its child link is visited, so a parent joint precedes
			// its descendants. For example, j1 (root→a), j2 (a→b) and j3 (root→c) end up in the
			// order j1, j2, j3.
			for (const auto& urdf_joint : link.child_joints)
			{
				JointModel::JointType type = JointModel::UNKNOWN;
				switch (urdf_joint->type)
				{
				case urdf::Joint::REVOLUTE:
				case urdf::Joint::CONTINUOUS:
					type = JointModel::REVOLUTE;
					break;
				case urdf::Joint::PRISMATIC:
					type = JointModel::PRISMATIC;
					break;
				case urdf::Joint::PLANAR:
					type = JointModel::PLANAR;
					break;
				case urdf::Joint::FLOATING:
					type = JointModel::FLOATING;
					break;
				case urdf::Joint::FIXED:
					type = JointModel::FIXED;
					break;
				default:
					break;
				}
				auto joint =
				    std::make_unique<JointModel>(urdf_joint->name, type, urdf_joint->parent_link_name, urdf_joint->child_link_name);
				joint->mimic_ = static_cast<bool>(urdf_joint->mimic);
				if (urdf_joint->mimic)
				{
					joint->mimic_leader_name_ = urdf_joint->mimic->joint_name;
					joint->mimic_factor_ = urdf_joint->mimic->multiplier;
					joint->mimic_offset_ = urdf_joint->mimic->offset;
				}
				const auto& limits = urdf_joint->limits;
				if (type == JointModel::REVOLUTE || type == JointModel::PRISMATIC)
				{
					joint->variable_names_ = {urdf_joint->name};
					VariableBounds bounds;
					// A range counts only for a non-continuous joint that has limits with upper
					// above lower, so limits of 0 and 0 leave the joint unlimited. An unlimited
					// revolute joint becomes continuous and records ±pi without setting
					// position_bounded_.
					bool limited = urdf_joint->type != urdf::Joint::CONTINUOUS && limits && limits->upper - limits->lower > 0.0;
					if (limited)
					{
						bounds.min_position_ = limits->lower;
						bounds.max_position_ = limits->upper;
						bounds.position_bounded_ = true;
					}
					else if (type == JointModel::REVOLUTE)
					{
						joint->continuous_ = true;
						bounds.min_position_ = -M_PI;
						bounds.max_position_ = M_PI;
					}
					else
					{
						bounds.min_position_ = -std::numeric_limits<double>::infinity();
						bounds.max_position_ = std::numeric_limits<double>::infinity();
					}
					if (limits && limits->velocity > 0.0)
					{
						bounds.min_velocity_ = -limits->velocity;
						bounds.max_velocity_ = limits->velocity;
						bounds.velocity_bounded_ = true;
					}
					joint->bounds_ = {bounds};
				}
				else if (type == JointModel::PLANAR || type == JointModel::FLOATING)
				{
					// A planar joint gets three variables and a floating joint seven, all
					// unbounded and named "<joint>/<suffix>"; for example, a planar joint "base"
					// gives base/x, base/y and base/theta.
					const std::vector<std::string> suffixes =
					    type == JointModel::PLANAR
					        ? std::vector<std::string>{"x", "y", "theta"}
					        : std::vector<std::string>{"trans_x", "trans_y", "trans_z", "rot_x", "rot_y", "rot_z", "rot_w"};
					for (const auto& suffix : suffixes)
					{
						joint->variable_names_.push_back(urdf_joint->name + "/" + suffix);
						VariableBounds bounds;
						bounds.min_position_ = -std::numeric_limits<double>::infinity();
						bounds.max_position_ = std::numeric_limits<double>::infinity();
						joint->bounds_.push_back(bounds);
					}
				}
				// Both indices are set before the push, so joint_index_ equals the joint's
				// position in joints_ and first_variable_index_ its first slot in variable_names_.
				// A fixed joint takes a joint index but no variables.
				joint->joint_index_ = static_cast<int>(joints_.size());
				joint->first_variable_index_ = static_cast<int>(variable_names_.size());
				for (const auto& variable : joint->variable_names_)
					variable_names_.push_back(variable);
				joints_.push_back(std::move(joint));
				if (auto child = urdf_->getLink(urdf_joint->child_link_name))
					add_joints(*child);
			}
		}

		const JointModel* RobotModel::getJointModel(const std::string& name) const
		{
			auto it = joints_by_name_.find(name);
			return it == joints_by_name_.end() ? nullptr : it->second;
		}

		int RobotModel::getVariableIndex(const std::string& variable) const
		{
			auto it = std::find(variable_names_.begin(), variable_names_.end(), variable);
			return it == variable_names_.end() ? -1 : static_cast<int>(it - variable_names_.begin());
		}

		void RobotModel::getVariableDefaultPositions(std::vector<double>& values) const
		{
			// The vector is zero-filled to the model's variable count, and each joint with
			// variables then writes its defaults at its first variable index.
			values.assign(variable_names_.size(), 0.0);
			for (const auto& joint : joints_)
				if (joint->getVariableCount() > 0)
					joint->getVariableDefaultPositions(values.data() + joint->getFirstVariableIndex());
		}

		bool RobotModel::collect_group_joints(const srdf::Model::Group& group, std::vector<const JointModel*>& joints,
		                                      std::vector<std::string>& visiting) const
		{
			// `visiting` holds the group names on the current path, so meeting one of them again
			// means a cycle. Joints may be appended more than once here, and add_group sorts and
			// deduplicates them.
			if (std::find(visiting.begin(), visiting.end(), group.name_) != visiting.end())
			{
				RCLCPP_ERROR(logger(), "Group '%s' contains itself", group.name_.c_str());
				return false;
			}
			visiting.push_back(group.name_);
			for (const auto& name : group.joints_)
			{
				if (const JointModel* joint = getJointModel(name))
					joints.push_back(joint);
				else
				{
					RCLCPP_ERROR(logger(), "Unknown joint '%s' in group '%s'", name.c_str(), group.name_.c_str());
					return false;
				}
			}
			// A link adds the joint whose child it is. A link name that no joint reaches adds
			// nothing and logs nothing.
			for (const auto& link : group.links_)
				for (const auto& joint : joints_)
					if (joint->getChildLinkName() == link)
						joints.push_back(joint.get());
			for (const auto& [base, tip] : group.chains_)
			{
				std::vector<const JointModel*> chain;
				std::string link = tip;
				// The walk climbs from tip through the joint whose child is the current link. If
				// base is never met, it reaches the root link, which no joint has as a child, and
				// fails.
				while (link != base)
				{
					const JointModel* parent = nullptr;
					for (const auto& joint : joints_)
						if (joint->getChildLinkName() == link)
							parent = joint.get();
					if (!parent)
					{
						RCLCPP_ERROR(logger(), "Link '%s' is not a parent of '%s' in group '%s'", base.c_str(), tip.c_str(),
						             group.name_.c_str());
						return false;
					}
					chain.push_back(parent);
					link = parent->getParentLinkName();
				}
				joints.insert(joints.end(), chain.begin(), chain.end());
			}
			for (const auto& subgroup_name : group.subgroups_)
			{
				const srdf::Model::Group* subgroup = nullptr;
				for (const auto& candidate : srdf_->getGroups())
					if (candidate.name_ == subgroup_name)
						subgroup = &candidate;
				if (!subgroup || !collect_group_joints(*subgroup, joints, visiting))
					return false;
			}
			// Popping the name lets two sibling subgroups include the same group without that
			// counting as a cycle.
			visiting.pop_back();
			return true;
		}

		void RobotModel::add_group(const srdf::Model::Group& group)
		{
			if (hasJointModelGroup(group.name_))
			{
				RCLCPP_WARN(logger(), "Group '%s' is defined more than once; the first definition is kept", group.name_.c_str());
				return;
			}
			std::vector<const JointModel*> joints;
			std::vector<std::string> visiting;
			if (!collect_group_joints(group, joints, visiting))
			{
				RCLCPP_ERROR(logger(), "Group '%s' left out of the robot model", group.name_.c_str());
				return;
			}
			// Sorting by joint index puts the joints in model order and brings repeated pointers
			// together, so unique can drop them; a joint listed both by name and in a chain
			// appears once.
			std::sort(joints.begin(), joints.end(),
			          [](const JointModel* a, const JointModel* b) { return a->getJointIndex() < b->getJointIndex(); });
			joints.erase(std::unique(joints.begin(), joints.end()), joints.end());
			auto model_group = std::make_unique<JointModelGroup>(group.name_, group, joints, this);
			for (const auto& state : srdf_->getGroupStates())
			{
				if (state.group_ != group.name_)
					continue;
				auto& values = model_group->default_states_[state.name_];
				for (const auto& [joint, joint_values] : state.joint_values_)
				{
					const JointModel* model = getJointModel(joint);
					// The joint is looked up in the whole model, not only in the group. An unknown
					// joint, or a value count that differs from the joint's variable count, is
					// skipped without a log.
					if (!model || model->getVariableCount() != joint_values.size())
						continue;
					for (size_t i = 0; i < joint_values.size(); ++i)
						values[model->getVariableNames()[i]] = joint_values[i];
				}
				model_group->default_state_names_.push_back(state.name_);
			}
			group_pointers_.push_back(model_group.get());
			group_names_.push_back(group.name_);
			groups_.push_back(std::move(model_group));
		}

		bool RobotModel::hasJointModelGroup(const std::string& group) const
		{
			return std::find(group_names_.begin(), group_names_.end(), group) != group_names_.end();
		}

		const JointModelGroup* RobotModel::getJointModelGroup(const std::string& group) const
		{
			// This is a linear search by name. A miss is logged at error level, so
			// hasJointModelGroup is the check that logs nothing.
			for (const JointModelGroup* candidate : group_pointers_)
				if (candidate->getName() == group)
					return candidate;
			RCLCPP_ERROR(logger(), "Group '%s' not found in model '%s'", group.c_str(), name_.c_str());
			return nullptr;
		}
	} // namespace core
} // namespace moveit
