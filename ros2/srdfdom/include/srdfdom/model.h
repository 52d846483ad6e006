#pragma once

// The semantic robot description (SRDF): the planning groups of a robot, read against its URDF.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <urdf_model/model.h>

namespace srdf
{
	class Model
	{
	public:
		/// A planning group: the joints, links, (base link, tip link) chains and other groups it
		/// is made of, in the order of the file.
		struct Group
		{
			std::string name_;
			std::vector<std::string> joints_;
			std::vector<std::string> links_;
			std::vector<std::pair<std::string, std::string>> chains_;
			std::vector<std::string> subgroups_;
		};

		/// A named set of joint values of a group.
		struct GroupState
		{
			std::string name_;
			std::string group_;
			std::vector<std::pair<std::string, std::vector<double>>> joint_values_;
		};

		Model() = default;

		/// Reads an SRDF text against `urdf_model`. False, with a log line, for text that is not
		/// XML or has no "robot" element; entries naming joints, links or groups the robot does
		/// not have are left out, each with a log line, as srdfdom does.
		bool initString(const urdf::ModelInterface& urdf_model, const std::string& xmlstring);
		bool initFile(const urdf::ModelInterface& urdf_model, const std::string& filename);

		const std::string& getName() const { return name_; }
		const std::vector<Group>& getGroups() const { return groups_; }
		const std::vector<GroupState>& getGroupStates() const { return group_states_; }

		void clear();

	private:
		std::string name_;
		std::vector<Group> groups_;
		std::vector<GroupState> group_states_;
	};

	using ModelSharedPtr = std::shared_ptr<Model>;
	using ModelConstSharedPtr = std::shared_ptr<const Model>;
} // namespace srdf
