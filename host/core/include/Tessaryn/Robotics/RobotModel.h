#pragma once

#include <Eigen/Geometry>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::Robotics
{
	/// Joint types as the host numbers them. Host lengths are millimetres, so prismatic
	/// positions and limits are millimetres; revolute ones radians.
	enum JointType : int
	{
		FixedJoint = 0,
		RevoluteJoint = 1,
		PrismaticJoint = 2,
		ContinuousJoint = 3,
		OtherJoint = 4
	};

	/// A joint that follows another: position = multiplier * leader + offset, in the two joints'
	/// own units as the robot description gives them (radians, metres).
	struct JointMimic
	{
		std::string leader;
		double multiplier = 1.0;
		double offset = 0.0;
	};

	class RobotJoint
	{
	public:
		RobotJoint() = default;
		RobotJoint(std::string name, int type, std::string parentLink, std::string childLink, const Eigen::Isometry3d& origin,
			const Eigen::Vector3d& axis, double lower, double upper, std::optional<JointMimic> mimic = std::nullopt);

		const std::string& name() const { return m_name; }
		int type() const { return m_type; }
		bool movable() const { return m_type != FixedJoint; }
		const std::string& parentLink() const { return m_parentLink; }
		const std::string& childLink() const { return m_childLink; }
		/// Parent link to joint frame, translation in millimetres.
		const Eigen::Isometry3d& origin() const { return m_origin; }
		const Eigen::Vector3d& axis() const { return m_axis; }
		double lower() const { return m_lower; }
		double upper() const { return m_upper; }
		/// Parent link to child link with the joint at `position` (radians or millimetres).
		Eigen::Isometry3d transform(double position) const;
		/// The joint this one follows, if it is a mimic joint: it is never set on its own. A model
		/// keeps only mimics it can follow (see `heldMimic`).
		const std::optional<JointMimic>& mimic() const { return m_mimic; }
		/// A mimic the description declares but that cannot be followed (its leader is missing or
		/// does not move on one axis): the joint follows nothing, and goals hold it where the robot is.
		const std::optional<JointMimic>& heldMimic() const { return m_heldMimic; }
		/// Whether a goal may set this joint: it moves and neither follows another nor is held.
		bool settable() const { return movable() && !m_mimic && !m_heldMimic; }
		/// Host units per unit of the robot description: millimetres per metre for sliding joints.
		double hostScale() const { return m_type == PrismaticJoint ? 1000.0 : 1.0; }

	private:
		std::string m_name;
		int m_type = FixedJoint;
		std::string m_parentLink;
		std::string m_childLink;
		Eigen::Isometry3d m_origin = Eigen::Isometry3d::Identity();
		Eigen::Vector3d m_axis = Eigen::Vector3d::UnitX();
		double m_lower = 0.0;
		double m_upper = 0.0;
		std::optional<JointMimic> m_mimic;
		std::optional<JointMimic> m_heldMimic;

		friend class RobotModel;
	};

	/// The joints of a group in kinematic order (base first).
	class RobotSegmentMap
	{
	public:
		RobotSegmentMap() = default;
		explicit RobotSegmentMap(std::vector<RobotJoint> joints) : m_joints(std::move(joints)) {}
		/// With `movableOnly`, fixed joints are left out.
		std::vector<RobotJoint> joints(bool movableOnly) const;

	private:
		std::vector<RobotJoint> m_joints;
	};

	class RobotGroup
	{
	public:
		RobotGroup() = default;
		RobotGroup(std::string name, std::string baseLink, std::string tipLink, RobotSegmentMap segments)
			: m_name(std::move(name)), m_baseLink(std::move(baseLink)), m_tipLink(std::move(tipLink)), m_segments(std::move(segments))
		{
		}
		const std::string& name() const { return m_name; }
		const std::string& baseLink() const { return m_baseLink; }
		const std::string& tipLink() const { return m_tipLink; }
		const RobotSegmentMap& segments() const { return m_segments; }

	private:
		std::string m_name;
		std::string m_baseLink;
		std::string m_tipLink;
		RobotSegmentMap m_segments;
	};

	/// A planning group as the semantic description declares it.
	struct SemanticGroup
	{
		std::string name;
		std::vector<std::pair<std::string, std::string>> chains; ///< (base link, tip link)
		std::vector<std::string> joints;
		std::vector<std::string> links;
		std::vector<std::string> subgroups;
	};

	/// Reads the planning groups of a semantic robot description (SRDF text). Returns false
	/// with `error` set when the text is not a robot description.
	bool parseSemanticGroups(const std::string& srdf, std::vector<SemanticGroup>& groups, std::string* error = nullptr);

	/// A robot from its URDF and SRDF: every joint of the URDF, the SRDF's planning groups and
	/// the main group (the planning group the model was loaded for), whose movable joints are
	/// the model's joints. Mimic joints may follow each other in chains; a joint that mimics
	/// itself or a circle of mimic joints makes the description unusable.
	class RobotModel
	{
	public:
		/// `path` names where the texts came from (may be empty). Returns null and sets `error`
		/// when either text does not parse, the planning group is not one of the SRDF's, or mimic
		/// joints follow themselves or each other in a circle. A mimic of a joint that is missing
		/// or does not move on one axis is held (`RobotJoint::heldMimic`), with a warning naming it.
		static std::unique_ptr<RobotModel> loadFromBuffers(const std::string& path, const std::string& urdf,
			const std::string& srdf, const std::string& planningGroup, const std::vector<std::string>& notableFrames,
			std::string* error = nullptr);

		const std::string& name() const { return m_name; }
		const std::string& sourcePath() const { return m_path; }
		const std::vector<std::string>& planningGroupNames() const { return m_groupNames; }
		const RobotGroup& mainGroup() const { return m_mainGroup; }
		const std::vector<std::string>& notableFrames() const { return m_notableFrames; }
		/// Every joint of the URDF.
		const std::vector<RobotJoint>& joints() const { return m_allJoints; }
		const RobotJoint* joint(const std::string& name) const;
		/// The main group's joints, in kinematic order; with `movableOnly` fixed ones left out.
		std::vector<std::string> jointNames(bool movableOnly = true) const;
		int jointCount() const { return static_cast<int>(m_jointNames.size()); }
		/// Index of a model joint by name, or -1.
		int jointIndex(const std::string& name) const;
		/// The model's rest positions: zero, moved into the limits; mimic joints follow their leaders.
		Eigen::VectorXd defaultPositions() const;
		/// Where a mimic joint is (host units) when its leader is at `leaderPosition` (host units);
		/// `leaderPosition` itself for a joint that follows no other.
		double followerPosition(const RobotJoint& follower, double leaderPosition) const;
		/// Sets each mimic joint of the model's joints from the first joint of the model up its chain
		/// of leaders, the farthest one (positions in model order, host units), whatever the order
		/// of the joints. Joints no goal sets and no model joint leads (held mimic joints and
		/// followers of joints outside the model) take `current`'s value, when it is given.
		void followLeaders(Eigen::VectorXd& positions, const Eigen::VectorXd* current = nullptr) const;
		/// Where a model joint's value comes from when the goal does not set it: the index of
		/// the model joint it follows in the end and its position as multiplier * that joint's +
		/// offset (ROS units); index -1 when it is a joint a goal sets, or when no model joint
		/// leads it (it is then where the robot is).
		struct Source
		{
			int index = -1;
			double multiplier = 1.0;
			double offset = 0.0;
		};
		Source sourceOf(int index) const;
		/// Pose of the main group's base link and of each of its segments' child links, for
		/// joint positions in model order (missing trailing values count as zero).
		std::vector<Eigen::Isometry3d> linkPoses(const Eigen::VectorXd& positions) const;
		/// Pose of the main group's tip link (the flange).
		Eigen::Isometry3d flangePose(const Eigen::VectorXd& positions) const;

	private:
		std::string m_name;
		std::string m_path;
		std::vector<std::string> m_groupNames;
		std::vector<RobotJoint> m_allJoints;
		RobotGroup m_mainGroup;
		std::vector<std::string> m_notableFrames;
		std::vector<std::string> m_jointNames;
	};
}
