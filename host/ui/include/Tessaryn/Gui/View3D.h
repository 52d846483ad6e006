#pragma once

#include <QColor>
#include <QWidget>

#include <Eigen/Core>

#include <vector>

namespace Tessaryn
{
	/// One line segment of a 3D drawing (millimetres, world coordinates).
	struct Line3D
	{
		Eigen::Vector3d a;
		Eigen::Vector3d b;
		QColor color;
		double width = 1.0;
	};

	/// Something a 3D view draws. `collect` may be called on the user-interface thread at any
	/// time; implementations guard their own state.
	class Renderable3D
	{
	public:
		virtual ~Renderable3D();
		virtual void collect(std::vector<Line3D>& lines) const = 0;
	};

	/// The 3D volume view: draws its renderables with a fixed oblique projection, fitted to
	/// what it shows. Add and remove renderables on the user-interface thread only.
	class GlVolumeView : public QWidget
	{
		Q_OBJECT
	public:
		explicit GlVolumeView(QWidget* parent = nullptr);
		~GlVolumeView() override;

		void addRenderable(Renderable3D* renderable);
		void removeRenderable(Renderable3D* renderable);
		const std::vector<Renderable3D*>& renderables() const { return m_renderables; }
		/// Everything the view would draw now.
		std::vector<Line3D> scene() const;
		QSize sizeHint() const override { return {420, 320}; }

	protected:
		void paintEvent(QPaintEvent* event) override;

	private:
		std::vector<Renderable3D*> m_renderables;
	};

	/// A 3D image view around one volume view.
	class ImageView3D : public QWidget
	{
		Q_OBJECT
	public:
		explicit ImageView3D(QWidget* parent = nullptr);
		GlVolumeView* volumeView() const { return m_volumeView; }
		/// Brings the view up to date with what it shows (refits and repaints).
		void updateView();

	private:
		GlVolumeView* m_volumeView;
	};

	/// The host's display: one 3D view (the stand-in shows no 2D views).
	class DisplayWidgetMulti : public QWidget
	{
		Q_OBJECT
	public:
		explicit DisplayWidgetMulti(QWidget* parent = nullptr);
		/// The process-wide display, made on first use (on the user-interface thread).
		static DisplayWidgetMulti* instance();

		ImageView3D* view3D(int index) const { return index == 0 ? m_view3D : nullptr; }
		void show3DView(bool show);
		bool is3DViewShown() const { return m_show3D; }
		/// Repaints every view.
		void update();

	private:
		ImageView3D* m_view3D;
		bool m_show3D = false;
	};
}
