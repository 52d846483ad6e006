/*
 * Converts between tf2's chrono-based TimePoint and Duration and ROS's message and rclcpp time
 * types. It also declares BufferInterface, an abstract lookup API whose transform templates look
 * up the transform at the input's own stamp and frame and hand it to tf2::doTransform.
 * Implementers supply the four pure virtual lookupTransform and canTransform overloads. transform
 * then works for any type with getFrameId, getTimestamp and a doTransform specialisation, such as
 * the geometry_msgs types.
 */
#pragma once

#include <chrono>
#include <string>

#include "builtin_interfaces/msg/duration.hpp"
#include "builtin_interfaces/msg/time.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "tf2/convert.h"
#include "tf2/detail/stamp.h"
#include "tf2/time.h"

namespace tf2_ros
{
	// Conversions between tf2's time types and ROS's.

	inline tf2::TimePoint fromMsg(const builtin_interfaces::msg::Time& time_msg)
	{
		return tf2::detail::stampToTimePoint(time_msg);
	}

	inline builtin_interfaces::msg::Time toMsg(const tf2::TimePoint& t)
	{
		return tf2::detail::timePointToStamp(t);
	}

	inline tf2::Duration fromMsg(const builtin_interfaces::msg::Duration& duration_msg)
	{
		// sec and nanosec are added as separate chrono terms. sec 2 with nanosec 500000000 gives
		// 2.5 s, and sec -1 with nanosec 500000000 gives -0.5 s.
		return std::chrono::seconds(duration_msg.sec) + std::chrono::nanoseconds(duration_msg.nanosec);
	}

	inline builtin_interfaces::msg::Duration toMsg(const tf2::Duration& t)
	{
		// The duration is treated as a time point since the epoch, so it is split into sec and
		// nanosec by the same conversion as stamps; 2.5 s gives sec 2 and nanosec 500000000.
		const builtin_interfaces::msg::Time asTime = toMsg(tf2::TimePoint(t));
		builtin_interfaces::msg::Duration msg;
		msg.sec = asTime.sec;
		msg.nanosec = asTime.nanosec;
		return msg;
	}

	inline double timeToSec(const builtin_interfaces::msg::Time& time_msg)
	{
		// Going through TimePoint makes the conversion to double the one tf2::timeToSec does.
		return tf2::timeToSec(fromMsg(time_msg));
	}

	inline tf2::TimePoint fromRclcpp(const rclcpp::Time& time)
	{
		// Only the nanosecond count is carried over; the rclcpp::Time's clock type is not.
		return tf2::TimePoint(std::chrono::nanoseconds(time.nanoseconds()));
	}

	inline rclcpp::Time toRclcpp(const tf2::TimePoint& time)
	{
		// The one-argument constructor gives the result rclcpp::Time's default clock type,
		// whatever clock the time point came from.
		return rclcpp::Time(time.time_since_epoch().count());
	}

	inline tf2::Duration fromRclcpp(const rclcpp::Duration& duration)
	{
		return tf2::Duration(std::chrono::nanoseconds(duration.nanoseconds()));
	}

	inline rclcpp::Duration toRclcpp(const tf2::Duration& duration)
	{
		return rclcpp::Duration(duration);
	}

	/// What a transform buffer offers its users: lookups that may wait, and transforming stamped data.
	class BufferInterface
	{
	public:
		// Virtual, so that a Buffer can be destroyed through this interface.
		virtual ~BufferInterface() = default;

		virtual geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame, const std::string& source_frame,
		                                                             const tf2::TimePoint& time, const tf2::Duration timeout) const = 0;
		virtual geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame, const tf2::TimePoint& target_time,
		                                                             const std::string& source_frame, const tf2::TimePoint& source_time,
		                                                             const std::string& fixed_frame, const tf2::Duration timeout) const = 0;
		virtual bool canTransform(const std::string& target_frame, const std::string& source_frame, const tf2::TimePoint& time,
		                          const tf2::Duration timeout, std::string* errstr = nullptr) const = 0;
		virtual bool canTransform(const std::string& target_frame, const tf2::TimePoint& target_time, const std::string& source_frame,
		                          const tf2::TimePoint& source_time, const std::string& fixed_frame, const tf2::Duration timeout,
		                          std::string* errstr = nullptr) const = 0;

		/// in, taken at its own stamp and frame, expressed in target_frame.
		template <class T>
		T& transform(const T& in, T& out, const std::string& target_frame, tf2::Duration timeout = tf2::Duration::zero()) const
		{
			// The arguments are evaluated first, so a lookup that throws leaves out untouched.
			tf2::doTransform(in, out, lookupTransform(target_frame, tf2::getFrameId(in), tf2::getTimestamp(in), timeout));
			return out;
		}

		template <class T> T transform(const T& in, const std::string& target_frame, tf2::Duration timeout = tf2::Duration::zero()) const
		{
			T out;
			// T must be default constructible; the result is the out filled by the overload above.
			return transform(in, out, target_frame, timeout);
		}
	};
} // namespace tf2_ros
