/*
 * Sets up a bare Fast DDS participant with one writer on the outgoing topic and one reader on the
 * incoming topic, both carrying byte vectors under a single registered type name. The constructor
 * builds the entities in dependency order: participant, type, publisher and subscriber, topics,
 * then endpoints. The reader's listener signals the shared `wake` object when data arrives. `take`
 * drains the reader and then blocks on `wake` until the deadline. `matched` and `matched_writer`
 * poll the endpoints' matched statuses.
 */
#include "raw_fastdds.hpp"

#include "FastDdsBytes.h"

#include <chrono>
#include <cstring>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

namespace bench
{
	namespace dds = eprosima::fastdds::dds;
	namespace rtps = eprosima::fastrtps::rtps;

	// Raw pointers to entities created through the participant; `delete_contained_entities` in the
	// destructor frees them all.
	struct RawEndpoints::Impl
	{
		dds::DomainParticipant* participant = nullptr;
		dds::Publisher* publisher = nullptr;
		dds::Subscriber* subscriber = nullptr;
		dds::Topic* out_topic = nullptr;
		dds::Topic* in_topic = nullptr;
		dds::DataWriter* writer = nullptr;
		dds::DataReader* reader = nullptr;
		benchSupport::DataAvailable wake;
	};

	RawEndpoints::RawEndpoints(const std::string& out_topic, const std::string& in_topic, const std::string& type_name)
	: impl_(std::make_unique<Impl>())
	{
		auto* factory = dds::DomainParticipantFactory::get_instance();
		factory->load_profiles();
		// An unset `ROS_DOMAIN_ID` gives domain 0, and `atoi` also turns a non-numeric value into
		// 0.
		const char* domain = std::getenv("ROS_DOMAIN_ID");
		impl_->participant = factory->create_participant(domain ? std::atoi(domain) : 0,
			factory->get_default_participant_qos());
		dds::TypeSupport type(new benchSupport::FastDdsBytesType(type_name));
		type.register_type(impl_->participant);
		impl_->publisher = impl_->participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
		impl_->subscriber = impl_->participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
		impl_->out_topic = impl_->participant->create_topic(out_topic, type_name, dds::TOPIC_QOS_DEFAULT);
		impl_->in_topic = impl_->participant->create_topic(in_topic, type_name, dds::TOPIC_QOS_DEFAULT);
		dds::DataWriterQos writer_qos = impl_->publisher->get_default_datawriter_qos();
		benchSupport::rosDefaultEndpointQos(writer_qos);
		// In asynchronous mode, `write` hands the sample to a background thread instead of sending
		// it on the caller's thread.
		writer_qos.publish_mode().kind = dds::ASYNCHRONOUS_PUBLISH_MODE;
		impl_->writer = impl_->publisher->create_datawriter(impl_->out_topic, writer_qos);
		dds::DataReaderQos reader_qos = impl_->subscriber->get_default_datareader_qos();
		benchSupport::rosDefaultEndpointQos(reader_qos);
		impl_->reader = impl_->subscriber->create_datareader(impl_->in_topic, reader_qos, &impl_->wake,
			dds::StatusMask::data_available());
	}

	RawEndpoints::~RawEndpoints()
	{
		// Detaching the listener first keeps it from signalling `wake` while the reader is being
		// torn down.
		impl_->reader->set_listener(nullptr);
		impl_->participant->delete_contained_entities();
		dds::DomainParticipantFactory::get_instance()->delete_participant(impl_->participant);
	}

	void RawEndpoints::write(const std::vector<uint8_t>& cdr)
	{
		// Fast DDS `write` takes a non-const pointer, so the const is cast away.
		impl_->writer->write(const_cast<std::vector<uint8_t>*>(&cdr));
	}

	bool RawEndpoints::take(std::vector<uint8_t>& cdr, int timeout_ms)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		for (;;)
		{
			// Clearing before draining means a sample that lands after the drain sets the flag
			// again, so the wait below cannot miss it.
			impl_->wake.clear();
			dds::SampleInfo info;
			// Samples without valid data are taken and skipped, and the loop moves on to the next
			// one; with `timeout_ms` 0 there is one drain and one wait on an already-passed
			// deadline.
			while (impl_->reader->take_next_sample(&cdr, &info) == ReturnCode_t::RETCODE_OK)
				if (info.valid_data)
					return true;
			if (!impl_->wake.wait(end))
				return false;
		}
	}

	bool RawEndpoints::matched() const
	{
		dds::PublicationMatchedStatus pub;
		impl_->writer->get_publication_matched_status(pub);
		dds::SubscriptionMatchedStatus sub;
		impl_->reader->get_subscription_matched_status(sub);
		// True only when the writer has matched at least one reader and the reader has matched at
		// least one writer.
		return pub.current_count > 0 && sub.current_count > 0;
	}
}

namespace bench
{
	bool RawEndpoints::matched_writer() const
	{
		dds::PublicationMatchedStatus pub;
		impl_->writer->get_publication_matched_status(pub);
		return pub.current_count > 0;
	}
}
