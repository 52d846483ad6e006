/*
 * Builds a kinematic robot model from URDF and SRDF text. Joints are converted to host units:
 * lengths are scaled by 1000 and angles are unchanged. Mimic joints that cannot follow their
 * leader are demoted to held mimics, and circles of mimics are refused. The named planning group
 * is flattened into an ordered joint list whose movable joints define the joint vector.
 * followLeaders derives mimic positions from the joint each chain leads back to, and linkPoses
 * chains joint transforms from the group base to every link and the flange.
 */
#include <Tessaryn/Robotics/RobotModel.h>

#include <Tessaryn/Core/Log.h>

#include <tinyxml2.h>
#include <urdf_parser/urdf_parser.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace Tessaryn::Robotics
{
	RobotJoint::RobotJoint(std::string name, int type, std::string parentLink, std::string childLink,
		const Eigen::Isometry3d& origin, const Eigen::Vector3d& axis, double lower, double upper, std::optional<JointMimic> mimic)
		: m_name(std::move(name)), m_type(type), m_parentLink(std::move(parentLink)), m_childLink(std::move(childLink)),
		  m_origin(origin), m_axis(axis), m_lower(lower), m_upper(upper), m_mimic(std::move(mimic))
	{
	}

	// Revolute and continuous joints rotate by position radians about the axis, prismatic joints
	// translate by position along it, and other types add no motion. The motion is applied after
	// the fixed origin. Example: a prismatic joint with axis (0,0,1) at 50 is its origin followed
	// by a shift of 50 along the origin's z.
	Eigen::Isometry3d RobotJoint::transform(double position) const
	{
		Eigen::Isometry3d motion = Eigen::Isometry3d::Identity();
		if (m_type == RevoluteJoint || m_type == ContinuousJoint)
			motion.linear() = Eigen::AngleAxisd(position, m_axis).toRotationMatrix();
		else if (m_type == PrismaticJoint)
			motion.translation() = m_axis * position;
		return m_origin * motion;
	}

	// Returns copies in segment order; movableOnly keeps the order and drops non-movable joints.
	std::vector<RobotJoint> RobotSegmentMap::joints(bool movableOnly) const
	{
		std::vector<RobotJoint> out;
		for (const auto& j : m_joints)
			if (!movableOnly || j.movable())
				out.push_back(j);
		return out;
	}

	bool parseSemanticGroups(const std::string& srdf, std::vector<SemanticGroup>& groups, std::string* error)
	{
		// groups is cleared first; if a later group fails, it still holds the groups parsed before
		// that one.
		groups.clear();
		tinyxml2::XMLDocument doc;
		if (doc.Parse(srdf.c_str(), srdf.size()) != tinyxml2::XML_SUCCESS)
		{
			if (error)
				*error = std::string("the semantic description is not well-formed XML: ") + (doc.ErrorStr() ? doc.ErrorStr() : "");
			return false;
		}
		const tinyxml2::XMLElement* robot = doc.FirstChildElement("robot");
		if (!robot)
		{
			if (error)
				*error = "the semantic description has no <robot> element";
			return false;
		}
		for (const auto* g = robot->FirstChildElement("group"); g; g = g->NextSiblingElement("group"))
		{
			const char* name = g->Attribute("name");
			if (!name || !*name)
			{
				if (error)
					*error = "the semantic description has a group without a name";
				return false;
			}
			SemanticGroup group;
			group.name = name;
			for (const auto* c = g->FirstChildElement(); c; c = c->NextSiblingElement())
			{
				const std::string tag = c->Name();
				if (tag == "chain")
				{
					const char* base = c->Attribute("base_link");
					const char* tip = c->Attribute("tip_link");
					if (base && tip)
						group.chains.emplace_back(base, tip);
				}
				else if (const char* n = c->Attribute("name"))
				{
					if (tag == "joint")
						group.joints.emplace_back(n);
					else if (tag == "link")
						group.links.emplace_back(n);
					else if (tag == "group")
						group.subgroups.emplace_back(n);
				}
			}
			groups.push_back(std::move(group));
		}
		return true;
	}

	namespace
	{
		int hostJointType(int urdfType)
		{
			switch (urdfType)
			{
				case urdf::Joint::REVOLUTE: return RevoluteJoint;
				case urdf::Joint::CONTINUOUS: return ContinuousJoint;
				case urdf::Joint::PRISMATIC: return PrismaticJoint;
				case urdf::Joint::FIXED: return FixedJoint;
				// Any other URDF joint type becomes OtherJoint, which transform() treats as having
				// no motion.
				default: return OtherJoint;
			}
		}

		RobotJoint fromUrdf(const urdf::Joint& j)
		{
			const auto& p = j.parent_to_joint_origin_transform;
			Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();
			// The URDF quaternion fields are passed w first, as Eigen's constructor expects;
			// normalising absorbs small rounding in the input.
			origin.linear() = Eigen::Quaterniond(p.rotation.w, p.rotation.x, p.rotation.y, p.rotation.z).normalized().toRotationMatrix();
			// URDF positions are in metres; multiplying by 1000 gives millimetres.
			origin.translation() = Eigen::Vector3d(p.position.x, p.position.y, p.position.z) * 1000.0;
			Eigen::Vector3d axis(j.axis.x, j.axis.y, j.axis.z);
			// A zero axis cannot be normalised, so the joint falls back to the x axis.
			if (axis.norm() < 1e-12)
				axis = Eigen::Vector3d::UnitX();
			const int type = hostJointType(j.type);
			double lower = 0.0, upper = 0.0;
			// Continuous joints and joints without limits keep 0 and 0, which defaultPositions
			// treats as having no range. Prismatic limits are scaled like lengths; revolute limits
			// stay in radians.
			if (j.limits && type != ContinuousJoint)
			{
				const double scale = type == PrismaticJoint ? 1000.0 : 1.0;
				lower = j.limits->lower * scale;
				upper = j.limits->upper * scale;
			}
			std::optional<JointMimic> mimic;
			if (j.mimic)
				mimic = JointMimic{j.mimic->joint_name, j.mimic->multiplier, j.mimic->offset};
			return RobotJoint(j.name, type, j.parent_link_name, j.child_link_name, origin, axis.normalized(), lower, upper, mimic);
		}

		bool oneAxis(const RobotJoint& j)
		{
			return j.type() == RevoluteJoint || j.type() == PrismaticJoint || j.type() == ContinuousJoint;
		}

		// Returns the first joint with the name, as a pointer into joints that is valid while the
		// vector is unchanged.
		const RobotJoint* findJoint(const std::vector<RobotJoint>& joints, const std::string& name)
		{
			for (const auto& j : joints)
				if (j.name() == name)
					return &j;
			return nullptr;
		}

		/// Why the mimic joints have no position to follow (a joint that mimics itself, or a
		/// circle of them); empty when every chain of leaders ends.
		std::string mimicCircle(const std::vector<RobotJoint>& joints)
		{
			for (const auto& j : joints)
				if (j.mimic() && j.mimic()->leader == j.name())
					return "the robot description has a joint that mimics itself: " + j.name();
			for (const auto& j : joints)
			{
				std::vector<std::string> chain{j.name()};
				// The walk stops at a joint without a mimic or at a leader that is not in joints.
				for (const RobotJoint* at = &j; at && at->mimic(); at = findJoint(joints, at->mimic()->leader))
				{
					const std::string& leader = at->mimic()->leader;
					// Example: if a follows b and b follows a, the walk from a pushes b, then
					// finds a as b's leader and reports "a follows b, which follows a".
					if (leader == j.name())
					{
						std::string text = "the robot description has mimic joints that follow each other in a circle: " + j.name();
						for (size_t i = 1; i < chain.size(); ++i)
							text += (i == 1 ? " follows " : ", which follows ") + chain[i];
						return text + ", which follows " + j.name();
					}
					// A circle that does not pass through j is found from one of its own joints.
					if (std::find(chain.begin(), chain.end(), leader) != chain.end())
						break;
					chain.push_back(leader);
				}
			}
			return {};
		}
	}

	std::unique_ptr<RobotModel> RobotModel::loadFromBuffers(const std::string& path, const std::string& urdfText,
		const std::string& srdfText, const std::string& planningGroup, const std::vector<std::string>& notableFrames,
		std::string* error)
	{
		auto fail = [&](const std::string& message) -> std::unique_ptr<RobotModel> {
			if (error)
				*error = message;
			return nullptr;
		};
		urdf::ModelInterfaceSharedPtr urdf;
		try
		{
			urdf = urdf::parseURDF(urdfText);
		}
		catch (const std::exception& e)
		{
			return fail(std::string("the robot description does not parse: ") + e.what());
		}
		if (!urdf)
			return fail("the robot description does not parse");
		std::vector<SemanticGroup> groups;
		std::string srdfError;
		if (!parseSemanticGroups(srdfText, groups, &srdfError))
			return fail(srdfError);

		auto model = std::unique_ptr<RobotModel>(new RobotModel());
		model->m_name = urdf->getName();
		model->m_path = path;
		model->m_notableFrames = notableFrames;
		std::map<std::string, const RobotJoint*> byChild;
		for (const auto& [name, joint] : urdf->joints_)
			if (joint)
				model->m_allJoints.push_back(fromUrdf(*joint));
		// These pointers point into m_allJoints, which is not resized afterwards. If two joints
		// share a child link, the later one wins.
		for (const auto& j : model->m_allJoints)
			byChild[j.childLink()] = &j;
		for (const auto& g : groups)
			model->m_groupNames.push_back(g.name);
		// A mimic that cannot be followed (a missing leader, or one that does not move on one axis)
		// leaves its joint following nothing: held where the robot is, as said here.
		for (auto& j : model->m_allJoints)
		{
			// Self-mimics are left alone here so that mimicCircle reports them.
			if (!j.m_mimic || j.m_mimic->leader == j.name())
				continue;
			const RobotJoint* leader = findJoint(model->m_allJoints, j.m_mimic->leader);
			std::string why;
			if (!leader)
				why = ", which the robot does not have";
			else if (leader->type() == FixedJoint)
				why = ", a fixed joint";
			else if (!oneAxis(*leader))
				why = ", which does not move on one axis";
			else if (!oneAxis(j))
				why = " but does not move on one axis itself";
			if (why.empty())
				continue;
			if (j.movable())
				Log::log(Log::Warning, "RobotModel", "Joint " + j.name() + " mimics " + j.m_mimic->leader + why +
					": it follows nothing, and goals hold it where the robot is");
			// Moving from an optional leaves it engaged, so the explicit reset is what clears
			// m_mimic.
			j.m_heldMimic = std::move(j.m_mimic);
			j.m_mimic.reset();
		}
		// The circle check runs after demotion, so only mimic links that can actually be followed
		// are examined.
		if (const std::string circle = mimicCircle(model->m_allJoints); !circle.empty())
			return fail(circle);

		auto findGroup = [&](const std::string& name) -> const SemanticGroup* {
			for (const auto& g : groups)
				if (g.name == name)
					return &g;
			return nullptr;
		};
		const SemanticGroup* main = findGroup(planningGroup);
		if (!main)
			return fail("the planning group '" + planningGroup + "' is not one of the semantic description's groups");

		// The group's joints: its chains (walked from the tip up to the base), its own joints
		// and those of its subgroups, each joint once.
		std::vector<RobotJoint> segments;
		std::set<std::string> seen;
		std::string baseLink, tipLink;
		std::function<bool(const SemanticGroup&, int)> collect = [&](const SemanticGroup& g, int depth) -> bool {
			// The depth cap makes groups that include each other fail instead of recursing without
			// end.
			if (depth > 16)
				return false;
			for (const auto& [base, tip] : g.chains)
			{
				std::vector<RobotJoint> chain;
				std::string link = tip;
				// The walk follows parent links from tip to base. Reaching a link that no joint
				// carries before reaching base fails the whole group.
				while (link != base)
				{
					auto it = byChild.find(link);
					if (it == byChild.end())
						return false;
					chain.push_back(*it->second);
					link = it->second->parentLink();
				}
				std::reverse(chain.begin(), chain.end());
				for (auto& j : chain)
					if (seen.insert(j.name()).second)
						segments.push_back(j);
				// The first chain seen anywhere in the recursion fixes the group's base and tip
				// links.
				if (baseLink.empty())
				{
					baseLink = base;
					tipLink = tip;
				}
			}
			for (const auto& name : g.joints)
			{
				auto it = std::find_if(model->m_allJoints.begin(), model->m_allJoints.end(),
					[&](const RobotJoint& j) { return j.name() == name; });
				if (it == model->m_allJoints.end())
					return false;
				if (seen.insert(name).second)
					segments.push_back(*it);
			}
			// A link stands for the joint that carries it; the root link has none.
			for (const auto& name : g.links)
			{
				auto it = byChild.find(name);
				if (it == byChild.end())
				{
					// A URDF link with no parent joint (the root) is skipped; a link the URDF
					// lacks fails the group.
					if (urdf->getLink(name))
						continue;
					return false;
				}
				if (seen.insert(it->second->name()).second)
					segments.push_back(*it->second);
			}
			for (const auto& sub : g.subgroups)
			{
				const SemanticGroup* s = findGroup(sub);
				if (!s || !collect(*s, depth + 1))
					return false;
			}
			return true;
		};
		if (!collect(*main, 0))
			return fail("the planning group '" + planningGroup + "' names links, joints or groups the robot does not have");
		// Without any chain, base and tip come from the first and last collected joints.
		if (baseLink.empty() && !segments.empty())
		{
			baseLink = segments.front().parentLink();
			tipLink = segments.back().childLink();
		}
		model->m_mainGroup = RobotGroup(planningGroup, baseLink, tipLink, RobotSegmentMap(segments));
		// Joint-vector index i is the i-th movable joint in segment order; jointIndex and every
		// position vector rely on this order.
		for (const auto& j : model->m_mainGroup.segments().joints(true))
			model->m_jointNames.push_back(j.name());
		return model;
	}

	const RobotJoint* RobotModel::joint(const std::string& name) const
	{
		for (const auto& j : m_allJoints)
			if (j.name() == name)
				return &j;
		return nullptr;
	}

	std::vector<std::string> RobotModel::jointNames(bool movableOnly) const
	{
		if (movableOnly)
			return m_jointNames;
		std::vector<std::string> names;
		for (const auto& j : m_mainGroup.segments().joints(false))
			names.push_back(j.name());
		return names;
	}

	int RobotModel::jointIndex(const std::string& name) const
	{
		auto it = std::find(m_jointNames.begin(), m_jointNames.end(), name);
		return it == m_jointNames.end() ? -1 : static_cast<int>(it - m_jointNames.begin());
	}

	Eigen::VectorXd RobotModel::defaultPositions() const
	{
		Eigen::VectorXd q = Eigen::VectorXd::Zero(jointCount());
		const auto joints = m_mainGroup.segments().joints(true);
		for (size_t i = 0; i < joints.size(); ++i)
			if (joints[i].lower() < joints[i].upper())
				q[static_cast<Eigen::Index>(i)] = std::clamp(0.0, joints[i].lower(), joints[i].upper());
		followLeaders(q);
		return q;
	}

	double RobotModel::followerPosition(const RobotJoint& follower, double leaderPosition) const
	{
		const auto& mimic = follower.mimic();
		const RobotJoint* leader = mimic ? joint(mimic->leader) : nullptr;
		// Without a leader in the model, the leader position is returned unchanged.
		if (!leader)
			return leaderPosition;
		// The mimic rule is applied in URDF units: result = (m * p / s_leader + o) * s_follower.
		// Example: with both scales 1, m 2, o 0.1 and p 0.3, the follower is at 0.7.
		return (mimic->multiplier * leaderPosition / leader->hostScale() + mimic->offset) * follower.hostScale();
	}

	RobotModel::Source RobotModel::sourceOf(int index) const
	{
		Source source;
		const RobotJoint* at = index >= 0 && index < jointCount() ? joint(m_jointNames[static_cast<size_t>(index)]) : nullptr;
		// follower = multiplier * at + offset, walked up to the chain's root; the load refused circles,
		// and the walk is bounded all the same.
		double multiplier = 1.0, offset = 0.0;
		// Example: if c follows b with m 2 and o 1, and b follows a with m 3 and o 0.5, step one
		// gives offset 1 and multiplier 2. Step two gives offset 1 + 2 * 0.5 = 2 and multiplier 6,
		// so c = 6a + 2. Leaders outside the joint vector are passed through but never recorded as
		// the source.
		for (size_t steps = 0; at && at->mimic() && steps < m_allJoints.size(); ++steps)
		{
			offset += multiplier * at->mimic()->offset;
			multiplier *= at->mimic()->multiplier;
			at = joint(at->mimic()->leader);
			if (const int k = at ? jointIndex(at->name()) : -1; k >= 0)
				source = Source{k, multiplier, offset};
		}
		return source;
	}

	void RobotModel::followLeaders(Eigen::VectorXd& positions, const Eigen::VectorXd* current) const
	{
		const Eigen::Index n = std::min<Eigen::Index>(positions.size(), jointCount());
		std::vector<const RobotJoint*> joints(static_cast<size_t>(n));
		std::vector<Source> sources(static_cast<size_t>(n));
		for (Eigen::Index i = 0; i < n; ++i)
		{
			joints[static_cast<size_t>(i)] = joint(m_jointNames[static_cast<size_t>(i)]);
			sources[static_cast<size_t>(i)] = sourceOf(static_cast<int>(i));
		}
		// A source is the farthest model joint up a chain, so it is never itself led by a model
		// joint: it is settled first (a goal's value or the robot's), and its followers after it.
		for (Eigen::Index i = 0; i < n; ++i)
		{
			const RobotJoint* j = joints[static_cast<size_t>(i)];
			// A joint that is not settable and has no source takes the current robot value, when
			// one is given for that index.
			if (j && !j->settable() && sources[static_cast<size_t>(i)].index < 0 && current && i < current->size())
				positions[i] = (*current)[i];
		}
		for (Eigen::Index i = 0; i < n; ++i)
		{
			const Source& s = sources[static_cast<size_t>(i)];
			if (s.index < 0 || s.index >= n || !joints[static_cast<size_t>(i)] || !joints[static_cast<size_t>(s.index)])
				continue;
			const double root = positions[s.index] / joints[static_cast<size_t>(s.index)]->hostScale();
			positions[i] = (s.multiplier * root + s.offset) * joints[static_cast<size_t>(i)]->hostScale();
		}
	}

	std::vector<Eigen::Isometry3d> RobotModel::linkPoses(const Eigen::VectorXd& positions) const
	{
		// poses[0] is the group base (identity), followed by one pose per joint, so there are
		// joints+1 entries. With no joints, the flange is identity.
		std::vector<Eigen::Isometry3d> poses{Eigen::Isometry3d::Identity()};
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		Eigen::Index index = 0;
		for (const auto& j : m_mainGroup.segments().joints(false))
		{
			double q = 0.0;
			if (j.movable())
			{
				// Missing positions read as 0. Only movable joints take an index, so fixed joints
				// never use up a position.
				q = index < positions.size() ? positions[index] : 0.0;
				++index;
			}
			pose = pose * j.transform(q);
			poses.push_back(pose);
		}
		return poses;
	}

	Eigen::Isometry3d RobotModel::flangePose(const Eigen::VectorXd& positions) const
	{
		return linkPoses(positions).back();
	}
}
