#pragma once

#include <chrono>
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
}
