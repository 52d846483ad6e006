/*
 * SerializedMessage owns one rcutils byte array (buffer, buffer_length, buffer_capacity,
 * allocator) and frees it in its destructor. Copies allocate a fresh buffer and copy only the used
 * bytes. Moves take over the source's struct and reset the source to a zero-initialized array that
 * owns nothing. SerializationBase asks the type support for the serialized size, grows the buffer
 * when needed, serializes into it, and records the bytes written as buffer_length. Deserialization
 * reads exactly buffer_length bytes back into a message.
 */
#include "rclcpp/serialization.hpp"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "rmw/rmw.h"

namespace rclcpp
{
	// The member starts zero-initialized so that init has a well-defined array to fill. Any
	// nonzero status from init is reported as std::bad_alloc.
	SerializedMessage::SerializedMessage(size_t initial_capacity)
	: serialized_message_(rcutils_get_zero_initialized_uint8_array())
	{
		if (rcutils_uint8_array_init(&serialized_message_, initial_capacity) != 0)
			throw std::bad_alloc();
	}

	// The new capacity equals the source's length, not its capacity: a source with length 12 and
	// capacity 64 yields length 12 and capacity 12. The memcpy is skipped for length 0, where the
	// source buffer may be null.
	SerializedMessage::SerializedMessage(const rcl_serialized_message_t& other) : SerializedMessage(other.buffer_length)
	{
		if (other.buffer_length)
			std::memcpy(serialized_message_.buffer, other.buffer, other.buffer_length);
		serialized_message_.buffer_length = other.buffer_length;
	}

	// Only the struct is taken over. Resetting the source keeps two owners from finalizing the
	// same buffer.
	SerializedMessage::SerializedMessage(rcl_serialized_message_t&& other) : serialized_message_(other)
	{
		other = rcutils_get_zero_initialized_uint8_array();
	}

	SerializedMessage::SerializedMessage(const SerializedMessage& other)
	: SerializedMessage(other.serialized_message_)
	{
	}

	SerializedMessage::SerializedMessage(SerializedMessage&& other) noexcept
	: serialized_message_(other.serialized_message_)
	{
		other.serialized_message_ = rcutils_get_zero_initialized_uint8_array();
	}

	// Copy assignment goes through the raw-struct overload, so both share one copy path.
	SerializedMessage& SerializedMessage::operator=(const SerializedMessage& other)
	{
		return *this = other.serialized_message_;
	}

	// Copy-and-swap: the new buffer is built before anything is replaced, so a throwing allocation
	// leaves this object unchanged. The old buffer is freed when `copy` is destroyed at return.
	SerializedMessage& SerializedMessage::operator=(const rcl_serialized_message_t& other)
	{
		if (&other == &serialized_message_)
			return *this;
		SerializedMessage copy(other);
		std::swap(serialized_message_, copy.serialized_message_);
		return *this;
	}

	SerializedMessage& SerializedMessage::operator=(SerializedMessage&& other) noexcept
	{
		if (this != &other)
		{
			// The own buffer is finalized before the other's struct is taken, so it does not leak.
			rcutils_uint8_array_fini(&serialized_message_);
			serialized_message_ = other.serialized_message_;
			other.serialized_message_ = rcutils_get_zero_initialized_uint8_array();
		}
		return *this;
	}

	SerializedMessage& SerializedMessage::operator=(rcl_serialized_message_t&& other)
	{
		if (&other != &serialized_message_)
		{
			rcutils_uint8_array_fini(&serialized_message_);
			serialized_message_ = other;
			other = rcutils_get_zero_initialized_uint8_array();
		}
		return *this;
	}

	SerializedMessage::~SerializedMessage()
	{
		rcutils_uint8_array_fini(&serialized_message_);
	}

	void SerializedMessage::reserve(size_t capacity)
	{
		if (rcutils_uint8_array_resize(&serialized_message_, capacity) != 0)
			throw std::bad_alloc();
	}

	// The caller becomes the owner and must finalize the returned array; this object is left
	// empty.
	rcl_serialized_message_t SerializedMessage::release_rcl_serialized_message()
	{
		auto out = serialized_message_;
		serialized_message_ = rcutils_get_zero_initialized_uint8_array();
		return out;
	}

	void SerializationBase::serialize_message(const void* ros_message, SerializedMessage* serialized_message) const
	{
		if (!ros_message || !serialized_message)
			throw std::runtime_error("serialize_message: message and output must not be null");
		// Capacity only grows here, never shrinks. serialize_to returns the number of bytes
		// written, and 0 counts as failure.
		size_t size = type_support_->serialized_size(ros_message);
		if (serialized_message->capacity() < size)
			serialized_message->reserve(size);
		auto& raw = serialized_message->get_rcl_serialized_message();
		size_t written = type_support_->serialize_to(ros_message, raw.buffer, raw.buffer_capacity);
		if (written == 0)
			throw std::runtime_error(std::string("failed to serialize a ") + type_support_->ros_name + " message");
		// buffer_length is set to the bytes actually written, which need not equal the estimate
		// from serialized_size.
		raw.buffer_length = written;
	}

	void SerializationBase::deserialize_message(const SerializedMessage* serialized_message, void* ros_message) const
	{
		if (!ros_message || !serialized_message)
			throw std::runtime_error("deserialize_message: message and input must not be null");
		const auto& raw = serialized_message->get_rcl_serialized_message();
		// A null buffer with length 0 is let through to deserialize; only a null buffer with a
		// nonzero length is rejected.
		if (!raw.buffer && raw.buffer_length)
			throw std::runtime_error("deserialize_message: serialized message has no buffer");
		type_support_->deserialize(raw.buffer, raw.buffer_length, ros_message);
	}
}

extern "C" {

// C linkage exposes these fixed identifiers under their unmangled names.
const char* rmw_get_serialization_format(void)
{
	return "cdr";
}

const char* rmw_get_implementation_identifier(void)
{
	return "rmw_fastrtps_cpp";
}

}
