#pragma once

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
		/// No check runs once this returns.
		~TopicTypeWatch();
		TopicTypeWatch(const TopicTypeWatch&) = delete;
		TopicTypeWatch& operator=(const TopicTypeWatch&) = delete;

		/// One check now, on the caller's thread.
		void check();

	private:
		struct State;
		std::shared_ptr<State> m_state;
		std::shared_ptr<rclcpp::TimerBase> m_timer;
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
		/// No check runs once this returns.
		~OutputTopicTypeWatch();
		OutputTopicTypeWatch(const OutputTopicTypeWatch&) = delete;
		OutputTopicTypeWatch& operator=(const OutputTopicTypeWatch&) = delete;

		/// One check now, on the caller's thread.
		void check();

	private:
		struct State;
		std::shared_ptr<State> m_state;
		std::shared_ptr<rclcpp::TimerBase> m_timer;
	};
}
