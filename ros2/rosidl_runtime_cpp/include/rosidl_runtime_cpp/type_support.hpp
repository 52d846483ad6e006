#pragma once

// The seam between generated message code and everything that moves messages around
// (DDS topics, services, bags, generic endpoints). Generated code fills one
// MessageTypeSupport per message type; users find it at compile time through
// get_message_type_support<T>() or at run time by ROS 2 type name through the registry.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rosidl_runtime_cpp
{
	/// Thrown when a CDR payload is truncated, lies about a length or is otherwise malformed.
	class DeserializationError : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	struct MessageTypeSupport
	{
		/// "sensor_msgs/msg/Image"
		const char* ros_name;
		/// "sensor_msgs::msg::dds_::Image_"
		const char* dds_name;
		/// The full definition in MCAP's "ros2msg" schema form: the type's own fields, then each
		/// dependency after a line of '=' and "MSG: pkg/Type".
		const char* definition;
		/// A new default-constructed message, owned by the caller.
		std::shared_ptr<void> (*create)();
		/// Exact size in bytes of the CDR encoding of *msg, encapsulation header included.
		size_t (*serialized_size)(const void* msg);
		/// Writes the CDR encoding of *msg to `buffer`, starting with the 4-byte encapsulation
		/// header 00 01 00 00 (plain CDR, little endian); returns the bytes written, or 0 when
		/// `capacity` is too small. Writing straight into a caller's buffer (a DDS payload)
		/// saves a copy of large messages.
		size_t (*serialize_to)(const void* msg, uint8_t* buffer, size_t capacity);
		/// Decodes a payload (with its encapsulation header) into *msg; throws
		/// DeserializationError for anything malformed, never reads past data + size.
		void (*deserialize)(const uint8_t* data, size_t size, void* msg);
	};

	/// The CDR encoding of *msg as a new buffer.
	inline std::vector<uint8_t> serialize(const MessageTypeSupport& support, const void* msg)
	{
		std::vector<uint8_t> out(support.serialized_size(msg));
		out.resize(support.serialize_to(msg, out.data(), out.size()));
		return out;
	}

	struct ServiceTypeSupport
	{
		/// "std_srvs/srv/Trigger"
		const char* ros_name;
		/// Request and response messages; their dds_name ends in "_Request_" and "_Response_".
		const MessageTypeSupport* request;
		const MessageTypeSupport* response;
	};

	/// Specialised by generated code for every message type (and every service's Request and
	/// Response); the primary template is never defined.
	template <typename MessageT>
	const MessageTypeSupport& get_message_type_support();

	/// Specialised by generated code for every service type.
	template <typename ServiceT>
	const ServiceTypeSupport& get_service_type_support();

	/// Process-wide table of the type supports of every loaded message package. Generated
	/// type-support libraries register their types while they are loaded.
	class TypeSupportRegistry
	{
	public:
		static TypeSupportRegistry& instance();

		void add(const MessageTypeSupport* support);
		void add(const ServiceTypeSupport* support);
		void remove(const MessageTypeSupport* support);
		void remove(const ServiceTypeSupport* support);

		/// Looks a message type up by "pkg/msg/Type" (or the short "pkg/Type"). When the
		/// package is not loaded yet, opens its type-support library by name
		/// (lib<pkg>__rosidl_typesupport_fastrtps_cpp.so) once. Null when unknown.
		const MessageTypeSupport* find_message(const std::string& type_name);
		/// Same for services ("pkg/srv/Type").
		const ServiceTypeSupport* find_service(const std::string& type_name);

	private:
		TypeSupportRegistry() = default;
		struct Impl;
		Impl& impl();
	};
}
