#pragma once

// One DDS DomainParticipant per context, with its DDS publisher and subscriber, the topics
// and types registered on it, the graph cache fed by discovery, and the announcement of
// this process's nodes on ros_discovery_info.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include "detail/graph_cache.hpp"
#include "detail/topic_gate.hpp"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"
#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp::detail
{
	Gid to_gid(const eprosima::fastrtps::rtps::GUID_t& guid);
	/// A DDS endpoint's reliability and durability as rmw names them.
	EndpointQos endpoint_qos(eprosima::fastdds::dds::ReliabilityQosPolicyKind reliability,
		eprosima::fastdds::dds::DurabilityQosPolicyKind durability);
	rmw_gid_t to_rmw_gid(const eprosima::fastrtps::rtps::GUID_t& guid);

	/// rmw_fastrtps's mapping of a ROS QoS profile onto DDS endpoint QoS.
	void apply_qos(const rmw_qos_profile_t& qos, eprosima::fastdds::dds::DataWriterQos& out);
	void apply_qos(const rmw_qos_profile_t& qos, eprosima::fastdds::dds::DataReaderQos& out);
	rmw_qos_profile_t qos_from_dds(const eprosima::fastdds::dds::DataWriterQos& qos);
	rmw_qos_profile_t qos_from_dds(const eprosima::fastdds::dds::DataReaderQos& qos);

	/// Socket buffer size the participant asks for when its profile leaves Fast-DDS's built-in
	/// transports at the kernel's default: a 1920x1080 rgb8 frame is 6 MB in 64 KB fragments.
	constexpr uint32_t large_socket_buffer_size = 4 * 1024 * 1024;
	/// Shared-memory segment of a participant on the built-in transports (Fast-DDS's default is
	/// 512 KiB): what it sends waits there until every local reader has taken it in.
	constexpr uint32_t shared_memory_segment_size = 32 * 1024 * 1024;
	/// Asks for `bytes` of socket buffer (send and receive) where `qos` uses the built-in
	/// transports without sizes of its own, and remembers when the kernel grants less.
	void request_large_socket_buffers(eprosima::fastdds::dds::DomainParticipantQos& qos,
		uint32_t bytes = large_socket_buffer_size);
	/// Called with the size of each message sent or received: the first one at least as large
	/// as a socket buffer the kernel capped logs, once per process, the sysctl that lifts the cap.
	void note_message_size(size_t bytes);

	class DdsParticipant : public eprosima::fastdds::dds::DomainParticipantListener
	{
	public:
		/// Throws rclcpp::exceptions::RCLError when the participant cannot be created.
		static std::shared_ptr<DdsParticipant> create(uint32_t domain_id);
		~DdsParticipant() override;
		DdsParticipant(const DdsParticipant&) = delete;
		DdsParticipant& operator=(const DdsParticipant&) = delete;

		eprosima::fastdds::dds::DomainParticipant* participant() { return participant_; }
		eprosima::fastdds::dds::Publisher* publisher() { return publisher_; }
		eprosima::fastdds::dds::Subscriber* subscriber() { return subscriber_; }
		uint32_t domain_id() const { return domain_id_; }
		const Gid& gid() const { return gid_; }

		/// The topic of that name, created on first use and shared by reference count.
		/// Null when the name is taken by another type.
		eprosima::fastdds::dds::Topic* acquire_topic(const std::string& dds_topic_name,
			const rosidl_runtime_cpp::MessageTypeSupport& type_support);
		void release_topic(eprosima::fastdds::dds::Topic* topic);
		/// The gate of the DDS topic of that name, shared by the readers and writers that hold it.
		std::shared_ptr<TopicGate> topic_gate(const std::string& dds_topic_name);

		/// Runs f with topics and types held still. A reader or writer is made together with its
		/// topic, and deleted together with releasing it, through this: releasing a topic's last
		/// reference unregisters its type, which fails a writer or reader being made for another
		/// topic of that type in between, and Fast-DDS walks the lists of readers and writers
		/// there without a lock of its own against other threads.
		template <class F>
		auto with_endpoints_locked(F&& f)
		{
			std::lock_guard<std::recursive_mutex> lock(topics_mutex_);
			return f();
		}

		/// Node bookkeeping for ros_discovery_info; every change is published at once.
		uint64_t add_node(const std::string& node_name, const std::string& node_namespace);
		void remove_node(uint64_t node_id);
		void add_node_endpoint(uint64_t node_id, const Gid& gid, bool is_writer);
		void remove_node_endpoint(uint64_t node_id, const Gid& gid);

		/// Our own endpoints enter the graph at once, without waiting for discovery.
		void add_local_endpoint(const Gid& gid, const std::string& topic, const std::string& type, bool is_writer,
			const EndpointQos& qos);
		void remove_local_endpoint(const Gid& gid);

		GraphCache& graph() { return graph_; }

		// DomainParticipantListener
		void on_participant_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
			eprosima::fastrtps::rtps::ParticipantDiscoveryInfo&& info) override;
		void on_subscriber_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
			eprosima::fastrtps::rtps::ReaderDiscoveryInfo&& info) override;
		void on_publisher_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
			eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override;

	private:
		class DiscoveryInfoListener;

		DdsParticipant() = default;
		void publish_entities_locked();
		void take_discovery_info(eprosima::fastdds::dds::DataReader* reader);

		std::shared_ptr<eprosima::fastdds::dds::DomainParticipantFactory> factory_;
		eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
		eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
		eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
		uint32_t domain_id_ = 0;
		Gid gid_{};

		std::recursive_mutex topics_mutex_;
		struct TopicEntry
		{
			eprosima::fastdds::dds::Topic* topic;
			size_t references;
		};
		std::map<std::string, TopicEntry> topics_;

		std::mutex gates_mutex_;
		std::map<std::string, std::weak_ptr<TopicGate>> gates_;

		std::mutex nodes_mutex_;
		uint64_t next_node_id_ = 1;
		std::map<uint64_t, NodeEntities> nodes_;
		eprosima::fastdds::dds::Topic* discovery_topic_ = nullptr;
		eprosima::fastdds::dds::DataWriter* discovery_writer_ = nullptr;
		eprosima::fastdds::dds::DataReader* discovery_reader_ = nullptr;
		std::unique_ptr<DiscoveryInfoListener> discovery_listener_;

		GraphCache graph_;
	};
}
