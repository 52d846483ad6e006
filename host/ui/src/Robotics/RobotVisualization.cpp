/*
 * Draws robots as line figures. collectRobotLines turns joint positions into segments between
 * consecutive link origins, with a cross at each joint, and two renderables use it.
 * RobotVisualization shows a live state and is registered in a view only while shown.
 * GoalStateVisualization shows an optional goal and signals when it is set or cleared. Both keep
 * their positions under a mutex so collect can read them while others write.
 */
#include <Tessaryn/Robotics/RobotVisualization.h>

namespace Tessaryn::Robotics
{
	void collectRobotLines(const RobotModel& model, const Eigen::VectorXd& positions, const QColor& color, double width,
		std::vector<Line3D>& lines)
	{
		// Each pose after the first adds two lines, so n poses give 2(n-1) lines; fewer than two
		// poses draw nothing.
		const auto poses = model.linkPoses(positions);
		for (size_t i = 1; i < poses.size(); ++i)
		{
			const Eigen::Vector3d a = poses[i - 1].translation(), b = poses[i].translation();
			lines.push_back({a, b, color, width});
			// A short cross at each joint so that the joints stand out.
			const Eigen::Vector3d x = poses[i].linear() * Eigen::Vector3d(12, 0, 0);
			// The cross runs 12 units either way along the joint's local x axis, in a darker
			// colour at 0.6 of the width.
			lines.push_back({b - x, b + x, color.darker(140), width * 0.6});
		}
	}

	RobotVisualization::RobotVisualization(const std::shared_ptr<const RobotInstance>& instance, Progress*)
		: m_instance(instance)
	{
		// Without a model the positions stay empty until setRobotState.
		if (m_instance && m_instance->robotModel())
			m_positions = m_instance->defaultPositions();
	}

	RobotVisualization::~RobotVisualization()
	{
		if (m_view)
			m_view->removeRenderable(this);
	}

	void RobotVisualization::setOutputView(GlVolumeView* view)
	{
		// Registration follows the view only while shown, so a hidden visualization stays
		// unregistered after the move.
		if (m_view && m_shown)
			m_view->removeRenderable(this);
		m_view = view;
		if (m_view && m_shown)
			m_view->addRenderable(this);
	}

	void RobotVisualization::setRobotState(const RobotState& state)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_positions = state.jointPositions();
	}

	Eigen::VectorXd RobotVisualization::jointPositions() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_positions;
	}

	void RobotVisualization::show()
	{
		m_shown = true;
		if (m_view)
			m_view->addRenderable(this);
	}

	void RobotVisualization::hide()
	{
		m_shown = false;
		if (m_view)
			m_view->removeRenderable(this);
	}

	void RobotVisualization::collect(std::vector<Line3D>& lines) const
	{
		if (!m_instance || !m_instance->robotModel())
			return;
		// The positions are copied out under the lock through jointPositions, then drawn without
		// holding it.
		collectRobotLines(*m_instance->robotModel(), jointPositions(), m_color, 7.0, lines);
	}

	GoalStateVisualization::GoalStateVisualization(std::shared_ptr<const RobotInstance> instance)
		: m_instance(std::move(instance))
	{
	}

	std::optional<RobotState> GoalStateVisualization::currentGoalState() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_goal;
	}

	void GoalStateVisualization::setGoalState(const RobotState& state)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_goal = state;
		}
		// Passes true on set and false on clear, so listeners can tell which one happened.
		changed.emitSignal(true);
	}

	void GoalStateVisualization::clearGoalState()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_goal.reset();
		}
		changed.emitSignal(false);
	}

	void GoalStateVisualization::collect(std::vector<Line3D>& lines) const
	{
		auto goal = currentGoalState();
		if (!goal || !m_instance || !m_instance->robotModel())
			return;
		collectRobotLines(*m_instance->robotModel(), goal->jointPositions(), QColor(235, 160, 60), 4.0, lines);
	}
}
