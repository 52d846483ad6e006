#include <Tessaryn/Robotics/RobotGoalSubcontroller.h>

#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/View3D.h>
#include <Tessaryn/Robotics/RobotStateStream.h>

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QThread>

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
		for (const auto& joint : model->mainGroup().segments().joints(true))
		{
			const bool sliding = joint.type() == PrismaticJoint;
			const double scale = sliding ? 1.0 : 180.0 / M_PI;
			auto* box = new QDoubleSpinBox(this);
			box->setObjectName(QString::fromStdString(joint.name()));
			box->setDecimals(3);
			box->setSuffix(sliding ? QStringLiteral(" mm") : QStringLiteral(" °"));
			if (joint.lower() < joint.upper())
				box->setRange(joint.lower() * scale, joint.upper() * scale);
			else
				box->setRange(-360.0, 360.0);
			QString label = QString::fromStdString(joint.name());
			if (joint.mimic())
			{
				// A mimic joint follows its leader: it shows where the leader puts it and takes no input.
				box->setReadOnly(true);
				box->setButtonSymbols(QAbstractSpinBox::NoButtons);
				box->setFocusPolicy(Qt::NoFocus);
				box->setToolTip(tr("Follows %1").arg(QString::fromStdString(joint.mimic()->leader)));
				label += tr(" (follows %1)").arg(QString::fromStdString(joint.mimic()->leader));
			}
			else
				connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { onBoxEdited(); });
			// No input until there is a goal to change: the boxes would otherwise offer values
			// that are nobody's state.
			box->setEnabled(false);
			layout->addRow(label, box);
			m_boxes.push_back(box);
			m_scales.push_back(scale);
		}
		if (m_view)
			m_view->volumeView()->addRenderable(m_goal.get());
	}

	RobotGoalSubcontroller::~RobotGoalSubcontroller()
	{
		if (m_view)
			m_view->volumeView()->removeRenderable(m_goal.get());
	}

	bool RobotGoalSubcontroller::setGoalToCurrent()
	{
		const auto current = m_stream && m_stream->robotModelRef() ? m_stream->lastState() : nullptr;
		if (!current)
			return false;
		setGoal(current->jointPositions());
		return true;
	}

	void RobotGoalSubcontroller::onNewJointGoal(Eigen::VectorXd positions)
	{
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
		Eigen::VectorXd q = m_instance->defaultPositions();
		for (Eigen::Index i = 0; i < q.size() && i < positions.size(); ++i)
			q[i] = positions[i];
		m_instance->robotModel()->followLeaders(q);
		for (size_t i = 0; i < m_boxes.size() && static_cast<Eigen::Index>(i) < q.size(); ++i)
		{
			const QSignalBlocker block(m_boxes[i]);
			m_boxes[i]->setValue(q[static_cast<Eigen::Index>(i)] * m_scales[i]);
			m_boxes[i]->setEnabled(true);
		}
		m_goal->setGoalState(RobotState(m_instance, JointState(q), std::nullopt, 0, 0));
		if (m_view)
			m_view->updateView();
		changed.emitSignal();
	}

	void RobotGoalSubcontroller::onBoxEdited()
	{
		// The boxes take input once a goal set them (they are enabled together).
		if (m_boxes.empty() || !m_boxes.front()->isEnabled())
			return;
		Eigen::VectorXd q(static_cast<Eigen::Index>(m_boxes.size()));
		for (size_t i = 0; i < m_boxes.size(); ++i)
			q[static_cast<Eigen::Index>(i)] = m_boxes[i]->value() / m_scales[i];
		setGoal(q);
	}
}
