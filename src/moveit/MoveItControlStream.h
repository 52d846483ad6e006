#pragma once

#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Robotics/RobotStateStream.h>
#include <Tessaryn/Signals/SignalImpl.h>

#include <moveit/utils/moveit_error_code.h>

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Tessaryn::ROS
{
	/// A robot arm driven by a MoveIt move group: its joint states as host robot states, and
	/// planning, moving and stopping through MoveIt's move-group interface.
	///
	/// Units: host robot states, plans and goals hold revolute joints in radians and prismatic
	/// joints in millimetres; ROS messages in radians and metres. Joint values are matched to
	/// the model by joint name whenever they cross between the two.
	class __attribute__((visibility("default"))) MoveItControlStream : public Robotics::RobotStateStream
	{
	public:
		enum class PlanStatus : int
		{
			Success = 0,
			PlanningFailed = 1,
			MoveGroupNotInitialized = 2,
			TargetRejected = 3,
			/// The robot's current state is not known, so no path could be shown from it.
			RobotStateUnknown = 4,
			/// More than one move_group would take the goal (`whySeveralMoveGroups`): nothing was sent.
			SeveralMoveGroups = 5
		};

		struct PlanResult
		{
			std::shared_ptr<TrackingSequence> trajectory;
			std::optional<moveit::core::MoveItErrorCode> errorCode;
			PlanStatus status = PlanStatus::MoveGroupNotInitialized;
		};

		/// The path a Move runs now, as shown; id 0 and no trajectory while none is held.
		struct ShownPath
		{
			std::uint64_t id = 0;
			std::shared_ptr<TrackingSequence> trajectory;
		};

		/// Joint positions of the last waypoint of a path that MoveIt displayed.
		Signal<Eigen::VectorXd> newJointGoal;
		/// A path that MoveIt displayed, as host tracking data.
		Signal<std::shared_ptr<TrackingSequence>> newPlannedTrajectory;

		/// Reads the descriptions from the move group of `ns` and builds the stream. A stream
		/// whose descriptions cannot be read, or whose planning group cannot be chosen, has no
		/// robot and fails to open; the reason is logged and, when asked for, given in
		/// `whyWithoutRobot`. Throws std::runtime_error when a description does not parse.
		static std::unique_ptr<MoveItControlStream> loadFromParameterServer(const std::string& ns,
			const std::string& urdfParam, const std::string& srdfParam, const std::string& planningGroup,
			const std::string& name, std::string* whyWithoutRobot = nullptr);
		static bool checkParameters(const std::string& ns, const std::string& urdfParam, const std::string& srdfParam);
		static std::optional<std::string> readRobotDescription(const std::string& ns, const std::string& param);
		static std::optional<std::string> readRobotDescriptionSemantic(const std::string& ns, const std::string& param);

		/// The namespace without trailing "/" ("" for the root).
		static std::string namespaceBase(const std::string& ns);
		static std::string jointStatesTopic(const std::string& ns);
		static std::string displayedPathTopic(const std::string& ns);
		/// Path of a parameter of the namespace's move group node.
		static std::string moveGroupParameterPath(const std::string& ns, const std::string& param);

		MoveItControlStream(std::shared_ptr<Robotics::RobotInstance> instance, const std::string& ns,
			const std::string& urdfParam, const std::string& srdfParam, const std::string& planningGroup = {},
			const std::string& name = "MoveIt! Control Stream");
		~MoveItControlStream() override;

		std::string uuid() const override;
		WorkResult doWork() override { return WorkResult::NothingToDo; }
		bool supportsSetting_flange_T_effector_nominal() const override { return false; }

		/// (Re)creates the move-group interface for `group`.
		bool activatePlanningGroup(const std::string& group);
		/// The active planning group; set by the stream's worker, read from any thread.
		std::string planningGroup() const;
		const std::string& moveItNamespace() const { return m_namespace; }

		/// Plans to the joint target (model order, host units), waiting for MoveIt (bounded).
		PlanResult requestPlan(const Eigen::VectorXd& target);
		/// Hands the held path (the one shown last: our plan, or a path MoveIt displayed since) to
		/// MoveIt for execution. With `shownPath` other than 0, only when that is the held path's
		/// id (see `heldPath`). When a held path is not handed over, `why` (if given) says why; it
		/// stays empty when MoveIt did not take it, or when nothing is held (`canMove` tells
		/// beforehand).
		bool requestMove(std::string* why = nullptr, std::uint64_t shownPath = 0);
		/// Stops the motion and forgets the held path.
		bool requestStop();
		/// Whether the held path can be handed to MoveIt now (what `requestMove` checks).
		bool canMove() const;
		/// Why no path can be handed to MoveIt now (a motion being handed over, one given up on
		/// whose fate MoveIt has not told yet, more than one move_group answering, no current robot
		/// state, a path that does not start where the robot is); empty when one can or nothing is
		/// held.
		std::string whyMoveUnavailable() const;
		/// Why no goal may go to MoveIt now: more than one server answers the move or the execute
		/// action of the namespace (a second move_group started beside a frozen one, or one that
		/// ended and has not left the graph yet), and every one of them would take it. Names the
		/// action and how many answer; empty while one answers at most.
		std::string whySeveralMoveGroups() const;
		/// Why there is no current robot state (joints of the model never heard of, or not heard
		/// lately); empty while there is one.
		std::string whyNoRobotState() const;
		/// The path a Move runs now.
		ShownPath heldPath() const;

	protected:
		bool openImpl() override;
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;

	private:
		struct Impl;
		friend struct Impl;

		mutable std::mutex m_planningGroupMutex;
		std::string m_planningGroup;
		std::string m_jointStatesTopic;
		std::string m_namespace;
		std::string m_urdfParameter;
		std::string m_srdfParameter;
		std::unique_ptr<Impl> m_impl;
	};
}
