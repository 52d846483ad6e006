#pragma once

#include <Tessaryn/Gui/AlgorithmController.h>

#include <QWidget>

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <mutex>

class QGroupBox;
class QLabel;
class QTimer;
class Ui_ROSRobotStateController;

namespace Tessaryn
{
	class DisplayWidgetMulti;
	class StreamData;
	namespace Robotics
	{
		class RobotVisualization;
		class JointTrajectoryVisualizationSubcontroller;
		class RobotGoalSubcontroller;
	}
}

namespace Tessaryn::ROS
{
	class ManageMoveItControlStreamAlgorithm;
	class MoveItControlStream;
	class MoveItRVizExternalComms;

	/// A group box with `title` holding `content` in a vertical layout (margins 3, spacing 6).
	QGroupBox* createGroupBox(const std::string& title, QWidget* content, QWidget* parent);

	/// Panel that drives one MoveIt control stream: shows the robot and its goal, plans,
	/// shows the planned trajectory, moves, stops and mirrors the goal to RViz.
	class ManageMoveItControlStreamController : public QWidget, public AlgorithmController
	{
		Q_OBJECT
	public:
		explicit ManageMoveItControlStreamController(ManageMoveItControlStreamAlgorithm* algorithm);
		~ManageMoveItControlStreamController() override;

		void init() override;

		/// The panel's display with its 3D view.
		DisplayWidgetMulti* display() const { return m_display; }
		Ui_ROSRobotStateController* form() const { return m_form.get(); }
		Robotics::RobotVisualization* robotView() const { return m_robotView.get(); }
		Robotics::RobotGoalSubcontroller* goalPanel() const { return m_goalPanel.get(); }
		Robotics::JointTrajectoryVisualizationSubcontroller* trajectoryPanel() const { return m_trajectoryPanel; }
		bool hasRVizStream() const;
		/// The last message for the user (empty when none).
		QString statusText() const;

	public slots:
		void onReset();
		void onMoveitPlan() {}
		void onPlan();
		void onMove();
		void onStop();
		void onExternalComms();
		void onNewJointPos(const Eigen::VectorXd& positions);

	public:
		void onStreamData(const StreamData& data);
		void onStreamStarted();
		void updateButtonStatus();
		void updateGUI();

	private:
		void setStatus(const QString& text);
		/// Shows the stream's held path, the one Move runs.
		void showHeldPath();
		/// Goal = the robot's current state, at once or, while none is known, with the first one.
		void resetGoalOnceKnown();
		/// The stream, or null once it is gone from the data model: the panel then lets go
		/// of it, clears what shows it and disables itself. User-interface thread only.
		MoveItControlStream* liveStream();

		MoveItControlStream* m_stream = nullptr;
		std::weak_ptr<const void> m_streamLife;
		std::unique_ptr<Ui_ROSRobotStateController> m_form;
		ManageMoveItControlStreamAlgorithm* m_algorithm;
		std::unique_ptr<Robotics::RobotVisualization> m_robotView;
		Robotics::JointTrajectoryVisualizationSubcontroller* m_trajectoryPanel = nullptr;
		// The goal may reach RViz from the ROS thread while the toggle replaces the stream.
		mutable std::mutex m_rvizMutex;
		std::unique_ptr<MoveItRVizExternalComms> m_rviz;
		std::unique_ptr<Robotics::RobotGoalSubcontroller> m_goalPanel;
		DisplayWidgetMulti* m_display = nullptr;
		QLabel* m_status = nullptr;
		// The goal waits for the robot's first state (user-interface thread only).
		bool m_resetPending = false;
		// The id of the path the trajectory panel shows (the stream's held path), 0 for none: Move
		// runs exactly that path (user-interface thread only).
		std::uint64_t m_shownPath = 0;
		// Move follows the age of the robot's state also while no joint state arrives.
		QTimer* m_moveRefresh = nullptr;
	};
}
