#include "moveit/HeldPath.h"

#include <algorithm>
#include <cmath>

namespace Tessaryn::ROS
{
	namespace
	{
		/// Why `path` cannot start from where the joints are; empty when it can.
		std::string startMismatch(const trajectory_msgs::msg::JointTrajectory& path, const JointStateRecord& joints)
		{
			if (path.points.empty())
				return "it has no waypoints";
			const auto& first = path.points.front().positions;
			for (size_t i = 0; i < path.joint_names.size(); ++i)
			{
				const auto& name = path.joint_names[i];
				const auto now = joints.joint(name);
				if (!now || i >= first.size())
					return "no current position of " + name;
				if (!(std::abs(now->position - first[i]) <= HeldPath::kStartTolerance))
					return name + " is at " + std::to_string(now->position) + ", the motion starts at " + std::to_string(first[i]);
			}
			return {};
		}
	}

	std::uint64_t HeldPath::holdPlan(const Path& path, std::shared_ptr<TrackingSequence> shown)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_path = path;
		m_shown = std::move(shown);
		m_id = ++m_lastId;
		return m_id;
	}

	HeldPath::Display HeldPath::holdDisplayed(const Path& path, std::shared_ptr<TrackingSequence> shown)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (retiredLocked(path))
			return Display::Old;
		if (m_path && m_path->joint_trajectory == path.joint_trajectory)
			return Display::Same;
		m_path = path;
		m_shown = std::move(shown);
		m_id = ++m_lastId;
		return Display::New;
	}

	bool HeldPath::retired(const Path& path) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return retiredLocked(path);
	}

	bool HeldPath::retiredLocked(const Path& path) const
	{
		return std::find(m_retired.begin(), m_retired.end(), path.joint_trajectory) != m_retired.end();
	}

	void HeldPath::retireLocked(const Path& path)
	{
		if (retiredLocked(path))
			return;
		m_retired.push_back(path.joint_trajectory);
		if (m_retired.size() > kRetiredPaths)
			m_retired.pop_front();
	}

	void HeldPath::clearLocked()
	{
		m_path.reset();
		m_shown.reset();
		m_id = 0;
	}

	HeldPath::Shown HeldPath::shown() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return Shown{m_id, m_shown};
	}

	bool HeldPath::holds() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_path.has_value();
	}

	void HeldPath::drop()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_path)
			retireLocked(*m_path);
		clearLocked();
	}

	void HeldPath::holdBackWhile(std::function<bool()> pending)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_heldBackBy = std::move(pending);
	}

	void HeldPath::releaseHoldBack()
	{
		std::function<bool()> former;
		std::lock_guard<std::mutex> lock(m_mutex);
		// What the predicate holds goes after the lock.
		former.swap(m_heldBackBy);
	}

	HeldPath::Decision HeldPath::check(const JointStateRecord& joints, Clock::time_point now) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return checkLocked(joints, now);
	}

	HeldPath::Decision HeldPath::checkLocked(const JointStateRecord& joints, Clock::time_point now) const
	{
		if (m_inFlight)
			return {Verdict::Wait, "a motion is being handed to MoveIt"};
		// A goal sent now would wait behind the one given up on at that move_group, which may still
		// run it: only its answer, or that move_group leaving, lets motions go again.
		if (m_heldBackBy && m_heldBackBy())
			return {Verdict::Wait, "MoveIt has not answered the motion given up on yet: Move is available again once it does or once "
								   "its move_group has gone (to restart move_group, end that one first: a goal reaches every "
								   "move_group of the name), or press Stop and plan again"};
		// The robot moves only from a state the operator sees as it is now.
		std::string why = joints.whyNotCurrent(now);
		if (!why.empty())
			return {Verdict::Wait, why};
		if (!m_path)
			return {Verdict::Nothing, {}};
		// Each joint the path moves on its own: another node may keep publishing some joints while
		// the robot's driver is silent.
		why = joints.whyNotCurrent(m_path->joint_trajectory.joint_names, now);
		if (!why.empty())
			return {Verdict::Wait, why};
		why = startMismatch(m_path->joint_trajectory, joints);
		if (!why.empty())
			return {Verdict::Drop, "the motion does not start at the robot's current state (" + why + "); plan again"};
		return {Verdict::Go, {}};
	}

	HeldPath::Decision HeldPath::beginMove(const JointStateRecord& joints, Clock::time_point now, std::uint64_t shownId, Path& path)
	{
		// A hold-back that has passed goes, after the lock (it may hold the last move-group interface).
		std::function<bool()> passed;
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_heldBackBy && !m_heldBackBy())
			passed.swap(m_heldBackBy);
		if (!m_path)
			return {Verdict::Nothing, {}};
		auto decision = checkLocked(joints, now);
		if (decision.verdict == Verdict::Drop)
		{
			retireLocked(*m_path);
			clearLocked();
			return decision;
		}
		if (decision.verdict != Verdict::Go)
			return decision;
		if (shownId != 0 && shownId != m_id)
			return {Verdict::Wait, "the path shown is no longer the one held (MoveIt displayed another); look at the path now shown "
								   "and press Move again"};
		// Retired before it is handed over, so that a late display of it cannot bring it back.
		retireLocked(*m_path);
		path = *m_path;
		m_inFlight = m_id;
		return decision;
	}

	void HeldPath::endMove(bool taken)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (taken && m_id == m_inFlight)
			clearLocked();
		m_inFlight = 0;
	}
}
