#pragma once

#include <memory>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/time.hpp"
#include "tf2/buffer_core.h"
#include "tf2/time.h"
#include "tf2_ros/buffer_interface.h"

namespace tf2_ros
{
	/// A tf2 buffer whose lookups can wait for data, timed on a ROS clock. Waiting needs another thread filling
	/// the buffer (a TransformListener with its spin thread, or setUsingDedicatedThread(true) by whoever fills it).
	class Buffer : public BufferInterface, public tf2::BufferCore
	{
	public:
		using SharedPtr = std::shared_ptr<Buffer>;
		using tf2::BufferCore::canTransform;
		using tf2::BufferCore::lookupTransform;

		/// The node, when given, is only kept alive with the buffer.
		explicit Buffer(rclcpp::Clock::SharedPtr clock, tf2::Duration cache_time = tf2::BUFFER_CORE_DEFAULT_CACHE_TIME,
		                rclcpp::Node::SharedPtr node = rclcpp::Node::SharedPtr());

		/// Waits up to timeout for the transform, then looks it up; throws what BufferCore::lookupTransform throws.
		geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame, const std::string& source_frame,
		                                                     const tf2::TimePoint& time, const tf2::Duration timeout) const override;
		geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame, const std::string& source_frame,
		                                                     const rclcpp::Time& time,
		                                                     const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0)) const;
		geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame, const tf2::TimePoint& target_time,
		                                                     const std::string& source_frame, const tf2::TimePoint& source_time,
		                                                     const std::string& fixed_frame, const tf2::Duration timeout) const override;
		geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame, const rclcpp::Time& target_time,
		                                                     const std::string& source_frame, const rclcpp::Time& source_time,
		                                                     const std::string& fixed_frame,
		                                                     const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0)) const;

		/// Whether the transform becomes available within timeout. Without a dedicated thread it answers false at
		/// once with an error, since nothing could fill the buffer while this thread waits.
		bool canTransform(const std::string& target_frame, const std::string& source_frame, const tf2::TimePoint& time,
		                  const tf2::Duration timeout, std::string* errstr = nullptr) const override;
		bool canTransform(const std::string& target_frame, const std::string& source_frame, const rclcpp::Time& time,
		                  const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0), std::string* errstr = nullptr) const;
		bool canTransform(const std::string& target_frame, const tf2::TimePoint& target_time, const std::string& source_frame,
		                  const tf2::TimePoint& source_time, const std::string& fixed_frame, const tf2::Duration timeout,
		                  std::string* errstr = nullptr) const override;
		bool canTransform(const std::string& target_frame, const rclcpp::Time& target_time, const std::string& source_frame,
		                  const rclcpp::Time& source_time, const std::string& fixed_frame,
		                  const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0), std::string* errstr = nullptr) const;

		rclcpp::Clock::SharedPtr getClock() const { return m_clock; }

	private:
		bool checkAndErrorDedicatedThreadPresent(std::string* errstr) const;
		/// Polls ready() until it is true or the timeout has passed on the buffer's clock (and on a steady clock,
		/// so that a clock that stands still cannot make the wait endless).
		template <typename Ready> bool waitFor(Ready ready, const tf2::Duration timeout, std::string* errstr) const;

		rclcpp::Clock::SharedPtr m_clock;
		rclcpp::Node::SharedPtr m_node;
	};

	extern const char threading_error[];
} // namespace tf2_ros
