/*
 * Sends arbitrary byte vectors as the raw serialized payload of a DDS topic, with no message type
 * support in between. The constructor makes a participant of its own on the domain named by
 * ROS_DOMAIN_ID, registers a keyless type whose serialize copies the vector as it stands, and
 * creates one writer on it. write() hands a vector to that type, and matched() reports how many
 * readers the writer sees now. The destructor deletes the participant's entities and then the
 * participant, so writer and topic go with it.
 */
#pragma once

// A writer on plain Fast-DDS, in a participant of its own, that sends whatever bytes it is given
// as the serialized payload, none included: samples our layer's own publishers refuse to make.

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace test_support
{
	class PlainBytesWriter
	{
	public:
		/// A reliable keep-last-10 writer of `dds_topic` under `dds_type`.
		PlainBytesWriter(const std::string& dds_topic, const std::string& dds_type)
		{
			namespace dds = eprosima::fastdds::dds;
			auto* factory = dds::DomainParticipantFactory::get_instance();
			// An unset ROS_DOMAIN_ID gives domain 0, and so does a non-numeric one, since atoi
			// returns 0 for it.
			const char* domain = std::getenv("ROS_DOMAIN_ID");
			participant_ = factory->create_participant(domain ? std::atoi(domain) : 0,
				factory->get_default_participant_qos());
			// The type's name is dds_type, the name the topic on the next lines refers to;
			// registering it on this participant is what lets create_topic accept that name.
			dds::TypeSupport type(new BytesType(dds_type));
			type.register_type(participant_);
			auto* publisher = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
			auto* topic = participant_->create_topic(dds_topic, dds_type, dds::TOPIC_QOS_DEFAULT);
			dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
			qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
			qos.history().depth = 10;
			qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
			qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
			// Preallocated-with-realloc history memory lets a sample grow past the type's declared
			// size of 256 bytes instead of being cut to it.
			qos.endpoint().history_memory_policy = eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
			writer_ = publisher->create_datawriter(topic, qos);
		}
		~PlainBytesWriter()
		{
			participant_->delete_contained_entities();
			eprosima::fastdds::dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
		}
		PlainBytesWriter(const PlainBytesWriter&) = delete;
		PlainBytesWriter& operator=(const PlainBytesWriter&) = delete;

		// The vector is taken by value and passed by address: BytesType::serialize casts the
		// pointer back to a vector<uint8_t>, so nothing else may be passed here.
		bool write(std::vector<uint8_t> bytes) { return writer_->write(&bytes); }

		int matched() const
		{
			eprosima::fastdds::dds::PublicationMatchedStatus status;
			writer_->get_publication_matched_status(status);
			// Only the current count is returned; readers that matched earlier and have since gone
			// are not counted.
			return status.current_count;
		}

	private:
		class BytesType : public eprosima::fastdds::dds::TopicDataType
		{
		public:
			explicit BytesType(const std::string& name)
			{
				setName(name.c_str());
				// Declared size only; the real size of each sample comes from
				// getSerializedSizeProvider.
				m_typeSize = 256;
				m_isGetKeyDefined = false;
			}
			bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override
			{
				const auto& bytes = *static_cast<std::vector<uint8_t>*>(data);
				// A payload too small for the bytes is refused whole rather than cut short, so the
				// write fails.
				if (bytes.size() > payload->max_size)
					return false;
				if (!bytes.empty())
					std::memcpy(payload->data, bytes.data(), bytes.size());
				// An empty vector gives a zero-length payload; the memcpy above is skipped for it.
				payload->length = static_cast<uint32_t>(bytes.size());
				return true;
			}
			// The writer never reads samples back, so deserialization always fails.
			bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t*, void*) override { return false; }
			std::function<uint32_t()> getSerializedSizeProvider(void* data) override
			{
				const auto size = static_cast<uint32_t>(static_cast<std::vector<uint8_t>*>(data)->size());
				return [size] { return size; };
			}
			void* createData() override { return new std::vector<uint8_t>; }
			void deleteData(void* data) override { delete static_cast<std::vector<uint8_t>*>(data); }
			bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
		};

		eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
		eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
	};
}
