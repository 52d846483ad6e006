#pragma once

#include <Tessaryn/Robotics/RobotVisualization.h>
#include <Tessaryn/Signals/SignalImpl.h>

#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QDoubleSpinBox;

namespace Tessaryn
{
	class ImageView3D;
	class Progress;
}

namespace Tessaryn::Robotics
{
	class RobotStateStream;

	/// Edits a robot's goal joint configuration (one box per joint: degrees for rotating
	/// joints, millimetres for sliding ones) and draws the goal in the 3D view. Mimic joints
	/// follow their leaders and are shown read-only; the boxes take input once there is a goal.
	/// Joints no goal sets and no joint of the goal leads (followers of joints outside the
	/// group, mimic joints whose leader cannot be followed) stay where the robot is, also while
	/// it moves: the goal is what a plan to it leaves them at.
	class RobotGoalSubcontroller : public QWidget
	{
		Q_OBJECT
	public:
		RobotGoalSubcontroller(RobotStateStream* stream, ImageView3D* view, QWidget* parent, Progress* progress);
		~RobotGoalSubcontroller() override;

		GoalStateVisualization* goalStateVisualization() const { return m_goal.get(); }
		/// Goal = the stream's current state; false (goal unchanged) while the stream has published
		/// none: a goal is never made up from default positions.
		bool setGoalToCurrent();
		/// Goal = these joint positions (model order, host units). From another thread the call
		/// is handed to the user-interface thread.
		void onNewJointGoal(Eigen::VectorXd positions);
		/// The joint boxes, in model order.
		const std::vector<QDoubleSpinBox*>& jointBoxes() const { return m_boxes; }

		/// Emitted after the goal changed.
		Signal<> changed;

	private:
		void setGoal(const Eigen::VectorXd& positions);
		/// The operator changed box `index`: only that joint's goal changes.
		void onBoxEdited(size_t index);
		/// On the user-interface thread: the robot's latest state moves the joints that stay where it is.
		void followRobot();

		RobotStateStream* m_stream;
		QPointer<ImageView3D> m_view;
		std::shared_ptr<const RobotInstance> m_instance;
		std::unique_ptr<GoalStateVisualization> m_goal;
		std::vector<QDoubleSpinBox*> m_boxes;
		std::vector<double> m_scales; ///< box value = position * scale
		/// Boxes of joints without limits (continuous ones): their range grows to show any goal.
		std::vector<bool> m_unlimited;
		/// The joints that stay where the robot is, and the robot's state the goal last took them from.
		std::vector<Eigen::Index> m_fromRobot;
		std::shared_ptr<const RobotState> m_robotState;
		// A state from the stream's thread waits here for the user-interface thread; one hand-over at a time.
		std::mutex m_arrivedMutex;
		std::shared_ptr<const RobotState> m_arrived;
		std::atomic<bool> m_followPending{false};
		std::shared_ptr<SignalConnection> m_stateConnection;
	};
}
