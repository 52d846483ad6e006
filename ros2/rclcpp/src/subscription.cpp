/*
 * SubscriptionBase wraps one DdsReader built from the node's participant, node id, topic, type
 * support and QoS. Nothing takes samples when they arrive; execute() takes one sample per call.
 * That sample is either raw bytes or a typed message, depending on the `serialized` flag fixed at
 * construction. The reader's `ready` flag links is_ready() and execute(). execute() clears the
 * flag before each take and sets it again after a successful one, so a pass that finds nothing
 * leaves it false. The incompatible-QoS handler is chosen once at construction. Counts and QoS are
 * read from the live DDS reader.
 */
#include "rclcpp/subscription.hpp"

#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

#include "detail/dds_endpoints.hpp"
#include "detail/type_adapter.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{
	namespace
	{
		/// As ROS 2 does: one warning per publisher whose QoS keeps it from ever reaching this
		/// subscription (a reliable subscription and a best-effort camera, for instance).
		detail::DdsReader::IncompatibleQosCallback incompatible_qos_warning(
			node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name)
		{
			// The logger name is the node's fully qualified name without its first character, with
			// slashes turned into dots: "/ns/talker" becomes "ns.talker".
			std::string logger_name = node_base.get_fully_qualified_name();
			logger_name = logger_name.substr(1);
			for (char& c : logger_name)
				if (c == '/')
					c = '.';
			// The name and topic are captured by value, so the callback does not depend on the
			// lifetime of node_base or the caller's string.
			return [logger_name, topic_name](const eprosima::fastdds::dds::RequestedIncompatibleQosStatus& status) {
				RCLCPP_WARN(rclcpp::get_logger(logger_name),
					"New publisher discovered on topic '%s', offering incompatible QoS. No messages will be received "
					"from it. Last incompatible policy: %s",
					topic_name.c_str(), detail::qos_policy_name(status.last_policy_id).c_str());
			};
		}

		// This maps a DDS policy id to the rmw kind for the user's callback. Any policy not listed
		// maps to RMW_QOS_POLICY_INVALID.
		rmw_qos_policy_kind_t qos_policy_kind(eprosima::fastdds::dds::QosPolicyId_t policy)
		{
			namespace dds = eprosima::fastdds::dds;
			switch (policy)
			{
			case dds::DURABILITY_QOS_POLICY_ID: return RMW_QOS_POLICY_DURABILITY;
			case dds::DEADLINE_QOS_POLICY_ID: return RMW_QOS_POLICY_DEADLINE;
			case dds::LIVELINESS_QOS_POLICY_ID: return RMW_QOS_POLICY_LIVELINESS;
			case dds::RELIABILITY_QOS_POLICY_ID: return RMW_QOS_POLICY_RELIABILITY;
			case dds::HISTORY_QOS_POLICY_ID: return RMW_QOS_POLICY_HISTORY;
			case dds::LIFESPAN_QOS_POLICY_ID: return RMW_QOS_POLICY_LIFESPAN;
			default: return RMW_QOS_POLICY_INVALID;
			}
		}

		/// The user's callback when there is one, else rclcpp's warning unless turned off.
		detail::DdsReader::IncompatibleQosCallback incompatible_qos_handler(
			node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name, const SubscriptionOptions& options)
		{
			// A user callback takes precedence over the default warning. The DDS totals are
			// narrowed to int32_t to fill QOSRequestedIncompatibleQoSInfo.
			if (auto callback = options.event_callbacks.incompatible_qos_callback)
				return [callback](const eprosima::fastdds::dds::RequestedIncompatibleQosStatus& status) {
					QOSRequestedIncompatibleQoSInfo info{static_cast<int32_t>(status.total_count),
						static_cast<int32_t>(status.total_count_change),
						qos_policy_kind(status.last_policy_id)};
					callback(info);
				};
			// With no user callback and default callbacks turned off, the reader gets a null
			// handler.
			return options.use_default_callbacks ? incompatible_qos_warning(node_base, topic_name) : nullptr;
		}
	}

	// Both callbacks before the handler are null: unlike a service's request reader, this reader
	// has no match callback and no data callback. Samples are taken only by execute().
	SubscriptionBase::SubscriptionBase(node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name,
		const rosidl_runtime_cpp::MessageTypeSupport& type_support, const QoS& qos, bool serialized,
		const SubscriptionOptions& options)
	: reader_(std::make_unique<detail::DdsReader>(node_base.get_participant(), node_base.get_node_id(), topic_name,
		  type_support, qos.get_rmw_qos_profile(), nullptr, nullptr, incompatible_qos_handler(node_base, topic_name, options),
		  node_base.get_wake())),
	  serialized_(serialized)
	{
	}

	SubscriptionBase::~SubscriptionBase() = default;

	const char* SubscriptionBase::get_topic_name() const
	{
		return reader_->topic_name.c_str();
	}

	// current_count is the number of publishers matched right now, not the total ever matched.
	size_t SubscriptionBase::get_publisher_count() const
	{
		eprosima::fastdds::dds::SubscriptionMatchedStatus status;
		reader_->reader->get_subscription_matched_status(status);
		return static_cast<size_t>(status.current_count);
	}

	QoS SubscriptionBase::get_actual_qos() const
	{
		rmw_qos_profile_t profile = detail::qos_from_dds(reader_->reader->get_qos());
		return QoS(QoSInitialization::from_rmw(profile), profile);
	}

	const rosidl_runtime_cpp::MessageTypeSupport& SubscriptionBase::get_type_support() const
	{
		return reader_->type_support;
	}

	bool SubscriptionBase::is_ready()
	{
		// This only reads the flag; it takes nothing and does not change it.
		return reader_->listener.ready.load();
	}

	bool SubscriptionBase::take_type_erased(void* message_out, MessageInfo& message_info_out)
	{
		detail::DdsSample sample;
		sample.message_out = message_out;
		return reader_->take(sample, message_info_out);
	}

	bool SubscriptionBase::take_serialized(SerializedMessage& message_out, MessageInfo& message_info_out)
	{
		detail::DdsSample sample;
		sample.serialized_out = &message_out.get_rcl_serialized_message();
		return reader_->take(sample, message_info_out);
	}

	bool SubscriptionBase::execute()
	{
		// Clear before taking: a sample arriving meanwhile sets the mark again.
		reader_->listener.ready.store(false);
		MessageInfo info;
		if (serialized_)
		{
			// Each pass gets a new SerializedMessage, since the handler receives a shared_ptr and
			// may keep it.
			auto message = std::make_shared<SerializedMessage>();
			// When the take fails, the flag stays false as cleared above, so is_ready() reports
			// nothing pending.
			if (!take_serialized(*message, info))
				return false;
			reader_->listener.ready.store(true);
			handle_serialized_message(message, info);
			return true;
		}
		// create_message() supplies storage of the subscription's message type for the typed take.
		std::shared_ptr<void> message = create_message();
		if (!take_type_erased(message.get(), info))
			return false;
		// There may be more; the next pass finds out.
		reader_->listener.ready.store(true);
		handle_message(message, info);
		return true;
	}
}
