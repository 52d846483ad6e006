#pragma once

// CDR (de)serialisation of typed messages to and from SerializedMessage, as used by bags.

#include "rclcpp/serialized_message.hpp"
#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp
{
	class SerializationBase
	{
	public:
		explicit SerializationBase(const rosidl_runtime_cpp::MessageTypeSupport& type_support)
		: type_support_(&type_support)
		{
		}
		virtual ~SerializationBase() = default;

		/// Throws std::runtime_error for a null argument.
		void serialize_message(const void* ros_message, SerializedMessage* serialized_message) const;
		/// Throws std::runtime_error for a null argument and rosidl_runtime_cpp::DeserializationError
		/// for malformed bytes.
		void deserialize_message(const SerializedMessage* serialized_message, void* ros_message) const;

	private:
		const rosidl_runtime_cpp::MessageTypeSupport* type_support_;
	};

	template <typename MessageT>
	class Serialization : public SerializationBase
	{
	public:
		Serialization() : SerializationBase(rosidl_runtime_cpp::get_message_type_support<MessageT>()) {}

		void serialize_message(const MessageT* ros_message, SerializedMessage* serialized_message) const
		{
			SerializationBase::serialize_message(ros_message, serialized_message);
		}
		void deserialize_message(const SerializedMessage* serialized_message, MessageT* ros_message) const
		{
			SerializationBase::deserialize_message(serialized_message, ros_message);
		}
	};
}
