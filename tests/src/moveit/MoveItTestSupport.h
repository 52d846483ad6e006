#pragma once

// Helpers of the MoveIt suites: the simulated move_group in another process and the fixture
// arm; bounded waits come from the stream suites' helpers.

#include "../streams/StreamsTestSupport.h"
#include "communication/SimpleROSListener.h"
#include "communication/SimpleROSPublisher.h"
#include "robot_fixture.hpp"
#include "support/child_process.hpp"

#include <moveit_msgs/msg/display_trajectory.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/string.hpp>

#include <Tessaryn/Core/Log.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tessaryn::ROS::test
{
	/// The simulated move_group with these options, once it says it is ready.
	class MoveGroupPeer
	{
	public:
		explicit MoveGroupPeer(std::vector<std::string> args = {})
		{
			for (size_t i = 0; i + 1 < args.size(); ++i)
				if (args[i] == "--namespace")
					m_namespace = args[i + 1] == "/" ? "" : args[i + 1];
			const char* program = std::getenv("MOVE_GROUP_PEER");
			args.insert(args.begin(), program ? program : "move_group_peer");
			m_child = std::make_unique<test_support::ChildProcess>(args);
			// A loaded machine may take long over starting a sanitized program and its DDS participant.
			const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (m_child->read_some(std::chrono::milliseconds(100)).find("ready") == std::string::npos &&
				   std::chrono::steady_clock::now() < end)
			{
			}
		}
		/// Ends it as a user would, so that it leaves the graph at once.
		~MoveGroupPeer()
		{
			m_control.reset();
			m_child->send_signal(SIGINT);
			// Killed, it would stay on the graph until its lease ran out, a second move_group to the next test.
			m_child->wait(std::chrono::seconds(60));
		}
		MoveGroupPeer(const MoveGroupPeer&) = delete;
		MoveGroupPeer& operator=(const MoveGroupPeer&) = delete;

		/// Sends it a signal (SIGSTOP freezes it, SIGCONT lets it go on).
		void signal(int number) { m_child->send_signal(number); }
		/// How often `part` occurs in what it printed so far.
		size_t count(const std::string& part)
		{
			const std::string out = output();
			size_t n = 0;
			for (auto at = out.find(part); at != std::string::npos; at = out.find(part, at + 1))
				++n;
			return n;
		}
		/// What it printed so far (since `forgetOutput`).
		std::string output() { return m_child->read_some(std::chrono::milliseconds(10)).substr(m_forgotten); }
		bool waitForOutput(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(15))
		{
			return waitUntil([&] { return output().find(part) != std::string::npos; }, timeout);
		}
		/// From now on `output`, `count` and `waitForOutput` see only what it prints later.
		void forgetOutput() { m_forgotten += output().size(); }

		/// Has it carry out a command of its control topic (see move_group_peer.cpp), once, and
		/// waits until it has.
		bool command(const std::string& text)
		{
			if (!m_control)
			{
				m_control = std::make_unique<SimpleROSPublisher<std_msgs::msg::String>>(
					m_namespace + "/move_group_peer/control", "std_msgs/String", 10);
				if (!m_control->start())
					return false;
			}
			std_msgs::msg::String message;
			message.data = std::to_string(++m_commands) + " " + text;
			// The first command also waits for the control topic's discovery, which a loaded
			// machine can take long over.
			return waitUntil(
				[&] {
					m_control->publish(message);
					return output().find("control " + message.data + "\n") != std::string::npos;
				},
				std::chrono::seconds(60));
		}

	private:
		std::unique_ptr<test_support::ChildProcess> m_child;
		std::string m_namespace;
		size_t m_forgotten = 0;
		std::unique_ptr<SimpleROSPublisher<std_msgs::msg::String>> m_control;
		int m_commands = 0;
	};

	/// Writes `text` to a file of the temporary folder and returns its path.
	inline std::string writeTemporary(const std::string& name, const std::string& text)
	{
		const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tessaryn-moveit-" +
			std::to_string(::getpid()) + "-" + name;
		std::ofstream(path) << text;
		return path;
	}

	/// The robot's own joint states as the simulated move_group publishes them: each joint's
	/// last position, when it was last heard and the farthest it ever was from 0.
	class RobotJointStates
	{
	public:
		explicit RobotJointStates(const std::string& topic = "/joint_states")
			: m_listener(topic, "sensor_msgs/JointState", [this](const sensor_msgs::msg::JointState& m) {
				  std::lock_guard<std::mutex> lock(m_mutex);
				  ++m_count;
				  for (size_t i = 0; i < m.name.size() && i < m.position.size(); ++i)
				  {
					  m_last[m.name[i]] = m.position[i];
					  m_heardAt[m.name[i]] = std::chrono::steady_clock::now();
					  m_farthest[m.name[i]] = std::max(m_farthest[m.name[i]], std::abs(m.position[i]));
				  }
			  }, 100)
		{
			m_listener.start();
		}
		/// NaN for a joint not heard of.
		double position(const std::string& joint) const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			auto it = m_last.find(joint);
			return it == m_last.end() ? std::nan("") : it->second;
		}
		bool heard(const std::string& joint) const { return !std::isnan(position(joint)); }
		/// How long ago `joint` was last heard (since the epoch of the clock when never).
		std::chrono::steady_clock::duration silentFor(const std::string& joint) const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			auto it = m_heardAt.find(joint);
			return std::chrono::steady_clock::now() - (it == m_heardAt.end() ? std::chrono::steady_clock::time_point() : it->second);
		}
		/// How many joint-state messages came so far.
		int count() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_count;
		}
		double farthest(const std::string& joint) const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			auto it = m_farthest.find(joint);
			return it == m_farthest.end() ? 0.0 : it->second;
		}

	private:
		mutable std::mutex m_mutex;
		std::map<std::string, double> m_last;
		std::map<std::string, double> m_farthest;
		std::map<std::string, std::chrono::steady_clock::time_point> m_heardAt;
		int m_count = 0;
		SimpleROSListener<sensor_msgs::msg::JointState> m_listener;
	};

	/// The simulated move_group's options for the fixture arm with a mimic finger, a caster and
	/// a second arm's joint, followed by `more`.
	inline std::vector<std::string> handFixture(const std::vector<std::string>& more = {})
	{
		const char* root = std::getenv("TESSARYN_TEST_SOURCE_DIR");
		const std::string folder = std::string(root ? root : "tests") + "/fixtures/robots/";
		std::vector<std::string> args{"--urdf", folder + "tessaryn_arm_hand.urdf", "--srdf", folder + "tessaryn_arm_hand.srdf"};
		args.insert(args.end(), more.begin(), more.end());
		return args;
	}

	inline const std::vector<std::string>& armJoints()
	{
		static const std::vector<std::string> names{"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint",
			"wrist_1_joint", "wrist_2_joint", "wrist_3_joint"};
		return names;
	}

	/// A path move_group displays: `names` from `from` to `to` in one second.
	inline moveit_msgs::msg::DisplayTrajectory displayedPath(
		const std::vector<std::string>& names, const std::vector<double>& from, const std::vector<double>& to)
	{
		moveit_msgs::msg::DisplayTrajectory shown;
		auto& path = shown.trajectory.emplace_back().joint_trajectory;
		path.joint_names = names;
		path.points.emplace_back().positions = from;
		auto& last = path.points.emplace_back();
		last.positions = to;
		last.time_from_start.sec = 1;
		return shown;
	}
}
