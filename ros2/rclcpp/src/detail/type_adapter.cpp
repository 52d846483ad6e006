#include "detail/type_adapter.hpp"

#include <cstring>
#include <limits>

#include "detail/dds_participant.hpp"
#include "rcutils/logging.h"

namespace rclcpp::detail
{
	using eprosima::fastrtps::rtps::SerializedPayload_t;

	MessageTypeAdapter::MessageTypeAdapter(const rosidl_runtime_cpp::MessageTypeSupport& type_support)
	: type_support_(&type_support)
	{
		setName(type_support.dds_name);
		// Initial payload size only; payloads grow as needed (PREALLOCATED_WITH_REALLOC).
		m_typeSize = 256;
		m_isGetKeyDefined = false;
	}

	bool MessageTypeAdapter::serialize(void* data, SerializedPayload_t* payload)
	{
		auto* sample = static_cast<DdsSample*>(data);
		size_t written = 0;
		if (sample->serialized)
		{
			written = sample->serialized->buffer_length;
			if (written > payload->max_size || written < 4)
				return false;
			std::memcpy(payload->data, sample->serialized->buffer, written);
		}
		else if (sample->message)
		{
			if (!sample->error.empty())
				return false;
			// Fast-DDS is not prepared for exceptions thrown through write().
			try
			{
				written = type_support().serialize_to(sample->message, payload->data, payload->max_size);
			}
			catch (const std::exception& error)
			{
				sample->error = error.what();
				return false;
			}
			if (written == 0)
				return false;
		}
		else
		{
			return false;
		}
		payload->length = static_cast<uint32_t>(written);
		note_message_size(written);
		payload->encapsulation = payload->data[1] == 0 ? CDR_BE : CDR_LE;
		return true;
	}

	bool MessageTypeAdapter::deserialize(SerializedPayload_t* payload, void* data)
	{
		auto* sample = static_cast<DdsSample*>(data);
		// No bytes at all is no message, not a malformed one: a peer cannot send a payload
		// without its encapsulation header, but Fast-DDS 2.9 hands such samples to a reliable
		// reader of large fragmented samples under load (a plain Fast-DDS reader gets them too).
		if (payload->length == 0)
		{
			sample->failed = true;
			return false;
		}
		sample->failed = false;
		note_message_size(payload->length);
		if (sample->serialized_out)
		{
			if (sample->serialized_out->buffer_capacity < payload->length &&
				rcutils_uint8_array_resize(sample->serialized_out, payload->length) != 0)
			{
				sample->failed = true;
				return false;
			}
			std::memcpy(sample->serialized_out->buffer, payload->data, payload->length);
			sample->serialized_out->buffer_length = payload->length;
			return true;
		}
		if (!sample->message_out)
		{
			// Lent: no copy here, under the reader's lock; the taker decodes the history's bytes.
			sample->lent_bytes = payload->data;
			sample->lent_length = payload->length;
			return true;
		}
		try
		{
			type_support().deserialize(payload->data, payload->length, sample->message_out);
			return true;
		}
		catch (const std::exception& error)
		{
			rcutils_log("rclcpp", RCUTILS_LOG_SEVERITY_WARN, "Dropped a malformed %s sample: %s",
				type_support().ros_name, error.what());
			sample->failed = true;
			return false;
		}
	}

	std::function<uint32_t()> MessageTypeAdapter::getSerializedSizeProvider(void* data)
	{
		auto* sample = static_cast<DdsSample*>(data);
		size_t size = 0;
		if (sample->serialized)
			size = sample->serialized->buffer_length;
		else if (sample->message)
		{
			try
			{
				size = type_support().serialized_size(sample->message);
			}
			catch (const std::exception& error)
			{
				sample->error = error.what();
			}
		}
		// Payload lengths are 32-bit in RTPS; a larger sample fails in serialize().
		uint32_t clamped = size > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(size);
		return [clamped]() { return clamped; };
	}

	void* MessageTypeAdapter::createData()
	{
		return new DdsSample;
	}

	void MessageTypeAdapter::deleteData(void* data)
	{
		delete static_cast<DdsSample*>(data);
	}

	bool MessageTypeAdapter::getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool)
	{
		return false;
	}
}
