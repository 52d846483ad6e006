#pragma once

#include <Tessaryn/Robotics/RobotInstance.h>
#include <Tessaryn/Robotics/RobotState.h>
#include <Tessaryn/Streams/Stream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <memory>
#include <mutex>
#include <string>

namespace Tessaryn::Robotics
{
	class RobotStateStreamData : public StreamData
	{
	public:
		RobotStateStreamData(const Stream* stream, std::shared_ptr<const RobotState> state);
		const std::shared_ptr<const RobotState>& state() const { return m_state; }

	private:
		std::shared_ptr<const RobotState> m_state;
	};

	/// A stream of robot states of one robot instance.
	class RobotStateStream : public Stream
	{
	public:
		/// `modality` names the source (e.g. the robot's driver); `robotStreamType` the host's
		/// kind of robot stream.
		RobotStateStream(std::string modality, int robotStreamType, const std::string& name);

		Kind kind() const override { return RobotStateStreamKind; }
		const std::string& modality() const { return m_modality; }
		int robotStreamType() const { return m_robotStreamType; }

		std::shared_ptr<RobotInstance> robotInstance() const { return m_instance; }
		std::shared_ptr<const RobotModel> robotModel() const;
		const RobotModel* robotModelRef() const;
		/// The last state published, or null.
		std::shared_ptr<const RobotState> lastState() const;
		/// Current joint positions: the last published state's, else the default ones.
		Eigen::VectorXd currentJointPositions() const;

		virtual bool supportsSetting_flange_T_effector_nominal() const { return true; }

	protected:
		void init(std::shared_ptr<RobotInstance> instance);
		/// Keeps the state as the current one and emits it to the consumers.
		void publishNewData(std::shared_ptr<const RobotState> state);

	private:
		std::string m_modality;
		int m_robotStreamType;
		std::shared_ptr<RobotInstance> m_instance;
		mutable std::mutex m_lastMutex;
		std::shared_ptr<const RobotState> m_last;
	};
}
