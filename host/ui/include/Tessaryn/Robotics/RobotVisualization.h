#pragma once

#include <Tessaryn/Gui/View3D.h>
#include <Tessaryn/Robotics/RobotInstance.h>
#include <Tessaryn/Robotics/RobotState.h>
#include <Tessaryn/Signals/SignalImpl.h>

#include <QColor>
#include <QPointer>

#include <memory>
#include <mutex>
#include <optional>

namespace Tessaryn
{
	class Progress;
}

namespace Tessaryn::Robotics
{
	/// Lines of a robot drawn as its main group's chain of links, from forward kinematics.
	void collectRobotLines(const RobotModel& model, const Eigen::VectorXd& positions, const QColor& color, double width,
		std::vector<Line3D>& lines);

	/// Draws one robot in a 3D view. `setRobotState` may be called from any thread; attaching
	/// to a view, showing and destroying belong to the user-interface thread.
	class RobotVisualization : public Renderable3D
	{
	public:
		RobotVisualization(const std::shared_ptr<const RobotInstance>& instance, Progress* progress);
		~RobotVisualization() override;
		RobotVisualization(const RobotVisualization&) = delete;
		RobotVisualization& operator=(const RobotVisualization&) = delete;

		void setOutputView(GlVolumeView* view);
		GlVolumeView* outputView() const { return m_view; }
		void setRobotState(const RobotState& state);
		Eigen::VectorXd jointPositions() const;
		void show();
		void hide();
		bool isShown() const { return m_shown; }
		void setColor(const QColor& color) { m_color = color; }

		void collect(std::vector<Line3D>& lines) const override;

	private:
		std::shared_ptr<const RobotInstance> m_instance;
		QPointer<GlVolumeView> m_view;
		mutable std::mutex m_mutex;
		Eigen::VectorXd m_positions;
		bool m_shown = false;
		QColor m_color{236, 239, 244};
	};

	/// The goal state of a robot, drawn in the 3D view as a second robot.
	class GoalStateVisualization : public Renderable3D
	{
	public:
		explicit GoalStateVisualization(std::shared_ptr<const RobotInstance> instance);

		std::optional<RobotState> currentGoalState() const;
		/// Sets the goal and emits `changed(true)`.
		void setGoalState(const RobotState& state);
		/// Forgets the goal and emits `changed(false)`.
		void clearGoalState();
		void collect(std::vector<Line3D>& lines) const override;

		/// Emitted after every change; true while a goal is held.
		Signal<bool> changed;

	private:
		std::shared_ptr<const RobotInstance> m_instance;
		mutable std::mutex m_mutex;
		std::optional<RobotState> m_goal;
	};
}
