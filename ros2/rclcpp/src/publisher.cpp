#include "rclcpp/publisher.hpp"

#include <atomic>
#include <stdexcept>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>

#include "detail/dds_endpoints.hpp"
#include "detail/publisher_linger.hpp"
#include "detail/retired_writers.hpp"
#include "detail/type_adapter.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/generic_publisher.hpp"

namespace rclcpp
{
	const rosidl_runtime_cpp::MessageTypeSupport& get_message_type_support_by_name(const std::string& type_name)
	{
		const auto* support = rosidl_runtime_cpp::TypeSupportRegistry::instance().find_message(type_name);
		if (!support)
			throw std::runtime_error("no type support for message type '" + type_name + "'");
		return *support;
	}

	PublisherBase::PublisherBase(node_interfaces::NodeBaseInterface& node_base, const std::string& topic_name,
		const rosidl_runtime_cpp::MessageTypeSupport& type_support, const QoS& qos)
	: writer_(std::make_unique<detail::DdsWriter>(node_base.get_participant(), node_base.get_node_id(), topic_name,
		  type_support, qos.get_rmw_qos_profile()))
	{
	}

	// What publish() handed to Fast-DDS goes out on its own thread after publish() returns, and a
	// reliable reader may still ask for it again: deleting the writer at once lost the last
	// messages of a publisher dropped right after publishing (within the process and across).
	// The writer leaves the graph at once and stays, on a thread of its own, until its readers
	// have acknowledged everything or a few seconds have passed (a reader that stopped taking
	// never does); the thread that drops the publisher does not wait.
	PublisherBase::~PublisherBase()
	{
		writer_->leave_graph();
		detail::retire_writer(std::move(writer_), nullptr, detail::publisher_linger());
	}

	namespace detail
	{
		namespace
		{
			std::atomic<long long> publisher_linger_ns{std::chrono::nanoseconds(std::chrono::seconds(3)).count()};
		}

		std::chrono::nanoseconds publisher_linger() { return std::chrono::nanoseconds(publisher_linger_ns.load()); }
		void set_publisher_linger(std::chrono::nanoseconds linger) { publisher_linger_ns = linger.count(); }
	}

	bool PublisherBase::wait_for_all_acked_for(std::chrono::nanoseconds timeout) const
	{
		namespace dds = eprosima::fastdds::dds;
		if (writer_->writer->get_qos().reliability().kind != dds::RELIABLE_RELIABILITY_QOS)
			return true;
		const eprosima::fastrtps::Duration_t limit = timeout.count() < 0
			? eprosima::fastrtps::c_TimeInfinite
			: eprosima::fastrtps::Duration_t(static_cast<int32_t>(timeout.count() / 1000000000),
				  static_cast<uint32_t>(timeout.count() % 1000000000));
		// Fast-DDS 2.9 says RETCODE_ERROR when the time is up (rmw_fastrtps reads any failure so).
		return writer_->writer->wait_for_acknowledgments(limit) == ReturnCode_t::RETCODE_OK;
	}

	const char* PublisherBase::get_topic_name() const
	{
		return writer_->topic_name.c_str();
	}

	size_t PublisherBase::get_subscription_count() const
	{
		eprosima::fastdds::dds::PublicationMatchedStatus status;
		writer_->writer->get_publication_matched_status(status);
		return static_cast<size_t>(status.current_count);
	}

	QoS PublisherBase::get_actual_qos() const
	{
		rmw_qos_profile_t profile = detail::qos_from_dds(writer_->writer->get_qos());
		return QoS(QoSInitialization::from_rmw(profile), profile);
	}

	const rmw_gid_t& PublisherBase::get_gid() const
	{
		return writer_->gid;
	}

	const rosidl_runtime_cpp::MessageTypeSupport& PublisherBase::get_type_support() const
	{
		return writer_->type_support;
	}

	void PublisherBase::do_publish(const void* ros_message)
	{
		if (!ros_message)
			throw exceptions::RCLInvalidArgument(RMW_RET_INVALID_ARGUMENT, "message is null", "failed to publish");
		detail::DdsSample sample;
		sample.message = ros_message;
		if (!writer_->write(sample))
			throw exceptions::RCLError(RMW_RET_ERROR,
				sample.error.empty() ? std::string("could not write a sample on '") + writer_->topic_name + "'"
									 : "cannot serialize the message: " + sample.error,
				"failed to publish message");
	}

	void PublisherBase::publish(const SerializedMessage& serialized_msg)
	{
		publish(serialized_msg.get_rcl_serialized_message());
	}

	void PublisherBase::publish(const rcl_serialized_message_t& serialized_msg)
	{
		if (serialized_msg.buffer_length < 4 || !serialized_msg.buffer)
			throw exceptions::RCLInvalidArgument(RMW_RET_INVALID_ARGUMENT,
				"serialized message is shorter than its encapsulation header", "failed to publish serialized message");
		detail::DdsSample sample;
		sample.serialized = &serialized_msg;
		if (!writer_->write(sample))
			throw exceptions::RCLError(RMW_RET_ERROR,
				std::string("could not write a sample on '") + writer_->topic_name + "'",
				"failed to publish serialized message");
	}
}
