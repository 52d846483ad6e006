#pragma once

// Per-field metadata of generated messages, held by each package's
// lib<pkg>__rosidl_typesupport_introspection_cpp.so for tools that walk messages by name.

#include <cstddef>
#include <cstdint>

namespace rosidl_typesupport_introspection_cpp
{
	struct MessageMember
	{
		const char* name_;
		/// Element type as written in .msg files: "float64", "string", "geometry_msgs/Point".
		const char* type_name_;
		bool is_array_;
		/// Fixed length, or the bound of a bounded sequence; 0 for unbounded sequences.
		size_t array_size_;
		bool is_upper_bound_;
		/// Bound of a bounded string, else 0.
		size_t string_upper_bound_;
	};

	struct MessageMembers
	{
		/// "sensor_msgs::msg"
		const char* message_namespace_;
		/// "Image"
		const char* message_name_;
		uint32_t member_count_;
		size_t size_of_;
		const MessageMember* members_;
	};
}
