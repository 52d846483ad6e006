/*
 * Parses SRDF text with tinyxml2 into Model's groups and group states, checking named joints and
 * links against the URDF model passed in. initFile reads the whole file and hands it to
 * initString. initString clears earlier contents, reads each group through read_group, prunes
 * groups whose subgroups are not all present, then reads the group states. Only unparsable XML, a
 * missing "robot" element or an unopenable file return false. Other problems are logged and the
 * offending entry dropped.
 */
#include "srdfdom/model.h"

#include <fstream>
#include <set>
#include <sstream>

#include <tinyxml2.h>

#include "rclcpp/logging.hpp"

namespace srdf
{
	namespace
	{
		rclcpp::Logger logger()
		{
			return rclcpp::get_logger("srdfdom.model");
		}

		const char* attribute(const tinyxml2::XMLElement* element, const char* name)
		{
			const char* value = element->Attribute(name);
			// An attribute that is present but empty counts as absent, so name="" is reported as
			// not specified.
			return value && *value ? value : nullptr;
		}

		bool parse_doubles(const std::string& text, std::vector<double>& values)
		{
			std::istringstream stream(text);
			// The classic locale keeps '.' as the decimal point whatever the process locale is.
			stream.imbue(std::locale::classic());
			double value;
			while (stream >> value)
				values.push_back(value);
			// Succeeds only for whitespace-separated numbers up to the end. "0.5 1" gives {0.5,
			// 1}; "0.5 x" stops at x before eof and fails; empty text fails because no value was
			// read.
			return stream.eof() && !values.empty();
		}

		Model::Group read_group(const urdf::ModelInterface& urdf_model, const tinyxml2::XMLElement* element, const std::string& name)
		{
			Model::Group group;
			group.name_ = name;
			// Children are read in document order and unknown element names are ignored. Each bad
			// entry is logged and skipped, so a group can come back with some members missing.
			for (const auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
			{
				const std::string kind = child->Name();
				if (kind == "link")
				{
					const char* link = attribute(child, "name");
					if (!link)
						RCLCPP_ERROR(logger(), "Link name not specified in group '%s'", name.c_str());
					else if (!urdf_model.getLink(link))
						RCLCPP_ERROR(logger(), "Link '%s' declared as part of group '%s' is not known to the URDF", link, name.c_str());
					else
						group.links_.emplace_back(link);
				}
				else if (kind == "joint")
				{
					const char* joint = attribute(child, "name");
					if (!joint)
						RCLCPP_ERROR(logger(), "Joint name not specified in group '%s'", name.c_str());
					else if (!urdf_model.getJoint(joint))
						RCLCPP_ERROR(logger(), "Joint '%s' declared as part of group '%s' is not known to the URDF", joint, name.c_str());
					else
						group.joints_.emplace_back(joint);
				}
				else if (kind == "chain")
				{
					const char* base = attribute(child, "base_link");
					const char* tip = attribute(child, "tip_link");
					if (!base || !tip)
						RCLCPP_ERROR(logger(), "A chain of group '%s' lacks its base_link or tip_link", name.c_str());
					else if (!urdf_model.getLink(base) || !urdf_model.getLink(tip))
						RCLCPP_ERROR(logger(), "Chain %s -> %s of group '%s' names a link not known to the URDF", base, tip, name.c_str());
					else
						group.chains_.emplace_back(base, tip);
				}
				else if (kind == "group")
				{
					// Subgroup names are not looked up here, since later groups may define them.
					// initString resolves them once all groups are read.
					const char* subgroup = attribute(child, "name");
					if (!subgroup)
						RCLCPP_ERROR(logger(), "Group name not specified for a subgroup of '%s'", name.c_str());
					else
						group.subgroups_.emplace_back(subgroup);
				}
			}
			return group;
		}
	} // namespace

	void Model::clear()
	{
		name_.clear();
		groups_.clear();
		group_states_.clear();
	}

	bool Model::initString(const urdf::ModelInterface& urdf_model, const std::string& xmlstring)
	{
		clear();
		tinyxml2::XMLDocument document;
		if (document.Parse(xmlstring.c_str(), xmlstring.size()) != tinyxml2::XML_SUCCESS)
		{
			RCLCPP_ERROR(logger(), "Could not parse the SRDF XML: %s", document.ErrorStr() ? document.ErrorStr() : "");
			return false;
		}
		const tinyxml2::XMLElement* robot = document.FirstChildElement("robot");
		if (!robot)
		{
			RCLCPP_ERROR(logger(), "Could not find the 'robot' element in the SRDF");
			return false;
		}
		if (const char* name = attribute(robot, "name"))
			name_ = name;
		else
			RCLCPP_ERROR(logger(), "No name given for the robot.");
		// When no robot name was given, the empty name_ is what gets compared. A mismatch is only
		// logged.
		if (name_ != urdf_model.getName())
			RCLCPP_ERROR(logger(), "Semantic description is not specified for the same robot as the URDF");

		for (const auto* element = robot->FirstChildElement("group"); element; element = element->NextSiblingElement("group"))
		{
			const char* name = attribute(element, "name");
			if (!name)
			{
				RCLCPP_ERROR(logger(), "Group name not specified");
				continue;
			}
			// Empty groups are kept with a warning, and two groups with the same name are both
			// kept.
			groups_.push_back(read_group(urdf_model, element, name));
			const Group& group = groups_.back();
			if (group.joints_.empty() && group.links_.empty() && group.chains_.empty() && group.subgroups_.empty())
				RCLCPP_WARN(logger(), "Group '%s' is empty.", name);
		}

		// A group made of a group that does not exist is left out, and with it any group made of
		// that one, until every named subgroup exists.
		for (bool removed = true; removed;)
		{
			removed = false;
			// The name set is rebuilt on each pass because erasing a group can strand groups made
			// of it. Example: A contains B, B contains C, and C is missing. Pass one drops B, pass
			// two drops A, and pass three removes nothing and ends the loop.
			std::set<std::string> known;
			for (const auto& group : groups_)
				known.insert(group.name_);
			for (auto it = groups_.begin(); it != groups_.end();)
			{
				bool complete = true;
				for (const auto& subgroup : it->subgroups_)
					if (!known.count(subgroup))
					{
						RCLCPP_ERROR(logger(), "Group '%s' of group '%s' is not known; '%s' is left out", subgroup.c_str(),
						             it->name_.c_str(), it->name_.c_str());
						complete = false;
						// One missing subgroup is enough to drop the group, so only the first one
						// is logged.
						break;
					}
				if (complete)
					++it;
				else
				{
					it = groups_.erase(it);
					removed = true;
				}
			}
		}

		for (const auto* element = robot->FirstChildElement("group_state"); element; element = element->NextSiblingElement("group_state"))
		{
			const char* name = attribute(element, "name");
			const char* group = attribute(element, "group");
			if (!name || !group)
			{
				RCLCPP_ERROR(logger(), "A group state lacks its name or group");
				continue;
			}
			// The group attribute is stored as given, with no lookup among groups_.
			GroupState state{name, group, {}};
			for (const auto* joint = element->FirstChildElement("joint"); joint; joint = joint->NextSiblingElement("joint"))
			{
				const char* joint_name = attribute(joint, "name");
				const char* value = attribute(joint, "value");
				std::vector<double> values;
				// A value such as "0.1 0.2" gives a joint with several values. A bad joint is
				// dropped without dropping its state, and a state left with no joints is still
				// stored.
				if (!joint_name || !value || !parse_doubles(value, values))
				{
					RCLCPP_ERROR(logger(), "A joint of group state '%s' lacks a name or a numeric value", name);
					continue;
				}
				if (!urdf_model.getJoint(joint_name))
				{
					RCLCPP_ERROR(logger(), "Joint '%s' of group state '%s' is not known to the URDF", joint_name, name);
					continue;
				}
				state.joint_values_.emplace_back(joint_name, std::move(values));
			}
			group_states_.push_back(std::move(state));
		}
		return true;
	}

	bool Model::initFile(const urdf::ModelInterface& urdf_model, const std::string& filename)
	{
		// Binary mode passes the bytes to tinyxml2 unchanged.
		std::ifstream file(filename, std::ios::binary);
		if (!file)
		{
			RCLCPP_ERROR(logger(), "Could not open the SRDF file %s", filename.c_str());
			return false;
		}
		std::ostringstream text;
		text << file.rdbuf();
		return initString(urdf_model, text.str());
	}
} // namespace srdf
