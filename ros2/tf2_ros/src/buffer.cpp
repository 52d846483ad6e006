/*
 * Implements Buffer's waiting lookups on top of BufferCore. Each lookupTransform first calls the
 * matching canTransform to wait, then lets BufferCore do the actual lookup, which throws if the
 * data never came. Each canTransform hands waitFor a lambda around the non-waiting
 * BufferCore::canTransform. waitFor refuses at once unless the buffer is marked as filled by a
 * dedicated thread. Otherwise it polls every millisecond until the transform is available, the
 * timeout passes on either the ROS clock or a steady clock, or rclcpp shuts down. The rclcpp
 * overloads only convert the times and forward to the tf2 ones.
 */
#include "tf2_ros/buffer.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"

namespace tf2_ros
{
	// Exported through the extern in the header; it is both written to errstr and logged when no
	// dedicated thread is set.
	const char threading_error[] =
	    "Do not call canTransform or lookupTransform with a timeout unless you are using another thread for populating data. "
	    "Without a dedicated thread it will always timeout.  If you have a seperate thread servicing tf messages, call "
	    "setUsingDedicatedThread(true) on your Buffer instance.";

	namespace
	{
		/// How often a waiting lookup looks again.
		constexpr std::chrono::milliseconds kPollPeriod(1);
	} // namespace

	// The clock is required because waitFor reads it on every call; the node is only held.
	Buffer::Buffer(rclcpp::Clock::SharedPtr clock, tf2::Duration cache_time, rclcpp::Node::SharedPtr node)
	    : tf2::BufferCore(cache_time), m_clock(std::move(clock)), m_node(std::move(node))
	{
		if (!m_clock)
		{
			throw std::invalid_argument("tf2_ros::Buffer needs a clock");
		}
	}

	geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame, const std::string& source_frame,
	                                                             const tf2::TimePoint& time, const tf2::Duration timeout) const
	{
		// The error text is not wanted here: the lookup below throws with the reason.
		std::string ignored;
		// The result is ignored: the lookup below runs either way and throws if the transform is
		// still missing. Without a dedicated thread this returns at once, so a lookup still
		// succeeds when the data is already buffered.
		canTransform(target_frame, source_frame, time, timeout, &ignored);
		return tf2::BufferCore::lookupTransform(target_frame, source_frame, time);
	}

	geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame, const std::string& source_frame,
	                                                             const rclcpp::Time& time, const rclcpp::Duration timeout) const
	{
		// Even with the default zero timeout the wait step runs, so on a buffer without a
		// dedicated thread the threading error is logged.
		return lookupTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout));
	}

	geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame, const tf2::TimePoint& target_time,
	                                                             const std::string& source_frame, const tf2::TimePoint& source_time,
	                                                             const std::string& fixed_frame, const tf2::Duration timeout) const
	{
		std::string ignored;
		canTransform(target_frame, target_time, source_frame, source_time, fixed_frame, timeout, &ignored);
		return tf2::BufferCore::lookupTransform(target_frame, target_time, source_frame, source_time, fixed_frame);
	}

	geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame, const rclcpp::Time& target_time,
	                                                             const std::string& source_frame, const rclcpp::Time& source_time,
	                                                             const std::string& fixed_frame, const rclcpp::Duration timeout) const
	{
		return lookupTransform(target_frame, fromRclcpp(target_time), source_frame, fromRclcpp(source_time), fixed_frame,
		                       fromRclcpp(timeout));
	}

	bool Buffer::canTransform(const std::string& target_frame, const std::string& source_frame, const tf2::TimePoint& time,
	                          const tf2::Duration timeout, std::string* errstr) const
	{
		// Capturing by reference holds because waitFor calls the lambda only before this function
		// returns.
		return waitFor([&](std::string* error) { return tf2::BufferCore::canTransform(target_frame, source_frame, time, error); }, timeout,
		               errstr);
	}

	bool Buffer::canTransform(const std::string& target_frame, const std::string& source_frame, const rclcpp::Time& time,
	                          const rclcpp::Duration timeout, std::string* errstr) const
	{
		return canTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout), errstr);
	}

	bool Buffer::canTransform(const std::string& target_frame, const tf2::TimePoint& target_time, const std::string& source_frame,
	                          const tf2::TimePoint& source_time, const std::string& fixed_frame, const tf2::Duration timeout,
	                          std::string* errstr) const
	{
		return waitFor([&](std::string* error)
		               { return tf2::BufferCore::canTransform(target_frame, target_time, source_frame, source_time, fixed_frame, error); },
		               timeout, errstr);
	}

	bool Buffer::canTransform(const std::string& target_frame, const rclcpp::Time& target_time, const std::string& source_frame,
	                          const rclcpp::Time& source_time, const std::string& fixed_frame, const rclcpp::Duration timeout,
	                          std::string* errstr) const
	{
		return canTransform(target_frame, fromRclcpp(target_time), source_frame, fromRclcpp(source_time), fixed_frame, fromRclcpp(timeout),
		                    errstr);
	}

	template <typename Ready> bool Buffer::waitFor(Ready ready, const tf2::Duration timeout, std::string* errstr) const
	{
		if (!checkAndErrorDedicatedThreadPresent(errstr))
		{
			return false;
		}
		// A century is forever here, and keeps the deadlines below from overflowing.
		const tf2::Duration wait = std::min<tf2::Duration>(timeout, std::chrono::hours(24 * 365 * 100));
		// Capping at a century (about 3.15e18 ns) keeps the sum with the current time under the
		// int64 nanosecond limit of about 9.2e18.
		const rclcpp::Time start = m_clock->now();
		const rclcpp::Time deadline = start + toRclcpp(wait);
		const auto steadyDeadline = std::chrono::steady_clock::now() + wait;
		// ready(nullptr) skips building error text on each poll. The steady deadline ends the wait
		// even when the ROS clock stands still. A timeout of 0 leaves after the first check,
		// because the current time is no longer before a deadline equal to the start.
		while (!ready(nullptr) && m_clock->now() < deadline && std::chrono::steady_clock::now() < steadyDeadline && rclcpp::ok())
		{
			std::this_thread::sleep_for(kPollPeriod);
		}
		std::string error;
		// Checked once more after the loop, so that a transform arriving during the last sleep
		// still counts and the error text is filled in.
		const bool available = ready(&error);
		if (!available && errstr)
		{
			std::ostringstream text;
			// Elapsed time is measured on the buffer's clock, and both figures are in seconds, for
			// example "… returned after 0.5 timeout was 0.5."
			text << error << ". canTransform returned after " << (m_clock->now() - start).seconds() << " timeout was "
			     << tf2::durationToSec(timeout) << ".";
			*errstr = text.str();
		}
		return available;
	}

	bool Buffer::checkAndErrorDedicatedThreadPresent(std::string* errstr) const
	{
		// TransformListener sets this when it spins its own thread; any other filler must call
		// setUsingDedicatedThread itself.
		if (isUsingDedicatedThread())
		{
			return true;
		}
		if (errstr)
		{
			*errstr = threading_error;
		}
		// Logged on every refused call, not only the first.
		RCLCPP_ERROR(rclcpp::get_logger("tf2_buffer"), "%s", threading_error);
		return false;
	}
} // namespace tf2_ros
