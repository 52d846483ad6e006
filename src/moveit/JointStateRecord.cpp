/*
 * Keeps the last position and arrival time of each joint named in joint-state messages, keyed by
 * name, and answers whether the model's joints are known and recent. `hear` is the only writer.
 * Readers lock m_mutex and then call the Locked helpers, which must not lock again. Those helpers
 * resolve a mimic joint through its leader, recursively, before falling back to what was heard
 * under its own name.
 */
#include "moveit/JointStateRecord.h"

#include <Tessaryn/Robotics/RobotModel.h>
#include <Tessaryn/Util/String.h>

namespace Tessaryn::ROS
{
	namespace
	{
		/// Deeper than any sound chain of mimic joints; a cycle ends here.
		constexpr int kMimicDepth = 8;
	}

	JointStateRecord::JointStateRecord(std::shared_ptr<const Robotics::RobotModel> model) : m_model(std::move(model)) {}

	void JointStateRecord::hear(const std::vector<std::string>& names, const std::vector<double>& positions, Clock::time_point when)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Entries beyond the shorter of the two vectors are ignored. A later message for the same
		// name overwrites the entry, so each joint keeps only its latest report.
		for (size_t i = 0; i < names.size() && i < positions.size(); ++i)
			m_heard[names[i]] = Joint{positions[i], when};
	}

	std::optional<JointStateRecord::Joint> JointStateRecord::joint(const std::string& name) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return jointLocked(name);
	}

	std::optional<JointStateRecord::Joint> JointStateRecord::jointLocked(const std::string& name, int depth) const
	{
		const auto* joint = m_model ? m_model->joint(name) : nullptr;
		// A mimic joint takes its leader's position, scaled and offset, and the leader's heard
		// time, so its staleness follows the leader's. For example, multiplier 2 and offset 0.1
		// with the leader at 0.3 give 0.7. Its own entry counts only when the leader resolves to
		// nothing or the depth limit is reached.
		if (joint && joint->mimic() && depth < kMimicDepth)
			if (const auto leader = jointLocked(joint->mimic()->leader, depth + 1))
				return Joint{joint->mimic()->multiplier * leader->position + joint->mimic()->offset, leader->heard};
		auto heard = m_heard.find(name);
		if (heard == m_heard.end())
			return std::nullopt;
		return heard->second;
	}

	std::vector<std::string> JointStateRecord::modelJoints() const
	{
		return m_model ? m_model->jointNames(true) : std::vector<std::string>{};
	}

	std::optional<Eigen::VectorXd> JointStateRecord::hostPositions(std::vector<std::string>* unknown) const
	{
		const auto names = modelJoints();
		// Zero-filled so every slot holds a value while joints are still missing; an incomplete
		// vector is never returned.
		Eigen::VectorXd values = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(names.size()));
		bool complete = true;
		std::lock_guard<std::mutex> lock(m_mutex);
		for (size_t i = 0; i < names.size(); ++i)
		{
			if (const auto known = jointLocked(names[i]))
				values[static_cast<Eigen::Index>(i)] = known->position * m_model->joint(names[i])->hostScale();
			else
			{
				complete = false;
				// Every missing joint is appended, not only the first, and `unknown` is appended
				// to rather than cleared.
				if (unknown)
					unknown->push_back(names[i]);
			}
		}
		if (!complete)
			return std::nullopt;
		return values;
	}

	std::vector<std::string> JointStateRecord::notCurrentLocked(const std::vector<std::string>& names, Clock::time_point now) const
	{
		std::vector<std::string> stale;
		for (const auto& name : names)
		{
			const auto known = jointLocked(name);
			// Unlike `silentModelJoints`, a joint never heard counts as not current here.
			if (!known || tooOld(known->heard, now))
				stale.push_back(name);
		}
		return stale;
	}

	std::vector<std::string> JointStateRecord::notCurrent(const std::vector<std::string>& names, Clock::time_point now) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return notCurrentLocked(names, now);
	}

	std::vector<std::string> JointStateRecord::silentModelJoints(Clock::time_point now) const
	{
		std::vector<std::string> silent;
		std::lock_guard<std::mutex> lock(m_mutex);
		for (const auto& name : modelJoints())
		{
			const auto known = jointLocked(name);
			// Joints never heard are left out; only those heard once and since gone stale are
			// listed.
			if (known && tooOld(known->heard, now))
				silent.push_back(name);
		}
		return silent;
	}

	std::vector<std::string> JointStateRecord::strangers(Clock::time_point now) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return strangersLocked(now);
	}

	std::vector<std::string> JointStateRecord::strangersLocked(Clock::time_point now) const
	{
		std::vector<std::string> strange;
		if (m_model)
			for (const auto& [name, joint] : m_heard)
				if (!tooOld(joint.heard, now) && !m_model->joint(name))
					strange.push_back(name);
		return strange;
	}

	std::string JointStateRecord::staleReasonLocked(const std::vector<std::string>& stale, Clock::time_point now) const
	{
		// Gives, for example, "... (no recent state of a, b; the joint states name x, which the
		// robot description does not have)".
		std::string reason = "the robot's current joint state is not known (no recent state of " + String::join(stale, ", ");
		const auto strange = strangersLocked(now);
		if (!strange.empty())
			reason += "; the joint states name " + String::join(strange, ", ") + ", which the robot description does not have";
		return reason + ")";
	}

	std::string JointStateRecord::whyNotCurrent(Clock::time_point now) const
	{
		// The checks run in order (no model, joints never heard, joints stale), and the first that
		// fails supplies the reason.
		if (!m_model)
			return "the stream has no robot";
		std::vector<std::string> unknown;
		if (!hostPositions(&unknown))
			return "the robot's current state is not known (nothing heard of " + String::join(unknown, ", ") + ")";
		return whyNotCurrent(modelJoints(), now);
	}

	std::string JointStateRecord::whyNotCurrent(const std::vector<std::string>& names, Clock::time_point now) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const auto stale = notCurrentLocked(names, now);
		// An empty string means every named joint is current.
		return stale.empty() ? std::string() : staleReasonLocked(stale, now);
	}
}
