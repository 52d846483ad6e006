#pragma once

// An owning CDR byte buffer, as rclcpp::SerializedMessage.

#include <cstddef>

#include "rcl/types.h"

namespace rclcpp
{
	class SerializedMessage
	{
	public:
		/// Throws std::bad_alloc when the capacity cannot be allocated.
		explicit SerializedMessage(size_t initial_capacity = 0);
		/// Takes a copy of the bytes of `other`.
		explicit SerializedMessage(const rcl_serialized_message_t& other);
		/// Takes over the buffer of `other` and leaves it empty.
		explicit SerializedMessage(rcl_serialized_message_t&& other);
		SerializedMessage(const SerializedMessage& other);
		SerializedMessage(SerializedMessage&& other) noexcept;
		SerializedMessage& operator=(const SerializedMessage& other);
		SerializedMessage& operator=(const rcl_serialized_message_t& other);
		SerializedMessage& operator=(SerializedMessage&& other) noexcept;
		SerializedMessage& operator=(rcl_serialized_message_t&& other);
		~SerializedMessage();

		rcl_serialized_message_t& get_rcl_serialized_message() { return serialized_message_; }
		const rcl_serialized_message_t& get_rcl_serialized_message() const { return serialized_message_; }

		/// Bytes in use.
		size_t size() const { return serialized_message_.buffer_length; }
		size_t capacity() const { return serialized_message_.buffer_capacity; }
		/// Grows or shrinks the buffer; throws std::bad_alloc when that fails.
		void reserve(size_t capacity);
		/// Hands the buffer to the caller (who frees it with rcutils_uint8_array_fini).
		rcl_serialized_message_t release_rcl_serialized_message();

	private:
		rcl_serialized_message_t serialized_message_;
	};
}
