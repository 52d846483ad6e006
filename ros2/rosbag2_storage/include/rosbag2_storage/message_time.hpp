#pragma once

#include <string>

#include <rcutils/time.h>

namespace rosbag2_storage
{
	/// When a message was recorded and on which topic, without its payload. Not part of
	/// upstream rosbag2: it lets a caller list a bag's messages at the cost of its indexes.
	struct MessageTime
	{
		rcutils_time_point_value_t time_stamp = 0;
		std::string topic_name;

		bool operator==(const MessageTime& o) const { return time_stamp == o.time_stamp && topic_name == o.topic_name; }
	};
}
