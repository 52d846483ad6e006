#pragma once

#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Robotics/RobotModel.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Tessaryn::Robotics
{
	/// A planned motion as host tracking data: one flange pose per waypoint (times in
	/// seconds from the start), keeping the joint positions it was made from.
	class RobotTrajectory : public TrackingSequence
	{
	public:
		using TrackingSequence::TrackingSequence;
		const std::vector<Eigen::VectorXd>& jointPositions() const { return m_positions; }
		void addWaypoint(const Eigen::Matrix4d& flange, const Eigen::VectorXd& positions, double timeSeconds);

	private:
		std::vector<Eigen::VectorXd> m_positions;
	};

	/// One robot of a model in the scene.
	class RobotInstance
	{
	public:
		explicit RobotInstance(std::shared_ptr<const RobotModel> model);

		const std::shared_ptr<const RobotModel>& robotModel() const { return m_model; }
		Eigen::VectorXd defaultPositions() const { return m_model->defaultPositions(); }
		/// The waypoints (joint positions in model order) and their times as a trajectory of
		/// flange poses; the shorter of the two lists decides the length.
		std::shared_ptr<TrackingSequence> createTrajectory(
			const std::vector<Eigen::VectorXd>& positions, const std::vector<double>& timesSeconds) const;

	private:
		std::shared_ptr<const RobotModel> m_model;
	};
}
