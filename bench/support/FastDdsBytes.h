#pragma once

// Pieces of a bare Fast-DDS endpoint that the benchmarks use as their reference: a type that
// carries a sample's CDR bytes as they are, the endpoint QoS our layer gives a default-QoS ROS
// topic, and a listener to wait for data with.

#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace benchSupport
{
	/// A sample's CDR bytes (encapsulation header included), kept as a byte vector.
	class FastDdsBytesType : public eprosima::fastdds::dds::TopicDataType
	{
	public:
		explicit FastDdsBytesType(const std::string& ddsTypeName)
		{
			setName(ddsTypeName.c_str());
			m_typeSize = 256;
			m_isGetKeyDefined = false;
		}
		bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override
		{
			auto* bytes = static_cast<std::vector<uint8_t>*>(data);
			if (bytes->size() > payload->max_size)
				return false;
			std::memcpy(payload->data, bytes->data(), bytes->size());
			payload->length = static_cast<uint32_t>(bytes->size());
			payload->encapsulation = CDR_LE;
			return true;
		}
		bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override
		{
			static_cast<std::vector<uint8_t>*>(data)->assign(payload->data, payload->data + payload->length);
			return true;
		}
		std::function<uint32_t()> getSerializedSizeProvider(void* data) override
		{
			auto size = static_cast<uint32_t>(static_cast<std::vector<uint8_t>*>(data)->size());
			return [size]() { return size; };
		}
		void* createData() override { return new std::vector<uint8_t>; }
		void deleteData(void* data) override { delete static_cast<std::vector<uint8_t>*>(data); }
		bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
	};

	/// What our layer maps a keep-last-10 reliable ROS topic to, for a reader or a writer.
	template <typename QosT>
	void rosDefaultEndpointQos(QosT& qos)
	{
		namespace dds = eprosima::fastdds::dds;
		qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
		qos.history().depth = 10;
		qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
		qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
		qos.endpoint().history_memory_policy = eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
		qos.data_sharing().off();
	}

	/// Tells a waiting thread that a reader has data.
	class DataAvailable : public eprosima::fastdds::dds::DataReaderListener
	{
	public:
		void on_data_available(eprosima::fastdds::dds::DataReader*) override
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_ready = true;
			}
			m_cv.notify_one();
		}
		/// Forgets earlier notices: the caller takes what is there next.
		void clear()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_ready = false;
		}
		/// True when data was noticed since the last clear or wait, before `until`.
		bool wait(std::chrono::steady_clock::time_point until)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			const bool noticed = m_cv.wait_until(lock, until, [this] { return m_ready; });
			m_ready = false;
			return noticed;
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_cv;
		bool m_ready = false;
	};
}
