/*
 * Edits a robot's goal joint positions in a form of spin boxes and draws the goal in the 3D view
 * through a GoalStateVisualization. Every route to a new goal ends in setGoal, which fills in
 * defaults, lets follower joints take their leaders' values, updates all boxes with their signals
 * blocked and emits changed. Joints held at the robot's own position are refreshed from the
 * stream. Samples arriving on the stream's thread are stored under a mutex and handed to
 * followRobot on the widget's thread by a queued call.
 */
#include <Tessaryn/Robotics/RobotGoalSubcontroller.h>

#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/View3D.h>
#include <Tessaryn/Robotics/RobotStateStream.h>

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QThread>

#include <algorithm>

#include <cmath>

namespace Tessaryn::Robotics
{
	RobotGoalSubcontroller::RobotGoalSubcontroller(RobotStateStream* stream, ImageView3D* view, QWidget* parent, Progress*)
		: QWidget(parent), m_stream(stream), m_view(view)
	{
		auto* layout = new QFormLayout(this);
		layout->setContentsMargins(3, 3, 3, 3);
		m_instance = stream ? stream->robotInstance() : nullptr;
		m_goal = std::make_unique<GoalStateVisualization>(m_instance);
		const RobotModel* model = stream ? stream->robotModelRef() : nullptr;
		if (!model)
		{
			layout->addRow(new QLabel(tr("No robot")));
			return;
		}
		// One box per joint, in order; a box's index is also its index into the goal vector,
		// m_scales and m_unlimited.
		for (const auto& joint : model->mainGroup().segments().joints(true))
		{
			const bool sliding = joint.type() == PrismaticJoint;
			// Prismatic joints are shown as stored, in mm; the others are converted from radians
			// to degrees, so 1.5708 shows as 90.000 °.
			const double scale = sliding ? 1.0 : 180.0 / M_PI;
			auto* box = new QDoubleSpinBox(this);
			box->setObjectName(QString::fromStdString(joint.name()));
			box->setDecimals(3);
			box->setSuffix(sliding ? QStringLiteral(" mm") : QStringLiteral(" °"));
			// Limits that span no range, such as lower equal to upper, mark a joint of several
			// turns, shown within ±360 at first.
			const bool unlimited = !(joint.lower() < joint.upper());
			if (unlimited)
				box->setRange(-360.0, 360.0);
			else
				box->setRange(joint.lower() * scale, joint.upper() * scale);
			QString label = QString::fromStdString(joint.name());
			if (!joint.settable())
			{
				// A mimic joint follows its leader, one whose leader cannot be followed stays where
				// the robot is: it shows where that puts it and takes no input.
				box->setReadOnly(true);
				box->setButtonSymbols(QAbstractSpinBox::NoButtons);
				box->setFocusPolicy(Qt::NoFocus);
				if (joint.mimic())
				{
					box->setToolTip(tr("Follows %1").arg(QString::fromStdString(joint.mimic()->leader)));
					label += tr(" (follows %1)").arg(QString::fromStdString(joint.mimic()->leader));
				}
				else
				{
					const QString leader = QString::fromStdString(joint.heldMimic() ? joint.heldMimic()->leader : std::string());
					box->setToolTip(tr("Mimics %1, which cannot be followed: held where the robot is").arg(leader));
					label += tr(" (held: mimics %1)").arg(leader);
				}
				// m_boxes.size() is this joint's index before the push below. Joints with no
				// source are held at the robot's value and make the panel listen to the stream.
				if (model->sourceOf(static_cast<int>(m_boxes.size())).index < 0)
					m_fromRobot.push_back(static_cast<Eigen::Index>(m_boxes.size()));
			}
			else
				connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
					[this, index = m_boxes.size()] { onBoxEdited(index); });
			// No input until there is a goal to change: the boxes would otherwise offer values
			// that are nobody's state.
			box->setEnabled(false);
			layout->addRow(label, box);
			m_boxes.push_back(box);
			m_scales.push_back(scale);
			m_unlimited.push_back(unlimited);
		}
		if (m_view)
			m_view->volumeView()->addRenderable(m_goal.get());
		if (!m_fromRobot.empty())
			m_stateConnection = stream->dataSignal.connect([this](std::shared_ptr<const StreamData> data) {
				const auto* sample = dynamic_cast<const RobotStateStreamData*>(data.get());
				if (!sample || !sample->state())
					return;
				{
					std::lock_guard<std::mutex> lock(m_arrivedMutex);
					m_arrived = sample->state();
				}
				if (!m_followPending.exchange(true))
					QMetaObject::invokeMethod(this, [this] { followRobot(); }, Qt::QueuedConnection);
			});
	}

	RobotGoalSubcontroller::~RobotGoalSubcontroller()
	{
		// Waits for a hand-over under way; the stream may be gone already, and the connection with it.
		if (m_stateConnection)
			m_stateConnection->disconnect();
		if (m_view)
			m_view->volumeView()->removeRenderable(m_goal.get());
	}

	bool RobotGoalSubcontroller::setGoalToCurrent()
	{
		// Fails without a stream, a model or a received state; the state also becomes the one that
		// held joints are taken from.
		const auto current = m_stream && m_stream->robotModelRef() ? m_stream->lastState() : nullptr;
		if (!current)
			return false;
		m_robotState = current;
		setGoal(current->jointPositions());
		return true;
	}

	void RobotGoalSubcontroller::followRobot()
	{
		// Cleared before reading, so a sample that arrives during this call posts a fresh follow.
		m_followPending = false;
		{
			std::lock_guard<std::mutex> lock(m_arrivedMutex);
			m_robotState = m_arrived;
		}
		const auto goal = m_goal->currentGoalState();
		if (!goal || !m_robotState)
			return;
		const Eigen::VectorXd& q = goal->jointPositions();
		const Eigen::VectorXd& robot = m_robotState->jointPositions();
		// Re-applies the goal only when a held joint differs from the robot, so unchanged samples
		// redraw nothing and emit no change.
		for (const Eigen::Index i : m_fromRobot)
			if (i < q.size() && i < robot.size() && q[i] != robot[i])
			{
				setGoal(q);
				return;
			}
	}

	void RobotGoalSubcontroller::onNewJointGoal(Eigen::VectorXd positions)
	{
		// Calls from other threads are queued with a copy of the positions, because setGoal
		// touches widgets.
		if (QThread::currentThread() != thread())
		{
			QMetaObject::invokeMethod(this, [this, positions] { setGoal(positions); }, Qt::QueuedConnection);
			return;
		}
		setGoal(positions);
	}

	void RobotGoalSubcontroller::setGoal(const Eigen::VectorXd& positions)
	{
		if (!m_instance)
			return;
		// Starts from the defaults: a shorter vector leaves the remaining joints at their default,
		// and extra entries are ignored.
		Eigen::VectorXd q = m_instance->defaultPositions();
		for (Eigen::Index i = 0; i < q.size() && i < positions.size(); ++i)
			q[i] = positions[i];
		// Followers take their leaders' values; held joints take the robot's positions when a
		// state is known.
		m_instance->robotModel()->followLeaders(q, m_robotState ? &m_robotState->jointPositions() : nullptr);
		for (size_t i = 0; i < m_boxes.size() && static_cast<Eigen::Index>(i) < q.size(); ++i)
		{
			// Blocks valueChanged so that setting a box does not call onBoxEdited and re-enter
			// setGoal.
			const QSignalBlocker block(m_boxes[i]);
			const double value = q[static_cast<Eigen::Index>(i)] * m_scales[i];
			// A joint of several turns shows where it is, never clamped to one turn either way.
			if (m_unlimited[i] && std::isfinite(value) && (value < m_boxes[i]->minimum() || value > m_boxes[i]->maximum()))
				m_boxes[i]->setRange(std::min(m_boxes[i]->minimum(), value - 360.0), std::max(m_boxes[i]->maximum(), value + 360.0));
			// Example of a growing range: 500° in a ±360 box widens it to -360..860 before the
			// value is set, so setValue does not clamp it.
			m_boxes[i]->setValue(value);
			// Enabling every box here is what onBoxEdited checks through the first box.
			m_boxes[i]->setEnabled(true);
		}
		m_goal->setGoalState(RobotState(m_instance, JointState(q), std::nullopt, 0, 0));
		if (m_view)
			m_view->updateView();
		changed.emitSignal();
	}

	void RobotGoalSubcontroller::onBoxEdited(size_t index)
	{
		// The boxes take input once a goal set them (they are enabled together).
		if (m_boxes.empty() || !m_boxes.front()->isEnabled())
			return;
		// The other joints keep their goal as it is, not as a box rounds or bounds it.
		const auto goal = m_goal->currentGoalState();
		// Example: editing box 2 to 90° puts π/2 at index 2 while the other joints copy the goal.
		// Without a goal, or past its length, the box values divided by their scales are used.
		Eigen::VectorXd q(static_cast<Eigen::Index>(m_boxes.size()));
		for (size_t i = 0; i < m_boxes.size(); ++i)
		{
			const auto at = static_cast<Eigen::Index>(i);
			q[at] = goal && i != index && at < goal->jointPositions().size() ? goal->jointPositions()[at] : m_boxes[i]->value() / m_scales[i];
		}
		setGoal(q);
	}
}
