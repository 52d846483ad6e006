#pragma once

// Checks of the ROS graph that run while a stream runs: the types seen on a stream's topic.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace rclcpp
{
	class TimerBase;
}

namespace Tessaryn::ROS
{
	/// Runs a check on the ROS spin thread once a period while it lives, until the check
	/// answers true (its work is done). The checks of one object run one at a time.
	class PeriodicGraphCheck
	{
	public:
		PeriodicGraphCheck(std::chrono::milliseconds period, std::function<bool()> check);
		/// Waits for a check in progress on another thread; no check runs once this returns.
		~PeriodicGraphCheck();
		PeriodicGraphCheck(const PeriodicGraphCheck&) = delete;
		PeriodicGraphCheck& operator=(const PeriodicGraphCheck&) = delete;

		/// One check now, on the caller's thread.
		void runNow();

	private:
		struct State;
		std::shared_ptr<State> m_state;
		std::shared_ptr<rclcpp::TimerBase> m_timer;
	};

	/// Watches a topic that a running stream reads for publishers of another type, whose
	/// messages the stream never receives: each such type is reported with one warning naming
	/// the topic, the type seen and the type expected. The checks run on the ROS spin thread,
	/// once a period, while the watch lives.
	class TopicTypeWatch
	{
	public:
		/// `expected` in either form ("sensor_msgs/Image" or "sensor_msgs/msg/Image").
		TopicTypeWatch(std::string topic, std::string expected,
			std::chrono::milliseconds period = std::chrono::milliseconds(1000));

		/// One check now, on the caller's thread.
		void check() { m_check.runNow(); }

	private:
		PeriodicGraphCheck m_check;
	};

	/// The type the graph announces for `topic` (resolved as the endpoints resolve it), in the
	/// short form; empty while no endpoint of it is known.
	std::string graphTypeOf(const std::string& topic);

	/// Watches the topic of an output stream whose type the graph did not know when the stream
	/// started: once a publisher or subscription of another type shows up on it, `onConflict`
	/// is called (on the ROS spin thread) with that type; when it answers true the watch has
	/// done its work and checks no more, when false it is called again at the next check.
	class OutputTopicTypeWatch
	{
	public:
		using OnConflict = std::function<bool(const std::string& seenType)>;

		/// `expected` in either form.
		OutputTopicTypeWatch(std::string topic, std::string expected, OnConflict onConflict,
			std::chrono::milliseconds period = std::chrono::milliseconds(500));

		/// One check now, on the caller's thread.
		void check() { m_check.runNow(); }

	private:
		PeriodicGraphCheck m_check;
	};
}
