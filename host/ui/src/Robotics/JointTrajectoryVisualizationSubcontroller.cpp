/*
 * Panel with a label and a slider that draws a tracking sequence in a 3D view: the path through
 * each waypoint's position and, for a robot trajectory, the robot's pose at the slider's waypoint.
 * init registers the panel as a renderable, and setTrajectory stores the sequence under a mutex
 * and resets the slider. collect, called by the view, reads the sequence back through
 * trajectory(). Moving the slider only asks the view to redraw.
 */
#include <Tessaryn/Robotics/JointTrajectoryVisualizationSubcontroller.h>

#include <Tessaryn/Gui/View3D.h>
#include <Tessaryn/Robotics/RobotInstance.h>
#include <Tessaryn/Robotics/RobotStateStream.h>
#include <Tessaryn/Robotics/RobotVisualization.h>

#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace Tessaryn::Robotics
{
	JointTrajectoryVisualizationSubcontroller::JointTrajectoryVisualizationSubcontroller(QWidget* parent)
		: QWidget(parent), m_label(new QLabel(tr("No trajectory"), this)), m_slider(new QSlider(Qt::Horizontal, this))
	{
		auto* layout = new QVBoxLayout(this);
		layout->setContentsMargins(3, 3, 3, 3);
		layout->addWidget(m_label);
		layout->addWidget(m_slider);
		m_slider->setEnabled(false);
		connect(m_slider, &QSlider::valueChanged, this, [this] {
			if (m_view)
				m_view->updateView();
		});
	}

	JointTrajectoryVisualizationSubcontroller::~JointTrajectoryVisualizationSubcontroller()
	{
		if (m_view)
			m_view->volumeView()->removeRenderable(this);
	}

	void JointTrajectoryVisualizationSubcontroller::init(RobotStateStream* stream, ImageView3D* view)
	{
		m_stream = stream;
		// Unregisters from the previous view before switching, so a second init never leaves the
		// panel drawn in two views.
		if (m_view)
			m_view->volumeView()->removeRenderable(this);
		m_view = view;
		if (m_view)
			m_view->volumeView()->addRenderable(this);
	}

	void JointTrajectoryVisualizationSubcontroller::setTrajectory(const std::shared_ptr<TrackingSequence>& trajectory)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_trajectory = trajectory;
		}
		// The slider spans the waypoint indices and starts at the last one: 5 waypoints give range
		// 0..4 at 4, while 0 or 1 waypoints leave it disabled at 0.
		const int n = trajectory ? trajectory->size() : 0;
		m_slider->setEnabled(n > 1);
		m_slider->setRange(0, std::max(0, n - 1));
		m_slider->setValue(std::max(0, n - 1));
		m_label->setText(summary());
		if (m_view)
			m_view->updateView();
	}

	std::shared_ptr<TrackingSequence> JointTrajectoryVisualizationSubcontroller::trajectory() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_trajectory;
	}

	QString JointTrajectoryVisualizationSubcontroller::summary() const
	{
		auto t = trajectory();
		if (!t || t->empty())
			return tr("No trajectory");
		// The time is the last waypoint's timestamp with two decimals, for example "5 waypoints
		// over 2.40 s".
		return tr("%1 waypoints over %2 s").arg(t->size()).arg(t->timestamp(t->size() - 1), 0, 'f', 2);
	}

	void JointTrajectoryVisualizationSubcontroller::collect(std::vector<Line3D>& lines) const
	{
		auto t = trajectory();
		if (!t)
			return;
		const QColor path(120, 220, 140);
		// One line between the translation columns of each pair of consecutive matrices, so n
		// waypoints give n-1 lines.
		for (int i = 1; i < t->size(); ++i)
			lines.push_back({t->matrix(i - 1).block<3, 1>(0, 3), t->matrix(i).block<3, 1>(0, 3), path, 2.0});
		auto* robot = dynamic_cast<const RobotTrajectory*>(t.get());
		const RobotModel* model = m_stream ? m_stream->robotModelRef() : nullptr;
		const int at = m_slider->value();
		// The robot is drawn only when the sequence holds joint positions for the slider's index
		// and the stream has a model.
		if (robot && model && at >= 0 && at < static_cast<int>(robot->jointPositions().size()))
			collectRobotLines(*model, robot->jointPositions()[static_cast<size_t>(at)], QColor(120, 220, 140, 160), 3.0, lines);
	}
}
