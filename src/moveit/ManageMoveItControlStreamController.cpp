#include "moveit/ManageMoveItControlStreamController.h"

#include "moveit/ManageMoveItControlStreamAlgorithm.h"
#include "moveit/MoveItControlStream.h"
#include "moveit/MoveItRVizExternalComms.h"
#include "ui_ROSRobotStateController.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/View3D.h>
#include <Tessaryn/Robotics/JointTrajectoryVisualizationSubcontroller.h>
#include <Tessaryn/Robotics/RobotGoalSubcontroller.h>
#include <Tessaryn/Robotics/RobotStateStream.h>
#include <Tessaryn/Robotics/RobotVisualization.h>
#include <Tessaryn/Util/DateTime.h>

#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace Tessaryn::ROS
{
	namespace
	{
		const char* const kManageControllerLog = "ManageMoveItControlStreamController";
		/// How often Move's state is looked at again while no joint state arrives: a state turns
		/// old also when nothing is heard.
		constexpr int kMoveRefreshMs = 250;

		std::uint64_t nowMs()
		{
			return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
				std::chrono::system_clock::now().time_since_epoch()).count());
		}
	}

	QGroupBox* createGroupBox(const std::string& title, QWidget* content, QWidget* parent)
	{
		auto* box = new QGroupBox(QString::fromStdString(title), parent);
		auto* layout = new QVBoxLayout(box);
		layout->setContentsMargins(3, 3, 3, 3);
		layout->setSpacing(6);
		layout->addWidget(content);
		return box;
	}

	ManageMoveItControlStreamController::ManageMoveItControlStreamController(ManageMoveItControlStreamAlgorithm* algorithm)
		: QWidget(nullptr), AlgorithmController(algorithm), m_form(std::make_unique<Ui_ROSRobotStateController>()),
		  m_algorithm(algorithm)
	{
		m_form->setupUi(this);
		// The stand-in host has no separate viewer: the panel carries its display.
		m_display = new DisplayWidgetMulti(this);
		m_display->setMinimumHeight(300);
		m_form->verticalLayout->insertWidget(0, m_display, 1);
		m_status = new QLabel(this);
		m_status->setObjectName("moveItStatus");
		m_status->setWordWrap(true);
		m_status->setVisible(false);
		m_form->verticalLayout->addWidget(m_status);
		connect(m_form->pushButton_reset, &QPushButton::clicked, this, &ManageMoveItControlStreamController::onReset);
		connect(m_form->pushButton_plan, &QPushButton::clicked, this, &ManageMoveItControlStreamController::onPlan);
		connect(m_form->pushButton_move, &QPushButton::clicked, this, &ManageMoveItControlStreamController::onMove);
		connect(m_form->pushButton_stop, &QPushButton::clicked, this, &ManageMoveItControlStreamController::onStop);
		connect(m_form->checkBox_externalComms, &QCheckBox::stateChanged, this, &ManageMoveItControlStreamController::onExternalComms);
		m_moveRefresh = new QTimer(this);
		m_moveRefresh->setInterval(kMoveRefreshMs);
		connect(m_moveRefresh, &QTimer::timeout, this, &ManageMoveItControlStreamController::updateButtonStatus);
	}

	ManageMoveItControlStreamController::~ManageMoveItControlStreamController()
	{
		// No stream callback may reach the panel while it goes.
		disconnectAll();
		m_goalPanel.reset();
		{
			std::unique_ptr<MoveItRVizExternalComms> rviz;
			{
				std::lock_guard<std::mutex> lock(m_rvizMutex);
				rviz = std::move(m_rviz);
			}
		}
		delete m_trajectoryPanel;
		m_trajectoryPanel = nullptr;
		m_robotView.reset();
	}

	QString ManageMoveItControlStreamController::statusText() const { return m_status->text(); }

	void ManageMoveItControlStreamController::setStatus(const QString& text)
	{
		m_status->setText(text);
		m_status->setVisible(!text.isEmpty());
	}

	bool ManageMoveItControlStreamController::hasRVizStream() const
	{
		std::lock_guard<std::mutex> lock(m_rvizMutex);
		return m_rviz != nullptr;
	}

	void ManageMoveItControlStreamController::init()
	{
		m_stream = m_algorithm ? m_algorithm->stream() : nullptr;
		if (!m_stream)
		{
			Log::log(Log::Error, "ManageRobotStreamController", "No stream provided, can't init UI");
			setStatus(tr("No stream provided"));
			updateGUI();
			return;
		}
		if (!m_stream->robotModel())
		{
			Log::log(Log::Error, kManageControllerLog, "No robot model, can't initialize");
			m_stream = nullptr;
			setStatus(tr("The stream has no robot model"));
			updateGUI();
			return;
		}
		m_streamLife = m_stream->lifetime();
		// Closing comes before destruction (a data model closes what it removes): look again
		// once the close has run.
		m_stream->aboutToClose.connect(this, [this] {
			QMetaObject::invokeMethod(this, [this] { liveStream(); }, Qt::QueuedConnection);
		});
		ImageView3D* view = m_display->view3D(0);
		m_robotView = std::make_unique<Robotics::RobotVisualization>(m_stream->robotInstance(), nullptr);
		m_robotView->setOutputView(view->volumeView());
		if (auto last = m_stream->lastState())
			m_robotView->setRobotState(*last);
		else
			m_robotView->setRobotState(Robotics::RobotState(m_stream->robotInstance()));
		m_robotView->show();

		m_stream->dataSignal.connect(this, [this](std::shared_ptr<const StreamData> data) {
			if (data)
				onStreamData(*data);
		});

		m_goalPanel = std::make_unique<Robotics::RobotGoalSubcontroller>(m_stream, view, nullptr, nullptr);
		m_goalPanel->changed.connect(this, [this] { m_display->update(); });
		m_form->verticalLayout_control->addWidget(m_goalPanel.get());
		auto* goalView = m_goalPanel->goalStateVisualization();
		goalView->changed.connect(this, [this, goalView](bool) {
			if (auto goal = goalView->currentGoalState())
				onNewJointPos(goal->jointPositions());
		});
		auto* goalPanel = m_goalPanel.get();
		m_stream->newJointGoal.connect(this, [goalPanel](Eigen::VectorXd q) { goalPanel->onNewJointGoal(std::move(q)); });
		// What is shown is the stream's held path as the reaction runs: a path shown later (our own
		// plan, or one MoveIt displayed) may have replaced the one of this signal meanwhile.
		m_stream->newPlannedTrajectory.connect(this, [this](std::shared_ptr<TrackingSequence>) {
			QMetaObject::invokeMethod(this, [this] { showHeldPath(); }, Qt::QueuedConnection);
		});
		m_stream->stateChanged.connect(this, [this](Stream::State before, Stream::State now) {
			if (before == Stream::Starting && now == Stream::Running)
				onStreamStarted();
		});

		resetGoalOnceKnown();
		m_display->show3DView(true);
		QMetaObject::invokeMethod(this, [view] { view->updateView(); }, Qt::QueuedConnection);

		m_trajectoryPanel = new Robotics::JointTrajectoryVisualizationSubcontroller(this);
		m_trajectoryPanel->init(m_stream, view);
		m_form->verticalLayout_trajectory->addWidget(m_trajectoryPanel);
		m_moveRefresh->start();
		updateGUI();
	}

	void ManageMoveItControlStreamController::showHeldPath()
	{
		if (!m_trajectoryPanel || !liveStream())
			return;
		const auto held = m_stream->heldPath();
		// Nothing held (moved or dropped since): the panel keeps what it shows, and Move stays off.
		if (!held.trajectory)
			return;
		m_trajectoryPanel->setTrajectory(held.trajectory);
		m_shownPath = held.id;
		m_form->groupBox_trajectory->setEnabled(true);
		updateButtonStatus();
	}

	MoveItControlStream* ManageMoveItControlStreamController::liveStream()
	{
		if (m_stream && m_streamLife.expired())
		{
			m_stream = nullptr;
			m_shownPath = 0;
			m_moveRefresh->stop();
			if (m_trajectoryPanel)
			{
				m_trajectoryPanel->setTrajectory(nullptr);
				m_trajectoryPanel->init(nullptr, m_display->view3D(0));
			}
			if (m_goalPanel)
				m_goalPanel->setEnabled(false);
			{
				std::unique_ptr<MoveItRVizExternalComms> rviz;
				{
					std::lock_guard<std::mutex> lock(m_rvizMutex);
					rviz = std::move(m_rviz);
				}
			}
			m_form->checkBox_externalComms->setChecked(false);
			setStatus(tr("The stream was removed"));
			updateGUI();
		}
		return m_stream;
	}

	void ManageMoveItControlStreamController::onReset()
	{
		if (!liveStream() || !m_goalPanel)
			return;
		// The goal is the robot's current state or nothing: never the model's defaults, which
		// a plan would then move the robot to from wherever it stands.
		if (!m_goalPanel->setGoalToCurrent())
		{
			const std::string why = m_stream->whyNoRobotState();
			const std::string reason = why.empty() ? "the robot's current state is not known yet" : why;
			Log::log(Log::Warning, kManageControllerLog, "Not resetting the goal: " + reason);
			setStatus(tr("Reset needs the robot's current state: %1").arg(QString::fromStdString(reason)));
		}
		updateButtonStatus();
	}

	void ManageMoveItControlStreamController::resetGoalOnceKnown()
	{
		if (!liveStream() || !m_goalPanel)
			return;
		m_resetPending = !m_goalPanel->setGoalToCurrent();
		updateButtonStatus();
	}

	void ManageMoveItControlStreamController::onPlan()
	{
		if (!liveStream() || !m_goalPanel)
			return;
		auto goal = m_goalPanel->goalStateVisualization()->currentGoalState();
		if (!goal)
		{
			// Planning towards an unset target would move the robot somewhere arbitrary.
			Log::log(Log::Warning, kManageControllerLog, "No goal set; not planning");
			setStatus(tr("Set a goal before planning"));
			return;
		}
		const auto result = m_stream->requestPlan(goal->jointPositions());
		if (result.status == MoveItControlStream::PlanStatus::Success)
		{
			setStatus({});
			showHeldPath();
		}
		else if (result.status == MoveItControlStream::PlanStatus::RobotStateUnknown)
			setStatus(tr("Not planning: %1").arg(QString::fromStdString(m_stream->whyNoRobotState())));
		else if (result.status == MoveItControlStream::PlanStatus::SeveralMoveGroups)
		{
			const std::string why = m_stream->whySeveralMoveGroups();
			setStatus(why.empty() ? tr("Not planning: more than one move_group answered (see the log)")
								  : tr("Not planning: %1").arg(QString::fromStdString(why)));
		}
		else
			setStatus(tr("Planning failed (see the log)"));
		updateButtonStatus();
	}

	void ManageMoveItControlStreamController::onMove()
	{
		if (!liveStream())
			return;
		// Nothing goes to MoveIt while Move is unavailable; only what MoveIt refused is said to be.
		std::string why = m_stream->whyMoveUnavailable();
		if (!m_stream->canMove() || m_shownPath == 0)
		{
			setStatus(why.empty() ? tr("Nothing to move: plan first") : tr("Not moving: %1").arg(QString::fromStdString(why)));
			updateButtonStatus();
			return;
		}
		m_form->groupBox_trajectory->setEnabled(false);
		if (m_trajectoryPanel)
			m_trajectoryPanel->setTrajectory(nullptr);
		// Exactly the path shown goes: one MoveIt displayed after it was drawn is not taken unseen.
		const auto shown = m_shownPath;
		m_shownPath = 0;
		if (m_stream->requestMove(&why, shown))
			setStatus({});
		else
		{
			if (!why.empty())
				setStatus(tr("Not moving: %1").arg(QString::fromStdString(why)));
			else
			{
				why = m_stream->whyMoveUnavailable();
				setStatus(why.empty() ? tr("MoveIt did not take the motion (see the log)")
									  : tr("MoveIt did not take the motion; Move is unavailable: %1").arg(QString::fromStdString(why)));
			}
			// A path still held (not taken, or waiting for a current state) is shown again: it is
			// what a further Move would run.
			showHeldPath();
		}
		updateButtonStatus();
	}

	void ManageMoveItControlStreamController::onStop()
	{
		if (!liveStream())
			return;
		m_stream->requestStop();
		updateButtonStatus();
	}

	void ManageMoveItControlStreamController::onExternalComms()
	{
		if (!liveStream())
			return;
		std::unique_ptr<MoveItRVizExternalComms> old;
		if (m_form->checkBox_externalComms->isChecked())
		{
			auto rviz = std::make_unique<MoveItRVizExternalComms>("MoveIt-RViz External Comms Topic OutStream");
			bool started = false;
			try
			{
				started = rviz->startAsync().get();
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, kManageControllerLog, std::string("Could not start the RViz stream: ") + e.what());
			}
			setStatus(started ? QString() : tr("Could not publish the goal to RViz (see the log)"));
			{
				std::lock_guard<std::mutex> lock(m_rvizMutex);
				old = std::move(m_rviz);
				m_rviz = std::move(rviz);
			}
			old.reset();
			if (m_goalPanel)
				if (auto goal = m_goalPanel->goalStateVisualization()->currentGoalState())
					onNewJointPos(goal->jointPositions());
		}
		else
		{
			std::lock_guard<std::mutex> lock(m_rvizMutex);
			old = std::move(m_rviz);
		}
		// Destroyed outside the lock: closing waits for the stream's worker.
		old.reset();
	}

	void ManageMoveItControlStreamController::onNewJointPos(const Eigen::VectorXd& positions)
	{
		std::lock_guard<std::mutex> lock(m_rvizMutex);
		if (!m_rviz || !m_stream || m_streamLife.expired())
			return;
		const std::uint64_t now = nowMs();
		auto state = std::make_shared<Robotics::RobotState>(
			m_stream->robotInstance(), Robotics::JointState(positions), std::nullopt, now, now);
		m_rviz->sendStreamData(std::make_shared<Robotics::RobotStateStreamData>(m_stream, state));
	}

	void ManageMoveItControlStreamController::onStreamData(const StreamData& data)
	{
		auto* sample = dynamic_cast<const Robotics::RobotStateStreamData*>(&data);
		if (!sample || !sample->state() || !m_robotView)
			return;
		m_robotView->setRobotState(*sample->state());
		// Move may become available again while the robot reports (MoveIt settled a motion given up
		// on, or the robot's state became known); a goal waiting for that state takes it.
		QMetaObject::invokeMethod(this, [this] {
			m_display->update();
			if (m_resetPending)
				resetGoalOnceKnown();
			updateButtonStatus();
		}, Qt::QueuedConnection);
	}

	void ManageMoveItControlStreamController::onStreamStarted()
	{
		QMetaObject::invokeMethod(this, [this] { resetGoalOnceKnown(); }, Qt::QueuedConnection);
	}

	void ManageMoveItControlStreamController::updateButtonStatus()
	{
		if (!liveStream())
			return;
		// Move runs the path shown, so it waits until the held path is the one shown.
		const bool canMove = m_stream->canMove() && m_shownPath != 0 && m_shownPath == m_stream->heldPath().id;
		m_form->pushButton_move->setEnabled(canMove);
		const std::string why = canMove ? std::string() : m_stream->whyMoveUnavailable();
		m_form->pushButton_move->setToolTip(why.empty() ? QString() : tr("Move is unavailable: %1").arg(QString::fromStdString(why)));
	}

	void ManageMoveItControlStreamController::updateGUI()
	{
		const bool usable = m_stream != nullptr;
		m_form->groupBox_control->setEnabled(usable);
		m_form->groupBox_targets->setEnabled(usable);
		if (!usable)
			m_form->groupBox_trajectory->setEnabled(false);
		m_display->setEnabled(usable);
		if (usable)
			updateButtonStatus();
	}
}
