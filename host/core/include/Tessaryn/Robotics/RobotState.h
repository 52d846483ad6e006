/*
 * Holds one snapshot of a robot: joint positions with optional velocities and efforts, optional
 * Cartesian frame poses and two time stamps, tied to the robot instance it describes. A state is
 * filled through its constructors and read through const accessors; it has no setters.
 */
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Tessaryn::Robotics
{
	class RobotInstance;

	/// Joint positions in model order (radians, millimetres for prismatic joints), with
	/// optional velocities and efforts.
	struct JointState
	{
		Eigen::VectorXd positions;
		// Left empty by the one-argument JointState constructor, which sets positions only.
		Eigen::VectorXd velocities;
		Eigen::VectorXd efforts;

		JointState() = default;
		// Explicit, so a bare vector never turns into a JointState by implicit conversion.
		explicit JointState(Eigen::VectorXd positions) : positions(std::move(positions)) {}
	};

	/// Cartesian poses of a robot's frames (millimetres).
	struct CartesianFrames
	{
		std::vector<Eigen::Isometry3d> frames;
	};

	class RobotState
	{
	public:
		/// The instance's default state.
		explicit RobotState(std::shared_ptr<const RobotInstance> instance);
		RobotState(std::shared_ptr<const RobotInstance> instance, JointState joints, std::optional<CartesianFrames> frames,
			std::uint64_t timestampDevice, std::uint64_t timestampSystem);

		const std::shared_ptr<const RobotInstance>& robotInstance() const { return m_instance; }
		const JointState& jointState() const { return m_joints; }
		const Eigen::VectorXd& jointPositions() const { return m_joints.positions; }
		const std::optional<CartesianFrames>& cartesianFrames() const { return m_frames; }
		std::uint64_t timestampDevice() const { return m_timestampDevice; }
		std::uint64_t timestampSystem() const { return m_timestampSystem; }

	private:
		std::shared_ptr<const RobotInstance> m_instance;
		JointState m_joints;
		// Without a value when the state carries no frame poses.
		std::optional<CartesianFrames> m_frames;
		std::uint64_t m_timestampDevice = 0;
		std::uint64_t m_timestampSystem = 0;
	};
}
