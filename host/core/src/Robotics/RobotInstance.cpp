/*
 * Ties a robot model to trajectories and live state. An instance builds a RobotTrajectory by
 * computing the flange pose for each joint vector. RobotState pairs joint values with optional
 * Cartesian frames and two timestamps. RobotStateStream keeps the last published state under a
 * mutex and emits each new one as RobotStateStreamData, which carries the state's timestamps.
 * Without a model, joint defaults are empty vectors and flange poses are identity.
 */
#include <Tessaryn/Robotics/RobotInstance.h>
#include <Tessaryn/Robotics/RobotState.h>
#include <Tessaryn/Robotics/RobotStateStream.h>

namespace Tessaryn::Robotics
{
	void RobotTrajectory::addWaypoint(const Eigen::Matrix4d& flange, const Eigen::VectorXd& positions, double timeSeconds)
	{
		// The pose goes to the base sequence and the joint vector to m_positions in the same
		// order, so index i of both describes one waypoint.
		add(flange, timeSeconds);
		m_positions.push_back(positions);
	}

	RobotInstance::RobotInstance(std::shared_ptr<const RobotModel> model) : m_model(std::move(model)) {}

	std::shared_ptr<TrackingSequence> RobotInstance::createTrajectory(
		const std::vector<Eigen::VectorXd>& positions, const std::vector<double>& timesSeconds) const
	{
		auto trajectory = std::make_shared<RobotTrajectory>(m_model ? m_model->name() : std::string());
		// Extra entries in the longer list are ignored; for example, 5 joint vectors and 3 times
		// make 3 waypoints.
		const size_t n = std::min(positions.size(), timesSeconds.size());
		for (size_t i = 0; i < n; ++i)
		{
			const Eigen::Matrix4d flange = m_model ? m_model->flangePose(positions[i]).matrix() : Eigen::Matrix4d::Identity();
			trajectory->addWaypoint(flange, positions[i], timesSeconds[i]);
		}
		return trajectory;
	}

	RobotState::RobotState(std::shared_ptr<const RobotInstance> instance)
		: m_instance(std::move(instance)),
		  m_joints(m_instance && m_instance->robotModel() ? m_instance->defaultPositions() : Eigen::VectorXd())
	{
	}

	RobotState::RobotState(std::shared_ptr<const RobotInstance> instance, JointState joints, std::optional<CartesianFrames> frames,
		std::uint64_t timestampDevice, std::uint64_t timestampSystem)
		: m_instance(std::move(instance)), m_joints(std::move(joints)), m_frames(std::move(frames)),
		  m_timestampDevice(timestampDevice), m_timestampSystem(timestampSystem)
	{
	}

	RobotStateStreamData::RobotStateStreamData(const Stream* stream, std::shared_ptr<const RobotState> state)
		: StreamData(stream), m_state(std::move(state))
	{
		if (m_state)
		{
			// The stream data takes its device and arrival timestamps from the state.
			setTimestampDevice(m_state->timestampDevice());
			setTimestampArrival(m_state->timestampSystem());
		}
	}

	RobotStateStream::RobotStateStream(std::string modality, int robotStreamType, const std::string& name)
		: Stream(name), m_modality(std::move(modality)), m_robotStreamType(robotStreamType)
	{
	}

	void RobotStateStream::init(std::shared_ptr<RobotInstance> instance) { m_instance = std::move(instance); }

	std::shared_ptr<const RobotModel> RobotStateStream::robotModel() const
	{
		return m_instance ? m_instance->robotModel() : nullptr;
	}

	const RobotModel* RobotStateStream::robotModelRef() const { return m_instance ? m_instance->robotModel().get() : nullptr; }

	std::shared_ptr<const RobotState> RobotStateStream::lastState() const
	{
		std::lock_guard<std::mutex> lock(m_lastMutex);
		return m_last;
	}

	Eigen::VectorXd RobotStateStream::currentJointPositions() const
	{
		if (auto last = lastState())
			return last->jointPositions();
		// Before any state is published, the model's default positions are returned.
		return m_instance && m_instance->robotModel() ? m_instance->defaultPositions() : Eigen::VectorXd();
	}

	void RobotStateStream::publishNewData(std::shared_ptr<const RobotState> state)
	{
		if (!state)
			return;
		{
			std::lock_guard<std::mutex> lock(m_lastMutex);
			// The lock is released before emitting, so slots that call lastState() do not block on
			// the same non-recursive mutex.
			m_last = state;
		}
		dataSignal.emitSignal(std::make_shared<RobotStateStreamData>(this, std::move(state)));
	}
}
