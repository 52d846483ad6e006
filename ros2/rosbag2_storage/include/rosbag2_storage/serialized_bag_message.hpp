#pragma once

#include <memory>
#include <string>

#include <rcutils/time.h>
#include <rcutils/types/uint8_array.h>

namespace rosbag2_storage
{
	struct SerializedBagMessage
	{
		/// The CDR payload. Messages a storage reads own their copy (freed with the last
		/// reference); messages handed to a writer may refer to a caller's buffer.
		std::shared_ptr<rcutils_uint8_array_t> serialized_data;
		/// Receive time, nanoseconds since the epoch.
		rcutils_time_point_value_t time_stamp = 0;
		std::string topic_name;
	};

	/// A byte array owning a copy of [data, data + size); freed with its last reference.
	std::shared_ptr<rcutils_uint8_array_t> make_serialized_data(const uint8_t* data, size_t size);
}
