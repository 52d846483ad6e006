#pragma once

#include <Eigen/Core>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::Robotics
{
	class RobotModel;
}

namespace Tessaryn::ROS
{
	/// What the joint states told of each joint of a robot: its last position (ROS units) and
	/// when it was heard. Several nodes may publish joint states, each for some of the joints, so
	/// each joint is known and current on its own. A mimic joint follows its leader: it never needs
	/// to be heard (its own report counts only while its leader was never heard).
	///
	/// A joint's state is current while it was heard within `kMaxAge` (its message may come
	/// `kLateArrival` late); the robot's state is current while every joint of the model is.
	/// Thread-safe.
	class JointStateRecord
	{
	public:
		using Clock = std::chrono::steady_clock;
		/// How old a joint's last state may be and still tell where the joint is now.
		static constexpr std::chrono::seconds kMaxAge{1};
		/// How late a message may come beyond `kMaxAge`: a driver that publishes once a second (a
		/// gripper beside a fast arm driver) stays current although its messages never come exactly
		/// a second apart.
		static constexpr std::chrono::milliseconds kLateArrival{500};

		struct Joint
		{
			double position = 0.0;
			Clock::time_point heard;
		};

		/// `model` may be null (a stream without robot): then only named joints are known.
		explicit JointStateRecord(std::shared_ptr<const Robotics::RobotModel> model);

		/// Takes one joint-state message: names and positions pair up by index.
		void hear(const std::vector<std::string>& names, const std::vector<double>& positions, Clock::time_point when);

		/// What is known of a joint (a mimic joint where its leader puts it); empty when never heard.
		std::optional<Joint> joint(const std::string& name) const;

		/// The model's joints in model order, host units (millimetres for sliding joints); empty,
		/// with `unknown` given the joints never heard of, until every joint was heard.
		std::optional<Eigen::VectorXd> hostPositions(std::vector<std::string>* unknown = nullptr) const;

		/// Of `names`, the joints not current at `now` (never heard of included).
		std::vector<std::string> notCurrent(const std::vector<std::string>& names, Clock::time_point now) const;
		/// The model's joints that were heard of once but are not current at `now`.
		std::vector<std::string> silentModelJoints(Clock::time_point now) const;
		/// Names current at `now` that the robot description does not have: a driver
		/// that renamed its joints.
		std::vector<std::string> strangers(Clock::time_point now) const;

		/// Why there is no current robot state (joints of the model never heard of, or not heard
		/// lately); empty while there is one.
		std::string whyNotCurrent(Clock::time_point now) const;
		/// Why `names` (the joints a motion moves) have no current state; empty when they have.
		std::string whyNotCurrent(const std::vector<std::string>& names, Clock::time_point now) const;

		/// The model's joints (with a variable), in model order; empty without a model.
		std::vector<std::string> modelJoints() const;

	private:
		/// Whether a state heard at `heard` no longer tells where the joint is at `now`.
		static bool tooOld(Clock::time_point heard, Clock::time_point now) { return now - heard > kMaxAge + kLateArrival; }
		/// The caller holds m_mutex.
		std::optional<Joint> jointLocked(const std::string& name, int depth = 0) const;
		std::vector<std::string> strangersLocked(Clock::time_point now) const;
		std::vector<std::string> notCurrentLocked(const std::vector<std::string>& names, Clock::time_point now) const;
		/// "no recent state of a, b" with the names heard instead, if any. The caller holds m_mutex.
		std::string staleReasonLocked(const std::vector<std::string>& stale, Clock::time_point now) const;

		const std::shared_ptr<const Robotics::RobotModel> m_model;
		mutable std::mutex m_mutex;
		std::map<std::string, Joint> m_heard;
	};
}
