#pragma once

// Publishers and subscriptions of a type known only by name at run time ("pkg/msg/Type"),
// carrying CDR bytes; the type support comes from the registry of loaded message packages.

#include <functional>
#include <memory>
#include <string>

#include "rclcpp/publisher.hpp"
#include "rclcpp/subscription.hpp"

namespace rclcpp
{
	/// The registered type support of "pkg/msg/Type"; throws std::runtime_error when no
	/// loaded or loadable message package has it.
	const rosidl_runtime_cpp::MessageTypeSupport& get_message_type_support_by_name(const std::string& type_name);

	class GenericPublisher : public PublisherBase
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(GenericPublisher)

		GenericPublisher(node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name,
			const std::string& topic_type, const QoS& qos)
		: PublisherBase(node_base, topic_name, get_message_type_support_by_name(topic_type), qos)
		{
		}
	};

	class GenericSubscription : public SubscriptionBase
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(GenericSubscription)
		using Callback = std::function<void(std::shared_ptr<SerializedMessage>)>;

		GenericSubscription(node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name,
			const std::string& topic_type, const QoS& qos, Callback callback)
		: SubscriptionBase(node_base, topic_name, get_message_type_support_by_name(topic_type), qos, true),
		  callback_(std::move(callback))
		{
		}

	protected:
		std::shared_ptr<void> create_message() override { return nullptr; }
		void handle_message(std::shared_ptr<void>&, const MessageInfo&) override {}
		void handle_serialized_message(const std::shared_ptr<SerializedMessage>& message, const MessageInfo&) override
		{
			callback_(message);
		}

	private:
		Callback callback_;
	};
}
