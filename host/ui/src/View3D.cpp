/*
 * Draws registered 3D line segments in a plain QWidget with QPainter. On each paint, GlVolumeView
 * asks every registered Renderable3D to append its Line3D segments, adds three world axes,
 * projects everything through a fixed oblique orthographic camera, and scales the result to fit
 * the widget. ImageView3D puts one such view in a margin-free layout. DisplayWidgetMulti holds an
 * ImageView3D, keeps it hidden until show3DView(true), and makes one shared instance on first use.
 * Its update() forwards to the inner view so that the lines get redrawn. The view keeps raw
 * pointers and reads each one on every paint, so a renderable must be removed before it is
 * destroyed.
 */
#include <Tessaryn/Gui/View3D.h>

#include <Eigen/Geometry>

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tessaryn
{
	Renderable3D::~Renderable3D() = default;

	GlVolumeView::GlVolumeView(QWidget* parent) : QWidget(parent)
	{
		setMinimumSize(200, 160);
		setAutoFillBackground(false);
	}

	GlVolumeView::~GlVolumeView() = default;

	void GlVolumeView::addRenderable(Renderable3D* renderable)
	{
		// Null pointers and pointers already in the list are ignored, so each renderable adds its
		// lines once per paint. A repaint is scheduled in either case.
		if (renderable && std::find(m_renderables.begin(), m_renderables.end(), renderable) == m_renderables.end())
			m_renderables.push_back(renderable);
		QWidget::update();
	}

	void GlVolumeView::removeRenderable(Renderable3D* renderable)
	{
		// Erase-remove drops every copy of the pointer. Removing a pointer that was never added
		// changes nothing except scheduling a repaint.
		m_renderables.erase(std::remove(m_renderables.begin(), m_renderables.end(), renderable), m_renderables.end());
		QWidget::update();
	}

	// The lines are gathered fresh on every call, in registration order, and each collect call
	// appends to the same vector.
	std::vector<Line3D> GlVolumeView::scene() const
	{
		std::vector<Line3D> lines;
		for (const auto* r : m_renderables)
			r->collect(lines);
		return lines;
	}

	void GlVolumeView::paintEvent(QPaintEvent*)
	{
		QPainter painter(this);
		painter.setRenderHint(QPainter::Antialiasing);
		painter.fillRect(rect(), QColor(46, 52, 64));
		std::vector<Line3D> lines = scene();
		// World axes at the origin, 100 mm long.
		lines.push_back({Eigen::Vector3d::Zero(), Eigen::Vector3d(100, 0, 0), QColor(220, 80, 80), 2});
		lines.push_back({Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 100, 0), QColor(80, 200, 80), 2});
		lines.push_back({Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 100), QColor(90, 120, 230), 2});
		// Oblique view: azimuth 35 degrees, elevation 20 degrees, z up.
		const double az = 35.0 * M_PI / 180.0, el = 20.0 * M_PI / 180.0;
		// The screen x axis stays horizontal. The up vector is toViewer × right, so it is
		// perpendicular to both and keeps z pointing up on screen.
		const Eigen::Vector3d right(std::cos(az), std::sin(az), 0);
		const Eigen::Vector3d toViewer(std::sin(az) * std::cos(el), -std::cos(az) * std::cos(el), std::sin(el));
		const Eigen::Vector3d up = toViewer.cross(right).normalized();
		// This is an orthographic projection: depth along toViewer is dropped. Screen y is negated
		// because Qt's y axis grows downward.
		auto project = [&](const Eigen::Vector3d& p) { return Eigen::Vector2d(p.dot(right), -p.dot(up)); };
		// The bounding box starts inverted. The three axes are always added, so the box always
		// ends up finite.
		double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
		for (const auto& l : lines)
			for (const auto& p : {project(l.a), project(l.b)})
			{
				minX = std::min(minX, p.x());
				maxX = std::max(maxX, p.x());
				minY = std::min(minY, p.y());
				maxY = std::max(maxY, p.y());
			}
		const double margin = 20.0;
		// One uniform scale fits the larger extent, and the max with 1.0 keeps a flat span from
		// dividing by zero. For example, a 400×300 widget with a 200×100 span gives min(360/200,
		// 260/100) = 1.8.
		const double scale = std::min((width() - 2 * margin) / std::max(maxX - minX, 1.0),
			(height() - 2 * margin) / std::max(maxY - minY, 1.0));
		// This centres the box. Continuing the example, (400 − 200·1.8)/2 = 20 px on each side,
		// and subtracting minX·scale moves minX to that edge.
		const double offX = (width() - (maxX - minX) * scale) / 2 - minX * scale;
		const double offY = (height() - (maxY - minY) * scale) / 2 - minY * scale;
		for (const auto& l : lines)
		{
			const Eigen::Vector2d a = project(l.a) * scale, b = project(l.b) * scale;
			painter.setPen(QPen(l.color, l.width, Qt::SolidLine, Qt::RoundCap));
			painter.drawLine(QPointF(a.x() + offX, a.y() + offY), QPointF(b.x() + offX, b.y() + offY));
		}
	}

	ImageView3D::ImageView3D(QWidget* parent) : QWidget(parent), m_volumeView(new GlVolumeView(this))
	{
		auto* layout = new QVBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		layout->addWidget(m_volumeView);
	}

	void ImageView3D::updateView() { m_volumeView->update(); }

	DisplayWidgetMulti::DisplayWidgetMulti(QWidget* parent) : QWidget(parent), m_view3D(new ImageView3D(this))
	{
		auto* layout = new QVBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		layout->addWidget(m_view3D);
		// The 3D view stays hidden until show3DView(true).
		m_view3D->setVisible(false);
	}

	DisplayWidgetMulti* DisplayWidgetMulti::instance()
	{
		// QPointer becomes null if the widget is destroyed, so the next call creates a fresh
		// instance. The instance has no parent.
		static QPointer<DisplayWidgetMulti> display;
		if (!display)
			display = new DisplayWidgetMulti();
		return display;
	}

	void DisplayWidgetMulti::show3DView(bool show)
	{
		m_show3D = show;
		m_view3D->setVisible(show);
	}

	void DisplayWidgetMulti::update()
	{
		// The inner GlVolumeView is a separate widget, so repainting this one alone would not
		// redraw the lines.
		m_view3D->updateView();
		QWidget::update();
	}
}
