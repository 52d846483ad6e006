/*
 * Makes a shared rcutils byte array holding a copy of the given bytes; its deleter finalizes the
 * array, then frees it.
 */
#include "rosbag2_storage/serialized_bag_message.hpp"

#include <new>

namespace rosbag2_storage
{
	std::shared_ptr<rcutils_uint8_array_t> make_serialized_data(const uint8_t* data, size_t size)
	{
		auto array = std::shared_ptr<rcutils_uint8_array_t>(new rcutils_uint8_array_t(rcutils_get_zero_initialized_uint8_array()),
			[](rcutils_uint8_array_t* a) {
				rcutils_uint8_array_fini(a);
				delete a;
			});
		if (rcutils_uint8_array_init(array.get(), size) != 0)
			throw std::bad_alloc();
		// With size zero nothing is copied, so data may then be null.
		if (size)
			memcpy(array->buffer, data, size);
		array->buffer_length = size;
		return array;
	}
}
