#include "moveit/HeldPath.h"

#include <Tessaryn/Robotics/RobotModel.h>

#include <algorithm>
#include <cmath>

namespace Tessaryn::ROS
{
	namespace
	{
		/// Why `path` cannot start from where the joints are; empty when it can. Every joint it
		/// names has a known position.
		std::string startMismatch(const HeldPath& held, const trajectory_msgs::msg::JointTrajectory& path, const JointStateRecord& joints)
		{
			const auto& first = path.points.front().positions;
			for (size_t i = 0; i < path.joint_names.size(); ++i)
			{
				const auto& name = path.joint_names[i];
				const auto now = joints.joint(name);
				if (now && !(held.apart(name, now->position, first[i]) <= HeldPath::kStartTolerance))
					return name + " is at " + std::to_string(now->position) + ", the motion starts at " + std::to_string(first[i]);
			}
			return {};
		}

		/// Whether two values are the same, one that is not a number equal to another such.
		bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

		bool sameValues(const std::vector<double>& a, const std::vector<double>& b)
		{
			return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameValue);
		}

		/// "waypoint 5 of 8"
		std::string waypoint(size_t index, size_t count)
		{
			return "waypoint " + std::to_string(index + 1) + " of " + std::to_string(count);
		}

		/// "a", "a and b", "a, b and c".
		std::string listed(const std::vector<std::string>& names)
		{
			std::string text;
			for (size_t i = 0; i < names.size(); ++i)
				text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
			return text;
		}
	}

	HeldPath::HeldPath(std::shared_ptr<const Robotics::RobotModel> model) : m_model(std::move(model))
	{
		if (!m_model)
			return;
		for (const auto& name : m_model->jointNames(true))
			m_drawn.insert(name);
		// A mimic joint goes where the farthest model joint up its chain puts it, as the robot
		// drawing has it; one that no model joint leads is drawn only when it is a model joint.
		const auto& all = m_model->joints();
		for (const auto& joint : all)
		{
			std::optional<Follows> follows;
			double multiplier = 1.0, offset = 0.0;
			const Robotics::RobotJoint* at = &joint;
			for (size_t steps = 0; at && at->mimic() && steps < all.size(); ++steps)
			{
				offset += multiplier * at->mimic()->offset;
				multiplier *= at->mimic()->multiplier;
				at = m_model->joint(at->mimic()->leader);
				if (at && m_model->jointIndex(at->name()) >= 0)
					follows = Follows{at->name(), multiplier, offset};
			}
			if (!follows)
				continue;
			m_follows[joint.name()] = *follows;
			m_drawn.insert(joint.name());
		}
	}

	std::string HeldPath::whyNotInDescription(const trajectory_msgs::msg::JointTrajectory& path) const
	{
		std::vector<std::string> lacking;
		for (const auto& name : path.joint_names)
			if (m_model && !m_model->joint(name))
				lacking.push_back(name);
		return lacking.empty() ? std::string() : "names " + listed(lacking) + ", which the robot description does not have";
	}

	double HeldPath::apart(const std::string& name, double a, double b) const
	{
		const double difference = std::abs(a - b);
		const auto* joint = m_model ? m_model->joint(name) : nullptr;
		if (!joint || joint->type() != Robotics::ContinuousJoint || !std::isfinite(difference))
			return difference;
		// A continuous joint at 3.47 and at 3.47 - 2 pi stands in one place.
		const double turn = 2.0 * M_PI;
		const double rest = std::fmod(difference, turn);
		return std::min(rest, turn - rest);
	}

	bool HeldPath::same(const Path& a, const Path& b)
	{
		const auto& x = a.joint_trajectory;
		const auto& y = b.joint_trajectory;
		if (a.multi_dof_joint_trajectory != b.multi_dof_joint_trajectory || x.header != y.header || x.joint_names != y.joint_names ||
			x.points.size() != y.points.size())
			return false;
		for (size_t k = 0; k < x.points.size(); ++k)
		{
			const auto& p = x.points[k];
			const auto& q = y.points[k];
			if (!sameValues(p.positions, q.positions) || !sameValues(p.velocities, q.velocities) ||
				!sameValues(p.accelerations, q.accelerations) || !sameValues(p.effort, q.effort) || p.time_from_start != q.time_from_start)
				return false;
		}
		return true;
	}

	std::string HeldPath::whyMalformed(const Path& whole) const
	{
		// Multi-DOF joints (a mobile base's virtual joint, say) are never drawn, and no joint state
		// tells where they are: a path with waypoints for them could drive them anywhere.
		const auto& multiDof = whole.multi_dof_joint_trajectory;
		if (!multiDof.points.empty())
			return multiDof.joint_names.empty() ? "moves multi-DOF joints, which the panel does not draw"
												: "moves the multi-DOF joint" + std::string(multiDof.joint_names.size() == 1 ? " " : "s ") +
					listed(multiDof.joint_names) + ", which the panel does not draw";
		const auto& path = whole.joint_trajectory;
		const auto& names = path.joint_names;
		if (names.empty())
			return "names no joint";
		if (path.points.empty())
			return "has no waypoints";
		for (const auto& point : path.points)
			if (point.positions.size() != names.size())
				return "has a waypoint of " + std::to_string(point.positions.size()) + " positions for " + std::to_string(names.size()) +
					" joints";
		// The panel draws a joint's first column and the controller runs another: no single motion.
		for (size_t i = 0; i < names.size(); ++i)
			if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) != names.begin() + static_cast<std::ptrdiff_t>(i))
				return "names " + names[i] + " more than once";
		const size_t count = path.points.size();
		for (size_t k = 0; k < count; ++k)
		{
			const auto& point = path.points[k];
			for (const auto& [what, values] : {std::pair<const char*, const std::vector<double>*>{"position", &point.positions},
					 {"velocity", &point.velocities}, {"acceleration", &point.accelerations}})
				for (size_t i = 0; i < values->size() && i < names.size(); ++i)
					if (!std::isfinite((*values)[i]))
						return "gives " + names[i] + " the " + what + " " + std::to_string((*values)[i]) + " at " + waypoint(k, count) +
							", which is not a finite number";
		}
		// Limits as the robot description gives them; a continuous joint has none, nor has a joint
		// whose lower limit is not below its upper one.
		for (size_t i = 0; m_model && i < names.size(); ++i)
		{
			const auto* joint = m_model->joint(names[i]);
			if (!joint || (joint->type() != Robotics::RevoluteJoint && joint->type() != Robotics::PrismaticJoint) ||
				!(joint->lower() < joint->upper()))
				continue;
			const double lower = joint->lower() / joint->hostScale(), upper = joint->upper() / joint->hostScale();
			for (size_t k = 0; k < count; ++k)
			{
				const double at = path.points[k].positions[i];
				if (at < lower - kLimitTolerance || at > upper + kLimitTolerance)
					return "moves " + names[i] + " to " + std::to_string(at) + " at " + waypoint(k, count) + ", beyond its limits (" +
						std::to_string(lower) + " to " + std::to_string(upper) + ")";
			}
		}
		return {};
	}

	bool HeldPath::standsStill(const trajectory_msgs::msg::JointTrajectory& path, size_t i) const
	{
		const auto& name = path.joint_names[i];
		const double start = path.points.front().positions[i];
		double before = start;
		for (const auto& point : path.points)
		{
			// Within reach of its start as an angle, and no turn between two waypoints: a
			// controller that interpolates the numbers would turn it there.
			const double at = point.positions[i];
			if (!(apart(name, at, start) <= kStillTolerance) || !(std::abs(at - before) <= kStillTolerance))
				return false;
			before = at;
		}
		return true;
	}

	std::vector<std::string> HeldPath::movedJoints(const trajectory_msgs::msg::JointTrajectory& path) const
	{
		std::vector<std::string> moved;
		// A path whose waypoints do not fit its names may move anything.
		if (path.points.empty() || std::any_of(path.points.begin(), path.points.end(),
										 [&](const auto& point) { return point.positions.size() != path.joint_names.size(); }))
			return path.joint_names;
		for (size_t i = 0; i < path.joint_names.size(); ++i)
			if (!standsStill(path, i))
				moved.push_back(path.joint_names[i]);
		return moved;
	}

	std::string HeldPath::whyNeverRuns(const Path& whole, const JointStateRecord& joints) const
	{
		const std::string malformed = whyMalformed(whole);
		if (!malformed.empty())
			return malformed;
		const auto& path = whole.joint_trajectory;
		const auto& names = path.joint_names;
		const std::string lacking = whyNotInDescription(path);
		if (!lacking.empty())
			return lacking;
		// A joint the panel does not draw may be listed, but must stay where the robot is: the
		// operator sees it stand still. It starts where the robot is (as far as that is known), as
		// every joint must, and keeps that position.
		std::vector<std::string> unheard, undrawn;
		for (size_t i = 0; i < names.size(); ++i)
		{
			const auto known = joints.joint(names[i]);
			if (!known)
				unheard.push_back(names[i]);
			if (m_drawn.count(names[i]))
				continue;
			const double start = path.points.front().positions[i];
			if ((known && !(apart(names[i], start, known->position) <= kStartTolerance)) || !standsStill(path, i))
				undrawn.push_back(names[i]);
		}
		if (!undrawn.empty())
			return "moves " + listed(undrawn) + (undrawn.size() == 1 ? ", which is" : ", which are") + " outside the planning group " +
				(m_model ? m_model->mainGroup().name() : std::string());
		if (!unheard.empty())
			return "names " + listed(unheard) + ", whose position was never heard";
		// A listed mimic joint is drawn where its leader puts it, so it must go there.
		for (size_t i = 0; i < names.size(); ++i)
		{
			const auto follows = m_follows.find(names[i]);
			if (follows == m_follows.end())
				continue;
			const auto& f = follows->second;
			const auto leaderAt = std::find(names.begin(), names.end(), f.leader);
			const auto leaderNow = joints.joint(f.leader);
			for (const auto& point : path.points)
			{
				if (leaderAt == names.end() && !leaderNow)
					break;
				const double leader = leaderAt != names.end() ? point.positions[static_cast<size_t>(leaderAt - names.begin())] : leaderNow->position;
				const double drawn = f.multiplier * leader + f.offset;
				if (!(std::abs(point.positions[i] - drawn) <= kStillTolerance))
					return "moves " + names[i] + " to " + std::to_string(point.positions[i]) + ", where " + f.leader + " (" +
						std::to_string(leader) + ") puts it at " + std::to_string(drawn);
			}
		}
		const std::string away = startMismatch(*this, path, joints);
		if (!away.empty())
			return "does not start at the robot's current state (" + away + ")";
		return {};
	}

	std::uint64_t HeldPath::holdPlan(const Path& path, std::shared_ptr<TrackingSequence> shown)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_path = path;
		m_shown = std::move(shown);
		m_id = ++m_lastId;
		return m_id;
	}

	std::string HeldPath::whyNotNow(
		const trajectory_msgs::msg::JointTrajectory& path, const JointStateRecord& joints, Clock::time_point now) const
	{
		// The robot moves only from a state the operator sees as it is now.
		std::string why = joints.whyNotCurrent(now);
		if (!why.empty())
			return why;
		// Each joint the path moves on its own: another node may keep publishing some joints while
		// the robot's driver is silent. A joint it only holds still needs a known position, not a
		// recent one: a gripper driver that publishes on change is silent while the gripper rests.
		auto needed = movedJoints(path);
		for (const auto& name : path.joint_names)
			if (!joints.joint(name) && std::find(needed.begin(), needed.end(), name) == needed.end())
				needed.push_back(name);
		return joints.whyNotCurrent(needed, now);
	}

	HeldPath::Display HeldPath::holdDisplayed(const Path& path, std::shared_ptr<TrackingSequence> shown, const JointStateRecord& joints,
		std::string* why, Clock::time_point now)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (retiredLocked(path))
			return Display::Old;
		if (m_path && m_path->joint_trajectory == path.joint_trajectory)
			return Display::Same;
		// Only a path a Move could run takes the place of the one held.
		std::string never = whyNeverRuns(path, joints);
		if (never.empty())
		{
			const std::string notNow = whyNotNow(path.joint_trajectory, joints, now);
			if (!notNow.empty())
				never = "cannot run from the robot's state as it is known now: " + notNow;
		}
		if (!never.empty())
		{
			if (why)
				*why = never;
			return Display::Refused;
		}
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
		// A joint the robot does not have is never heard of, and a path that is no single motion
		// never becomes one: no waiting for them.
		why = whyMalformed(*m_path);
		if (why.empty())
			why = whyNotInDescription(m_path->joint_trajectory);
		if (!why.empty())
			return {Verdict::Drop, "the motion " + why + "; plan again"};
		why = whyNotNow(m_path->joint_trajectory, joints, now);
		if (!why.empty())
			return {Verdict::Wait, why};
		why = whyNeverRuns(*m_path, joints);
		if (!why.empty())
			return {Verdict::Drop, "the motion " + why + "; plan again"};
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
