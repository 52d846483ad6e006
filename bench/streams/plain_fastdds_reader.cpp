#include "plain_fastdds_reader.hpp"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace benchDelivery
{
	namespace dds = eprosima::fastdds::dds;
	namespace rtps = eprosima::fastrtps::rtps;

	namespace
	{
		constexpr const char* kImageDdsType = "sensor_msgs::msg::dds_::Image_";

		/// The payload's bytes as they came.
		class BytesType : public dds::TopicDataType
		{
		public:
			BytesType()
			{
				setName(kImageDdsType);
				m_typeSize = 256;
				m_isGetKeyDefined = false;
			}
			bool serialize(void*, rtps::SerializedPayload_t*) override { return false; }
			bool deserialize(rtps::SerializedPayload_t* payload, void* data) override
			{
				static_cast<std::vector<uint8_t>*>(data)->assign(payload->data, payload->data + payload->length);
				return true;
			}
			std::function<uint32_t()> getSerializedSizeProvider(void*) override
			{
				return [] { return 0u; };
			}
			void* createData() override { return new std::vector<uint8_t>; }
			void deleteData(void* data) override { delete static_cast<std::vector<uint8_t>*>(data); }
			bool getKey(void*, rtps::InstanceHandle_t*, bool) override { return false; }
		};

		struct Wake : public dds::DataReaderListener
		{
			std::mutex mutex;
			std::condition_variable cv;
			bool ready = false;
			void on_data_available(dds::DataReader*) override
			{
				{
					std::lock_guard<std::mutex> lock(mutex);
					ready = true;
				}
				cv.notify_one();
			}
			bool wait(std::chrono::steady_clock::time_point until)
			{
				std::unique_lock<std::mutex> lock(mutex);
				const bool woken = cv.wait_until(lock, until, [this] { return ready; });
				ready = false;
				return woken;
			}
		};

		dds::DataReaderQos readerQos(dds::Subscriber* subscriber)
		{
			dds::DataReaderQos qos = subscriber->get_default_datareader_qos();
			qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
			qos.history().depth = 10;
			qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
			qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
			qos.endpoint().history_memory_policy = rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
			qos.data_sharing().off();
			return qos;
		}
	}

	ReaderFigures figuresOf(const std::vector<long>& frameNumbers)
	{
		ReaderFigures figures;
		const std::set<long> distinct(frameNumbers.begin(), frameNumbers.end());
		figures.frames = static_cast<long>(frameNumbers.size());
		if (!distinct.empty())
			figures.missing = *distinct.rbegin() - *distinct.begin() + 1 - static_cast<long>(distinct.size());
		long newest = -1;
		for (const long frame : frameNumbers)
		{
			if (frame < newest)
				++figures.late;
			newest = std::max(newest, frame);
		}
		return figures;
	}

	int plainFastDdsReader(const std::string& rosTopic, long lastFrame, int timeoutSeconds, const std::string& resultFile)
	{
		auto* factory = dds::DomainParticipantFactory::get_instance();
		dds::DomainParticipantQos participantQos = factory->get_default_participant_qos();
		auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
		udp->sendBufferSize = udp->receiveBufferSize = 4u << 20;
		auto shm = std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>();
		shm->segment_size(32u << 20);
		participantQos.transport().use_builtin_transports = false;
		participantQos.transport().user_transports = {udp, shm};
		const char* domain = std::getenv("ROS_DOMAIN_ID");
		auto* participant = factory->create_participant(domain ? std::atoi(domain) : 0, participantQos);
		if (!participant)
			return 1;
		dds::TypeSupport type(new BytesType);
		type.register_type(participant);
		auto* subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
		auto* topic = participant->create_topic("rt" + rosTopic, kImageDdsType, dds::TOPIC_QOS_DEFAULT);
		Wake wake;
		auto* reader = subscriber->create_datareader(topic, readerQos(subscriber), &wake,
			dds::StatusMask::data_available());
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
		std::vector<long> frames;
		long empty = 0;
		std::vector<uint8_t> bytes;
		dds::SampleInfo info;
		while (std::chrono::steady_clock::now() < end && (frames.empty() || frames.back() < lastFrame))
		{
			wake.wait(std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
			while (reader->take_next_sample(&bytes, &info) == ReturnCode_t::RETCODE_OK)
			{
				if (!info.valid_data)
					continue;
				// header.stamp.sec follows the 4-byte encapsulation header.
				if (bytes.size() < 8)
				{
					++empty;
					continue;
				}
				int32_t sec = 0;
				std::memcpy(&sec, bytes.data() + 4, 4);
				frames.push_back(sec);
			}
		}
		const ReaderFigures figures = figuresOf(frames);
		if (FILE* out = std::fopen(resultFile.c_str(), "w"))
		{
			std::fprintf(out, "%ld %ld %ld %ld\n", figures.frames, figures.missing, figures.late, empty);
			std::fclose(out);
		}
		reader->set_listener(nullptr);
		participant->delete_contained_entities();
		factory->delete_participant(participant);
		return 0;
	}
}
