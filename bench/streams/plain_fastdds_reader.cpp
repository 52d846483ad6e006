/*
 * Receives ROS 2 image samples as raw bytes through plain Fast-DDS and sums up how they arrived.
 * plainFastDdsReader builds its own participant, subscribes, and collects each sample's frame
 * number until the last frame or the timeout. It then hands the numbers to figuresOf and writes
 * the four figures to the result file before tearing everything down.
 */
#include "plain_fastdds_reader.hpp"

#include "FastDdsBytes.h"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace benchDelivery
{
	namespace dds = eprosima::fastdds::dds;
	namespace rtps = eprosima::fastrtps::rtps;

	namespace
	{
		// The DDS type name ROS 2 gives sensor_msgs/Image; it must match the publisher's for the
		// reader to be matched.
		constexpr const char* kImageDdsType = "sensor_msgs::msg::dds_::Image_";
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
		// Fails before any result file is written.
		if (!participant)
			return 1;
		dds::TypeSupport type(new benchSupport::FastDdsBytesType(kImageDdsType));
		type.register_type(participant);
		auto* subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
		// ROS 2 puts "rt" before topic names on the DDS side.
		auto* topic = participant->create_topic("rt" + rosTopic, kImageDdsType, dds::TOPIC_QOS_DEFAULT);
		benchSupport::DataAvailable wake;
		dds::DataReaderQos readerQos = subscriber->get_default_datareader_qos();
		benchSupport::rosDefaultEndpointQos(readerQos);
		auto* reader = subscriber->create_datareader(topic, readerQos, &wake,
			dds::StatusMask::data_available());
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
		std::vector<long> frames;
		long empty = 0;
		std::vector<uint8_t> bytes;
		dds::SampleInfo info;
		// Stops on the most recent arrival reaching lastFrame, not the highest seen so far.
		while (std::chrono::steady_clock::now() < end && (frames.empty() || frames.back() < lastFrame))
		{
			// Wakes at least every 100 ms so the deadline is checked even without data.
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
				// memcpy avoids an unaligned int32 read from the byte buffer.
				std::memcpy(&sec, bytes.data() + 4, 4);
				frames.push_back(sec);
			}
		}
		const ReaderFigures figures = figuresOf(frames);
		if (FILE* out = std::fopen(resultFile.c_str(), "w"))
		{
			// The empty count comes from this loop; figuresOf leaves its own at zero.
			std::fprintf(out, "%ld %ld %ld %ld\n", figures.frames, figures.missing, figures.late, empty);
			std::fclose(out);
		}
		// The reader no longer calls the local listener while its entities are deleted.
		reader->set_listener(nullptr);
		participant->delete_contained_entities();
		factory->delete_participant(participant);
		return 0;
	}
}
