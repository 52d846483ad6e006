#pragma once

// Fast-DDS sees every message type through this adapter: the DDS type name is the type
// support's dds_name and samples are serialised straight into the DDS payload. Samples
// travel as DdsSample so that typed messages and raw CDR bytes share one DDS type.

#include <fastdds/dds/topic/TopicDataType.hpp>

#include <atomic>
#include <string>

#include "rcutils/types/uint8_array.h"
#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp::detail
{
	struct DdsSample
	{
		// Writing: exactly one of these is set.
		const void* message = nullptr;
		const rcutils_uint8_array_t* serialized = nullptr;
		// Taking: exactly one of these is set, or neither when Fast-DDS lends the sample.
		void* message_out = nullptr;
		rcutils_uint8_array_t* serialized_out = nullptr;
		// A lent sample: its bytes, where they lie in the reader's history until the loan is
		// returned.
		const uint8_t* lent_bytes = nullptr;
		size_t lent_length = 0;
		// Set when the received bytes did not decode.
		bool failed = false;
		// Why a message could not be encoded (a bound exceeded, ...).
		std::string error;
	};

	class MessageTypeAdapter : public eprosima::fastdds::dds::TopicDataType
	{
	public:
		explicit MessageTypeAdapter(const rosidl_runtime_cpp::MessageTypeSupport& type_support);

		bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
		bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
		std::function<uint32_t()> getSerializedSizeProvider(void* data) override;
		void* createData() override;
		void deleteData(void* data) override;
		bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle, bool force_md5) override;

		const rosidl_runtime_cpp::MessageTypeSupport& type_support() const { return *type_support_.load(); }
		/// The type support its newest topic was acquired with: a dropped publisher's writer keeps
		/// the topic and this registration a while after the support it was made with may have
		/// gone (see DdsParticipant::acquire_topic).
		void rebind(const rosidl_runtime_cpp::MessageTypeSupport& type_support) { type_support_.store(&type_support); }

	private:
		std::atomic<const rosidl_runtime_cpp::MessageTypeSupport*> type_support_;
	};
}
