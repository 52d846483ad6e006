#pragma once

#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Gui/View3D.h>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <mutex>

class QLabel;
class QSlider;

namespace Tessaryn
{
	class ImageView3D;
}

namespace Tessaryn::Robotics
{
	class RobotStateStream;

	/// Shows a planned trajectory: a summary line, a slider over its waypoints, the flange
	/// path and the robot at the chosen waypoint in the 3D view. User-interface thread only.
	class JointTrajectoryVisualizationSubcontroller : public QWidget, public Renderable3D
	{
		Q_OBJECT
	public:
		explicit JointTrajectoryVisualizationSubcontroller(QWidget* parent);
		~JointTrajectoryVisualizationSubcontroller() override;

		void init(RobotStateStream* stream, ImageView3D* view);
		/// An empty pointer clears the view.
		void setTrajectory(const std::shared_ptr<TrackingSequence>& trajectory);
		std::shared_ptr<TrackingSequence> trajectory() const;
		QString summary() const;

		void collect(std::vector<Line3D>& lines) const override;

	private:
		RobotStateStream* m_stream = nullptr;
		QPointer<ImageView3D> m_view;
		QLabel* m_label;
		QSlider* m_slider;
		mutable std::mutex m_mutex;
		std::shared_ptr<TrackingSequence> m_trajectory;
	};
}
