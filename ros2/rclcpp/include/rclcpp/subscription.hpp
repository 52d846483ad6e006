/*
 * Declares subscriptions, which deliver either typed messages or raw serialized bytes.
 * SubscriptionBase owns the DDS reader and declares pure virtual hooks that let a typed subclass
 * supply an empty message and receive a filled one. AnySubscriptionCallback sorts a user callable,
 * at compile time, into one of four std::function slots, wrapping the reference and unique_ptr
 * forms so they fit the shared_ptr slots. The Subscription constructor asks the callback whether
 * it wants serialized data and passes that to the base, so the callback must be fully set before
 * the Subscription is built.
 */
#pragma once

// Subscriptions: a DDS DataReader whose listener only marks the subscription ready and
// wakes the executors; the executor takes the sample and runs the callback on its thread.
// An executor holds the subscription while its callback runs, and no callback starts once
// the last owner has let go of it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/qos_event.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rclcpp/waitable.hpp"
#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp
{
	namespace detail
	{
		class DdsReader;
	}

	// Also used for publishers through the PublisherOptions alias below, so each field here
	// applies to both kinds of endpoint.
	struct SubscriptionOptions
	{
		CallbackGroup::SharedPtr callback_group;
		bool ignore_local_publications = false;
		SubscriptionEventCallbacks event_callbacks;
		/// Whether rclcpp reports the events that `event_callbacks` leaves unset.
		bool use_default_callbacks = true;
	};
	using PublisherOptions = SubscriptionOptions;

	// Derives from enable_shared_from_this, so it has to be owned by a std::shared_ptr (the
	// SharedPtr aliases) before shared_from_this is called.
	class SubscriptionBase : public Waitable, public std::enable_shared_from_this<SubscriptionBase>
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(SubscriptionBase)

		/// `serialized`: deliver raw CDR bytes instead of typed messages.
		SubscriptionBase(node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name,
			const rosidl_runtime_cpp::MessageTypeSupport& type_support, const QoS& qos, bool serialized,
			const SubscriptionOptions& options = SubscriptionOptions());
		// Declared here and defined out of line because reader_ holds a DdsReader, which is only
		// forward declared, and a unique_ptr needs the complete type where it is destroyed.
		~SubscriptionBase() override;
		SubscriptionBase(const SubscriptionBase&) = delete;
		SubscriptionBase& operator=(const SubscriptionBase&) = delete;

		const char* get_topic_name() const;
		/// Publishers currently matched with this subscription, in any process.
		size_t get_publisher_count() const;
		QoS get_actual_qos() const;
		const rosidl_runtime_cpp::MessageTypeSupport& get_type_support() const;
		// Fixed at construction, where the Subscription constructor derives it from
		// is_serialized_message_callback().
		bool is_serialized() const { return serialized_; }

		bool is_ready() override;
		bool execute() override;

		/// Takes one sample without running the callback; false when none is waiting.
		bool take_type_erased(void* message_out, MessageInfo& message_info_out);
		bool take_serialized(SerializedMessage& message_out, MessageInfo& message_info_out);

	protected:
		// Gives the empty typed message that a sample is deserialised into; the object returned
		// may be the same one handed out for an earlier sample.
		virtual std::shared_ptr<void> create_message() = 0;
		virtual void handle_message(std::shared_ptr<void>& message, const MessageInfo& message_info) = 0;
		virtual void handle_serialized_message(const std::shared_ptr<SerializedMessage>& message,
			const MessageInfo& message_info) = 0;

	private:
		std::unique_ptr<detail::DdsReader> reader_;
		bool serialized_;
	};

	/// One of rclcpp's subscription callback signatures, chosen from what the callable accepts.
	template <typename MessageT>
	class AnySubscriptionCallback
	{
	public:
		using SharedCallback = std::function<void(std::shared_ptr<MessageT>)>;
		using SharedInfoCallback = std::function<void(std::shared_ptr<MessageT>, const MessageInfo&)>;
		using SerializedCallback = std::function<void(std::shared_ptr<SerializedMessage>)>;
		using SerializedInfoCallback = std::function<void(std::shared_ptr<SerializedMessage>, const MessageInfo&)>;

		// All four slots start empty, and a dispatch with no matching slot does nothing.
		AnySubscriptionCallback() = default;

		template <typename CallbackT>
		AnySubscriptionCallback& set(CallbackT callback)
		{
			// Signatures are tried in a fixed order, and the callable goes into the first slot it
			// fits. Serialized forms come first, so a generic lambda such as [](auto&&...){} lands
			// in serialized_info_ and makes the whole subscription deliver raw bytes. Slots filled
			// by an earlier set() are not cleared.
			if constexpr (std::is_invocable_v<CallbackT&, std::shared_ptr<SerializedMessage>, const MessageInfo&>)
				serialized_info_ = std::move(callback);
			else if constexpr (std::is_invocable_v<CallbackT&, std::shared_ptr<SerializedMessage>>)
				serialized_ = std::move(callback);
			else if constexpr (std::is_invocable_v<CallbackT&, std::shared_ptr<MessageT>, const MessageInfo&>)
				shared_info_ = std::move(callback);
			else if constexpr (std::is_invocable_v<CallbackT&, const MessageT&, const MessageInfo&>)
				shared_info_ = [callback = std::move(callback)](std::shared_ptr<MessageT> message,
								   const MessageInfo& info) mutable { callback(*message, info); };
			else if constexpr (std::is_invocable_v<CallbackT&, std::unique_ptr<MessageT>, const MessageInfo&>)
				shared_info_ = [callback = std::move(callback)](std::shared_ptr<MessageT> message,
								   const MessageInfo& info) mutable {
					// Moves the payload into a new object the callback owns outright. The shared
					// message is left moved-from, and create_message may reuse it for the next
					// sample.
					callback(std::make_unique<MessageT>(std::move(*message)), info);
				};
			else if constexpr (std::is_invocable_v<CallbackT&, std::shared_ptr<MessageT>>)
				shared_ = std::move(callback);
			else if constexpr (std::is_invocable_v<CallbackT&, const MessageT&>)
				shared_ = [callback = std::move(callback)](std::shared_ptr<MessageT> message) mutable {
					// The reference is only valid during the call: when nothing else holds the
					// message, create_message hands the same object out for the next sample.
					callback(*message);
				};
			else if constexpr (std::is_invocable_v<CallbackT&, std::unique_ptr<MessageT>>)
				shared_ = [callback = std::move(callback)](std::shared_ptr<MessageT> message) mutable {
					callback(std::make_unique<MessageT>(std::move(*message)));
				};
			else
				static_assert(std::is_invocable_v<CallbackT&, const MessageT&>,
					"unsupported subscription callback signature");
			// Returns *this so that calls can be chained.
			return *this;
		}

		// Read by the Subscription constructor before callback_ is moved, to choose raw delivery.
		bool is_serialized_message_callback() const { return serialized_ || serialized_info_; }

		void dispatch(std::shared_ptr<MessageT> message, const MessageInfo& info)
		{
			// shared_info_ takes precedence over shared_ when both have been set. When neither is
			// set, the message is dropped without notice.
			if (shared_info_)
				shared_info_(std::move(message), info);
			else if (shared_)
				shared_(std::move(message));
		}

		void dispatch_serialized(std::shared_ptr<SerializedMessage> message, const MessageInfo& info)
		{
			// Same precedence rule as dispatch: the slot with MessageInfo wins, and with both
			// slots empty nothing runs.
			if (serialized_info_)
				serialized_info_(std::move(message), info);
			else if (serialized_)
				serialized_(std::move(message));
		}

	private:
		SharedCallback shared_;
		SharedInfoCallback shared_info_;
		SerializedCallback serialized_;
		SerializedInfoCallback serialized_info_;
	};

	template <typename MessageT, typename AllocatorT = std::allocator<void>>
	class Subscription : public SubscriptionBase
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Subscription<MessageT, AllocatorT>)
		using ROSMessageType = MessageT;

		// Base classes are built before members, so is_serialized_message_callback() reads the
		// callback before it is moved into callback_.
		Subscription(node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name, const QoS& qos,
			AnySubscriptionCallback<MessageT> callback, const SubscriptionOptions& options = SubscriptionOptions())
		: SubscriptionBase(node_base, topic_name, rosidl_runtime_cpp::get_message_type_support<MessageT>(), qos,
			  callback.is_serialized_message_callback(), options),
		  callback_(std::move(callback))
		{
		}

	protected:
		std::shared_ptr<void> create_message() override
		{
			// Reuse the last message when the callback kept no reference to it: large messages
			// (images) then keep their buffers instead of being allocated for every sample.
			if (!spare_ || spare_.use_count() != 1)
				spare_ = std::make_shared<MessageT>();
			return spare_;
		}

		void handle_message(std::shared_ptr<void>& message, const MessageInfo& message_info) override
		{
			// An unchecked cast: the message has to come from this subscription's create_message.
			callback_.dispatch(std::static_pointer_cast<MessageT>(message), message_info);
		}

		void handle_serialized_message(const std::shared_ptr<SerializedMessage>& message,
			const MessageInfo& message_info) override
		{
			callback_.dispatch_serialized(message, message_info);
		}

	private:
		AnySubscriptionCallback<MessageT> callback_;
		// The last message handed out by create_message. Because it stays alive between samples,
		// its buffers are kept.
		std::shared_ptr<MessageT> spare_;
	};
}
