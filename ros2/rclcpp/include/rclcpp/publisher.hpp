#pragma once

// Publishers: a DDS DataWriter on "rt/<topic>" with the ROS QoS mapped as rmw_fastrtps maps it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rmw/types.h"
#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp
{
	namespace detail
	{
		class DdsWriter;
	}

	class PublisherBase
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(PublisherBase)

		/// `topic_name` is already expanded. Throws rclcpp::exceptions::RCLError when the
		/// DDS entities cannot be created.
		PublisherBase(node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name,
			const rosidl_runtime_cpp::MessageTypeSupport& type_support, const QoS& qos);
		virtual ~PublisherBase();
		PublisherBase(const PublisherBase&) = delete;
		PublisherBase& operator=(const PublisherBase&) = delete;

		const char* get_topic_name() const;
		/// Subscriptions currently matched with this publisher, in any process.
		size_t get_subscription_count() const;
		size_t get_intra_process_subscription_count() const { return 0; }
		QoS get_actual_qos() const;
		const rmw_gid_t& get_gid() const;
		const rosidl_runtime_cpp::MessageTypeSupport& get_type_support() const;

		/// Waits until every subscription matched now has acknowledged every message published so
		/// far, as upstream: true once they have, false when `timeout` passed first; a negative
		/// timeout waits for good, zero only looks. A best-effort publisher returns true at once.
		/// Dropping a publisher never waits: what it published still reaches the subscriptions
		/// matched when it was published, for up to a few seconds after.
		template <typename DurationRepT = int64_t, typename DurationT = std::milli>
		bool wait_for_all_acked(
			std::chrono::duration<DurationRepT, DurationT> timeout = std::chrono::duration<DurationRepT, DurationT>(-1)) const
		{
			return wait_for_all_acked_for(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
		}

		/// Publishes bytes that are already CDR of this publisher's type.
		void publish(const SerializedMessage& serialized_msg);
		void publish(const rcl_serialized_message_t& serialized_msg);

	protected:
		/// Throws rclcpp::exceptions::RCLError when the middleware refuses the sample.
		void do_publish(const void* ros_message);

	private:
		bool wait_for_all_acked_for(std::chrono::nanoseconds timeout) const;

		std::unique_ptr<detail::DdsWriter> writer_;
	};

	template <typename MessageT, typename AllocatorT = std::allocator<void>>
	class Publisher : public PublisherBase
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Publisher<MessageT, AllocatorT>)
		using ROSMessageType = MessageT;

		Publisher(node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name, const QoS& qos)
		: PublisherBase(node_base, topic_name, rosidl_runtime_cpp::get_message_type_support<MessageT>(), qos)
		{
		}

		using PublisherBase::publish;
		void publish(const MessageT& msg) { do_publish(&msg); }
		void publish(std::unique_ptr<MessageT> msg) { do_publish(msg.get()); }
	};
}
