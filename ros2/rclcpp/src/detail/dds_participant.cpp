/*
 * Creates and owns one Fast-DDS participant per domain, maps ROS QoS profiles onto DDS endpoint
 * QoS and back, and keeps graph_ current. create builds the participant QoS (enclave user data,
 * larger socket buffers, explicit UDP and shared-memory transports), then the publisher, the
 * subscriber and the ros_discovery_info writer and reader, and finally announces the empty node
 * list. Node changes under nodes_mutex_ are republished at once, and incoming ros_discovery_info
 * samples and Fast-DDS discovery callbacks feed graph_. Topics are reference-counted under
 * topics_mutex_, and the type registration goes with the last reference. A kernel cap on socket
 * buffers is kept in process-wide state that note_message_size reports once.
 */
#include "detail/dds_participant.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include "detail/discovery_info.hpp"
#include "detail/type_adapter.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/logging.h"

namespace rclcpp::detail
{
	namespace dds = eprosima::fastdds::dds;
	namespace rtps = eprosima::fastrtps::rtps;

	// Packs the 12-byte GUID prefix and then the 4-byte entity id into the first 16 bytes; the Gid
	// is value-initialized, so any bytes past 16 stay zero.
	Gid to_gid(const rtps::GUID_t& guid)
	{
		Gid gid{};
		std::memcpy(gid.data(), guid.guidPrefix.value, 12);
		std::memcpy(gid.data() + 12, guid.entityId.value, 4);
		return gid;
	}

	// Only two kinds are told apart: anything but RELIABLE reads as best effort, and anything but
	// VOLATILE reads as transient local.
	EndpointQos endpoint_qos(dds::ReliabilityQosPolicyKind reliability, dds::DurabilityQosPolicyKind durability)
	{
		EndpointQos qos;
		qos.reliability = reliability == dds::RELIABLE_RELIABILITY_QOS ? RMW_QOS_POLICY_RELIABILITY_RELIABLE
																		: RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
		qos.durability = durability == dds::VOLATILE_DURABILITY_QOS ? RMW_QOS_POLICY_DURABILITY_VOLATILE
																	 : RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
		return qos;
	}

	rmw_gid_t to_rmw_gid(const rtps::GUID_t& guid)
	{
		rmw_gid_t out{};
		out.implementation_identifier = "rmw_fastrtps_cpp";
		Gid gid = to_gid(guid);
		// Copies all gid.size() bytes, so rmw_gid_t's data array must be at least that long.
		std::memcpy(out.data, gid.data(), gid.size());
		return out;
	}

	namespace
	{
		// A zero duration means the profile leaves the policy at whatever the DDS QoS already
		// holds.
		bool unspecified(const rmw_time_t& t)
		{
			return t.sec == 0 && t.nsec == 0;
		}

		eprosima::fastrtps::Duration_t to_dds(const rmw_time_t& t)
		{
			// 9223372036 is the seconds part of the largest signed 64-bit nanosecond count, so
			// durations at or beyond it become DDS infinite. Shorter ones are clamped to int32
			// seconds: sec 3000000000 becomes 2147483647, and nsec is passed through unchanged.
			if (t.sec >= 9223372036ULL)
				return eprosima::fastrtps::c_TimeInfinite;
			return eprosima::fastrtps::Duration_t(static_cast<int32_t>(t.sec > 0x7fffffff ? 0x7fffffff : t.sec),
				static_cast<uint32_t>(t.nsec));
		}

		rmw_time_t from_dds(const eprosima::fastrtps::Duration_t& d)
		{
			// Only the exact DDS infinite maps back to RMW_DURATION_INFINITE; anything else is
			// copied field by field.
			if (d == eprosima::fastrtps::c_TimeInfinite)
				return RMW_DURATION_INFINITE;
			return rmw_time_t{static_cast<uint64_t>(d.seconds), static_cast<uint64_t>(d.nanosec)};
		}

		// Everything both endpoint kinds share.
		template <typename QosT>
		void apply_common(const rmw_qos_profile_t& qos, QosT& out)
		{
			// SYSTEM_DEFAULT and unknown kinds leave the history untouched, and a system-default
			// depth keeps the depth already in out.
			switch (qos.history)
			{
			case RMW_QOS_POLICY_HISTORY_KEEP_LAST:
				out.history().kind = dds::KEEP_LAST_HISTORY_QOS;
				if (qos.depth != RMW_QOS_POLICY_DEPTH_SYSTEM_DEFAULT)
					out.history().depth = static_cast<int32_t>(qos.depth);
				break;
			case RMW_QOS_POLICY_HISTORY_KEEP_ALL:
				out.history().kind = dds::KEEP_ALL_HISTORY_QOS;
				break;
			default:
				break;
			}
			// Key-less topics have one instance: its sample limit must hold the whole history.
			if (out.history().kind == dds::KEEP_LAST_HISTORY_QOS)
			{
				// Example: depth 100 with max_samples_per_instance 50 raises it to 100. A
				// max_samples of 0 or less is left alone, because it means no limit.
				auto depth = out.history().depth;
				auto& limits = out.resource_limits();
				if (limits.max_samples_per_instance < depth)
					limits.max_samples_per_instance = depth;
				if (limits.max_samples > 0 && limits.max_samples < depth)
					limits.max_samples = depth;
			}
			// As in every switch here, only an explicit ROS value overwrites; system default and
			// unknown values keep what the profile set.
			switch (qos.reliability)
			{
			case RMW_QOS_POLICY_RELIABILITY_RELIABLE: out.reliability().kind = dds::RELIABLE_RELIABILITY_QOS; break;
			case RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT:
				out.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
				break;
			default: break;
			}
			switch (qos.durability)
			{
			case RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL:
				out.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
				break;
			case RMW_QOS_POLICY_DURABILITY_VOLATILE: out.durability().kind = dds::VOLATILE_DURABILITY_QOS; break;
			default: break;
			}
			if (!unspecified(qos.deadline))
				out.deadline().period = to_dds(qos.deadline);
			switch (qos.liveliness)
			{
			case RMW_QOS_POLICY_LIVELINESS_AUTOMATIC: out.liveliness().kind = dds::AUTOMATIC_LIVELINESS_QOS; break;
			case RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC:
				out.liveliness().kind = dds::MANUAL_BY_TOPIC_LIVELINESS_QOS;
				break;
			default: break;
			}
			if (!unspecified(qos.liveliness_lease_duration))
				out.liveliness().lease_duration = to_dds(qos.liveliness_lease_duration);
			// Both settings are forced on every endpoint, whatever the loaded profile chose.
			out.endpoint().history_memory_policy = rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
			out.data_sharing().off();
		}

		template <typename QosT>
		rmw_qos_profile_t read_common(const QosT& qos)
		{
			// Starting from rmw_qos_profile_unknown means fields not read here, such as a reader's
			// lifespan, keep that profile's values. Every mapping below is two-way, so for example
			// any kind other than KEEP_LAST reads as KEEP_ALL.
			rmw_qos_profile_t out = rmw_qos_profile_unknown;
			out.history = qos.history().kind == dds::KEEP_LAST_HISTORY_QOS ? RMW_QOS_POLICY_HISTORY_KEEP_LAST
																		   : RMW_QOS_POLICY_HISTORY_KEEP_ALL;
			out.depth = static_cast<size_t>(qos.history().depth);
			out.reliability = qos.reliability().kind == dds::RELIABLE_RELIABILITY_QOS
				? RMW_QOS_POLICY_RELIABILITY_RELIABLE
				: RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
			out.durability = qos.durability().kind == dds::TRANSIENT_LOCAL_DURABILITY_QOS
				? RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL
				: RMW_QOS_POLICY_DURABILITY_VOLATILE;
			out.deadline = from_dds(qos.deadline().period);
			out.liveliness = qos.liveliness().kind == dds::MANUAL_BY_TOPIC_LIVELINESS_QOS
				? RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC
				: RMW_QOS_POLICY_LIVELINESS_AUTOMATIC;
			out.liveliness_lease_duration = from_dds(qos.liveliness().lease_duration);
			return out;
		}

		// Only the exact string "SYNCHRONOUS" selects synchronous; unset or any other value gives
		// asynchronous.
		dds::PublishModeQosPolicyKind publish_mode()
		{
			// Humble's rmw_fastrtps publishes asynchronously unless told otherwise.
			const char* mode = std::getenv("RMW_FASTRTPS_PUBLICATION_MODE");
			if (mode && std::strcmp(mode, "SYNCHRONOUS") == 0)
				return dds::SYNCHRONOUS_PUBLISH_MODE;
			return dds::ASYNCHRONOUS_PUBLISH_MODE;
		}

		// Only the exact value "1" counts; "true" or "0" mean not localhost-only.
		bool localhost_only()
		{
			const char* value = std::getenv("ROS_LOCALHOST_ONLY");
			return value && std::strcmp(value, "1") == 0;
		}

		/// What the kernel grants a UDP socket that asks for `bytes` of buffer (`option`
		/// SO_RCVBUF or SO_SNDBUF): at most net.core.rmem_max / wmem_max. 0 when unknown.
		uint32_t granted_socket_buffer(int option, uint32_t bytes)
		{
			// The probe socket exists only to measure and is closed before returning; failing to
			// open, set or read reports 0.
			int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
			if (fd < 0)
				return 0;
			int requested = static_cast<int>(bytes);
			int granted = 0;
			socklen_t length = sizeof granted;
			bool ok = ::setsockopt(fd, SOL_SOCKET, option, &requested, sizeof requested) == 0 &&
				::getsockopt(fd, SOL_SOCKET, option, &granted, &length) == 0;
			::close(fd);
			// Linux reports twice the size asked for (bookkeeping overhead included).
			return ok && granted > 0 ? static_cast<uint32_t>(granted) / 2 : 0;
		}

		/// Where the kernel granted less than a participant asked for: the smallest buffer
		/// granted and what was asked. One record per process: the limits are the kernel's.
		std::mutex capped_socket_buffer_mutex;
		// Both values are read and written under capped_socket_buffer_mutex; socket_buffer_capped
		// says whether they hold a record at all.
		uint32_t capped_socket_buffer_granted = 0;
		uint32_t capped_socket_buffer_requested = 0;
		std::atomic_bool socket_buffer_capped{false};
		// Set by the first warning so that it is logged once per process.
		std::atomic_bool socket_buffer_cap_reported{false};
	}

	// Fills in only the sizes the profile left at 0; if both were set, nothing is probed or
	// recorded. Example: asking 4 MiB where rmem_max is 212992 gets 425984 back, halved to 212992,
	// which is below 4194304 and so is recorded.
	void request_large_socket_buffers(dds::DomainParticipantQos& qos, uint32_t bytes)
	{
		auto& transport = qos.transport();
		// A profile with its own transports keeps its sizes untouched.
		if (!transport.use_builtin_transports)
			return;
		// Fast-DDS sizes its UDP sockets from these; left at 0 they stay at the kernel's default
		// (208 KiB), less than a quarter of a VGA camera frame.
		bool asked = false;
		for (uint32_t* size : {&transport.send_socket_buffer_size, &transport.listen_socket_buffer_size})
			if (*size == 0)
			{
				*size = bytes;
				asked = true;
			}
		if (!asked)
			return;
		// Probes returning 0 cannot lower the grant, so when both fail no cap is recorded.
		uint32_t granted = bytes;
		for (int option : {SO_RCVBUF, SO_SNDBUF})
		{
			uint32_t got = granted_socket_buffer(option, bytes);
			if (got > 0 && got < granted)
				granted = got;
		}
		if (granted >= bytes)
			return;
		std::lock_guard<std::mutex> lock(capped_socket_buffer_mutex);
		// Several participants may be capped; the smallest grant wins, stored together with the
		// request that produced it.
		if (!socket_buffer_capped.load() || granted < capped_socket_buffer_granted)
		{
			capped_socket_buffer_granted = granted;
			capped_socket_buffer_requested = bytes;
		}
		socket_buffer_capped.store(true);
	}

	// Relaxed loads keep the common path cheap; the record itself is read under the mutex.
	void note_message_size(size_t bytes)
	{
		if (!socket_buffer_capped.load(std::memory_order_relaxed) ||
			socket_buffer_cap_reported.load(std::memory_order_relaxed))
			return;
		uint32_t granted = 0;
		uint32_t requested = 0;
		{
			std::lock_guard<std::mutex> lock(capped_socket_buffer_mutex);
			granted = capped_socket_buffer_granted;
			requested = capped_socket_buffer_requested;
		}
		// Messages below the grant return without spending the single report. exchange lets
		// exactly one racing caller log. Example: with 212992 granted, a 6220800-byte frame logs,
		// and later messages never reach here.
		if (bytes < granted || socket_buffer_cap_reported.exchange(true))
			return;
		rcutils_log("rclcpp", RCUTILS_LOG_SEVERITY_WARN,
			"A message of %zu bytes is larger than the UDP socket buffers, which the kernel limits to %u bytes "
			"(%u asked for): large messages lose fragments, reliable ones arrive late and best-effort ones are "
			"lost. Raise the limits with: sudo sysctl -w net.core.rmem_max=%u net.core.wmem_max=%u",
			bytes, granted, requested, requested, requested);
	}

	// The variable is read again here because "AUTO" keeps whatever publish mode the profile set;
	// any other value, or none, goes through publish_mode().
	void apply_qos(const rmw_qos_profile_t& qos, dds::DataWriterQos& out)
	{
		apply_common(qos, out);
		// Lifespan exists only on writers and is set only when nonzero.
		if (!unspecified(qos.lifespan))
			out.lifespan().duration = to_dds(qos.lifespan);
		const char* mode = std::getenv("RMW_FASTRTPS_PUBLICATION_MODE");
		if (!mode || std::strcmp(mode, "AUTO") != 0)
			out.publish_mode().kind = publish_mode();
	}

	void apply_qos(const rmw_qos_profile_t& qos, dds::DataReaderQos& out)
	{
		apply_common(qos, out);
	}

	// Only writers carry lifespan; reader profiles keep rmw_qos_profile_unknown's value.
	rmw_qos_profile_t qos_from_dds(const dds::DataWriterQos& qos)
	{
		rmw_qos_profile_t out = read_common(qos);
		out.lifespan = from_dds(qos.lifespan().duration);
		return out;
	}

	rmw_qos_profile_t qos_from_dds(const dds::DataReaderQos& qos)
	{
		return read_common(qos);
	}

	// Holds its owner by reference, so the destructor detaches it before the owner goes away.
	class DdsParticipant::DiscoveryInfoListener : public dds::DataReaderListener
	{
	public:
		explicit DiscoveryInfoListener(DdsParticipant& owner) : owner_(owner) {}
		// The reader comes from the call: samples may arrive before create_datareader returns.
		void on_data_available(dds::DataReader* reader) override { owner_.take_discovery_info(reader); }

	private:
		DdsParticipant& owner_;
	};

	std::shared_ptr<DdsParticipant> DdsParticipant::create(uint32_t domain_id)
	{
		// The constructor is private, so make_shared cannot reach it and new is used directly.
		std::shared_ptr<DdsParticipant> self(new DdsParticipant);
		self->domain_id_ = domain_id;
		self->factory_ = dds::DomainParticipantFactory::get_shared_instance();
		// Reads FASTRTPS_DEFAULT_PROFILES_FILE; its default participant profile becomes our base QoS.
		self->factory_->load_profiles();
		dds::DomainParticipantQos qos = self->factory_->get_default_participant_qos();
		// The user data is the text without its terminating NUL, hence sizeof minus 1.
		const char enclave[] = "enclave=/;";
		qos.user_data().data_vec(std::vector<eprosima::fastrtps::rtps::octet>(enclave, enclave + sizeof(enclave) - 1));
		// Uses the default large_socket_buffer_size and may record a kernel cap for
		// note_message_size.
		request_large_socket_buffers(qos);
		if (qos.transport().use_builtin_transports)
		{
			// A profile that chose its own transports is left alone. Otherwise the built-in ones,
			// spelt out so that the shared-memory segment can hold a few camera frames: Fast-DDS
			// would make it only twice the socket buffer, less than two 1080p frames in flight.
			// With ROS_LOCALHOST_ONLY only loopback UDP, as rmw_fastrtps does.
			auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
			// These hold the sizes just filled in, or the profile's own nonzero ones.
			udp->sendBufferSize = qos.transport().send_socket_buffer_size;
			udp->receiveBufferSize = qos.transport().listen_socket_buffer_size;
			// With built-ins off, Fast-DDS uses only user_transports, so UDP and shared memory
			// must both be added explicitly.
			qos.transport().use_builtin_transports = false;
			if (localhost_only())
				udp->interfaceWhiteList.emplace_back("127.0.0.1");
			qos.transport().user_transports.push_back(udp);
			// Localhost-only runs get no shared-memory transport; otherwise its largest message
			// matches UDP's.
			if (!localhost_only())
			{
				auto shm = std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>();
				shm->segment_size(shared_memory_segment_size);
				shm->max_message_size(udp->max_message_size());
				qos.transport().user_transports.push_back(shm);
			}
		}
		// The participant keeps a pointer to self as its listener, which the destructor clears
		// first.
		self->participant_ =
			self->factory_->create_participant(domain_id, qos, self.get(), dds::StatusMask::none());
		if (!self->participant_)
			throw exceptions::RCLError(RMW_RET_ERROR, "failed to create the DDS participant for domain " +
				std::to_string(domain_id));
		// Must be set before the first announcement and before take_discovery_info compares
		// incoming gids against it.
		self->gid_ = to_gid(self->participant_->guid());
		self->publisher_ = self->participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
		self->subscriber_ = self->participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
		if (!self->publisher_ || !self->subscriber_)
			throw exceptions::RCLError(RMW_RET_ERROR, "failed to create the DDS publisher and subscriber");

		// ros_discovery_info: reliable, transient local, keep last 1, no "rt/" prefix.
		rmw_qos_profile_t info_qos = rmw_qos_profile_default;
		// Starting from the default profile, depth 1 with transient local leaves only the latest
		// node list for late-joining readers.
		info_qos.depth = 1;
		info_qos.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
		// Counts one reference, dropped again by the destructor.
		self->discovery_topic_ = self->acquire_topic("ros_discovery_info", participant_entities_info_type_support());
		if (!self->discovery_topic_)
			throw exceptions::RCLError(RMW_RET_ERROR, "failed to create the ros_discovery_info topic");
		dds::DataWriterQos writer_qos = self->publisher_->get_default_datawriter_qos();
		apply_qos(info_qos, writer_qos);
		self->discovery_writer_ = self->publisher_->create_datawriter(self->discovery_topic_, writer_qos);
		// The listener must exist before the reader is made with it.
		self->discovery_listener_ = std::make_unique<DiscoveryInfoListener>(*self);
		dds::DataReaderQos reader_qos = self->subscriber_->get_default_datareader_qos();
		apply_qos(info_qos, reader_qos);
		self->discovery_reader_ = self->subscriber_->create_datareader(self->discovery_topic_, reader_qos,
			self->discovery_listener_.get(), dds::StatusMask::data_available());
		// On any throw here, self's destructor runs and frees only the entities already created,
		// since it checks each pointer.
		if (!self->discovery_writer_ || !self->discovery_reader_)
			throw exceptions::RCLError(RMW_RET_ERROR, "failed to create the ros_discovery_info endpoints");
		{
			// publish_entities_locked requires nodes_mutex_ to be held by its caller.
			std::lock_guard<std::mutex> lock(self->nodes_mutex_);
			self->publish_entities_locked();
		}
		return self;
	}

	// Listeners are detached before anything is deleted so no callback reaches a half-destroyed
	// object. The discovery reader, writer and topic go first, then whatever endpoints and topics
	// remain, and the participant last.
	DdsParticipant::~DdsParticipant()
	{
		if (!participant_)
			return;
		participant_->set_listener(nullptr);
		if (discovery_reader_)
		{
			discovery_reader_->set_listener(nullptr);
			subscriber_->delete_datareader(discovery_reader_);
		}
		if (discovery_writer_)
			publisher_->delete_datawriter(discovery_writer_);
		if (discovery_topic_)
			release_topic(discovery_topic_);
		participant_->delete_contained_entities();
		factory_->delete_participant(participant_);
	}

	// A name already bound to another type returns null without touching its count.
	dds::Topic* DdsParticipant::acquire_topic(const std::string& dds_topic_name,
		const rosidl_runtime_cpp::MessageTypeSupport& type_support)
	{
		std::lock_guard<std::recursive_mutex> lock(topics_mutex_);
		auto it = topics_.find(dds_topic_name);
		if (it != topics_.end() && it->second.topic->get_type_name() != type_support.dds_name)
			return nullptr;
		// A registration can outlive the type support it was made with: the writer of a dropped
		// publisher keeps its topic until its readers have its last messages, while the message
		// library may have been unloaded and loaded again. What uses the type from now on goes
		// through the support it was asked for with.
		if (auto* adapter = dynamic_cast<MessageTypeAdapter*>(participant_->find_type(type_support.dds_name).get()))
			adapter->rebind(type_support);
		// An existing topic only gains a reference; its type was rebound just above.
		if (it != topics_.end())
		{
			++it->second.references;
			return it->second.topic;
		}
		// Registers only when the type is absent; a failed registration returns null and records
		// nothing.
		if (!participant_->find_type(type_support.dds_name).get())
		{
			dds::TypeSupport type(new MessageTypeAdapter(type_support));
			if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK)
				return nullptr;
		}
		dds::Topic* topic = participant_->create_topic(dds_topic_name, type_support.dds_name, dds::TOPIC_QOS_DEFAULT);
		if (!topic)
			return nullptr;
		// Every successful acquire must be paired with one release_topic.
		topics_.emplace(dds_topic_name, TopicEntry{topic, 1});
		return topic;
	}

	// Expired entries are pruned on every call. gates_ holds only weak references, so a gate lives
	// as long as its holders, and a name whose gate died gets a fresh one.
	std::shared_ptr<TopicGate> DdsParticipant::topic_gate(const std::string& dds_topic_name)
	{
		std::lock_guard<std::mutex> lock(gates_mutex_);
		for (auto it = gates_.begin(); it != gates_.end();)
			it = it->second.expired() ? gates_.erase(it) : std::next(it);
		auto& slot = gates_[dds_topic_name];
		auto gate = slot.lock();
		if (!gate)
		{
			gate = std::make_shared<TopicGate>();
			slot = gate;
		}
		return gate;
	}

	// Ignores a topic not in the map, or one whose name now maps to another Topic object.
	void DdsParticipant::release_topic(dds::Topic* topic)
	{
		std::lock_guard<std::recursive_mutex> lock(topics_mutex_);
		auto it = topics_.find(topic->get_name());
		if (it == topics_.end() || it->second.topic != topic)
			return;
		if (--it->second.references == 0)
		{
			// Copied before delete_topic, after which topic must not be touched.
			std::string type_name = topic->get_type_name();
			participant_->delete_topic(topic);
			topics_.erase(it);
			// The adapter refers to a type support that lives in a message library; once no topic
			// uses the type the library may be unloaded, so the registration must go too. Fast-DDS
			// refuses while another topic still has the type.
			participant_->unregister_type(type_name);
		}
	}

	// Ids start at 1 and only increase, so a removed node's id is never reused.
	uint64_t DdsParticipant::add_node(const std::string& node_name, const std::string& node_namespace)
	{
		std::lock_guard<std::mutex> lock(nodes_mutex_);
		uint64_t id = next_node_id_++;
		nodes_[id] = NodeEntities{node_namespace, node_name, {}, {}};
		publish_entities_locked();
		return id;
	}

	void DdsParticipant::remove_node(uint64_t node_id)
	{
		std::lock_guard<std::mutex> lock(nodes_mutex_);
		nodes_.erase(node_id);
		publish_entities_locked();
	}

	// Unknown node ids are ignored without publishing; a gid added twice is stored twice.
	void DdsParticipant::add_node_endpoint(uint64_t node_id, const Gid& gid, bool is_writer)
	{
		std::lock_guard<std::mutex> lock(nodes_mutex_);
		auto it = nodes_.find(node_id);
		if (it == nodes_.end())
			return;
		(is_writer ? it->second.writer_gids : it->second.reader_gids).push_back(gid);
		publish_entities_locked();
	}

	// Removes every copy of the gid from both lists and publishes even when nothing matched.
	void DdsParticipant::remove_node_endpoint(uint64_t node_id, const Gid& gid)
	{
		std::lock_guard<std::mutex> lock(nodes_mutex_);
		auto it = nodes_.find(node_id);
		if (it == nodes_.end())
			return;
		for (auto* list : {&it->second.reader_gids, &it->second.writer_gids})
			for (auto g = list->begin(); g != list->end();)
				g = *g == gid ? list->erase(g) : std::next(g);
		publish_entities_locked();
	}

	// The local cache is updated even without a writer, so this process's own graph never waits on
	// DDS.
	void DdsParticipant::publish_entities_locked()
	{
		ParticipantEntities info;
		info.gid = gid_;
		for (const auto& [id, node] : nodes_)
			info.nodes.push_back(node);
		graph_.set_participant_entities(info);
		if (!discovery_writer_)
			return;
		// sample points at a local message, so write must serialize it before returning.
		ParticipantEntitiesInfo message = to_message(info);
		DdsSample sample;
		sample.message = &message;
		if (!discovery_writer_->write(&sample))
			rcutils_log("rclcpp", RCUTILS_LOG_SEVERITY_WARN, "Failed to publish ros_discovery_info");
	}

	// Drains every pending sample until take_next_sample stops returning OK.
	void DdsParticipant::take_discovery_info(dds::DataReader* reader)
	{
		for (;;)
		{
			ParticipantEntitiesInfo message;
			DdsSample sample;
			sample.message_out = &message;
			dds::SampleInfo sample_info;
			if (reader->take_next_sample(&sample, &sample_info) != ReturnCode_t::RETCODE_OK)
				return;
			// Our own announcements come back too; the cache already has them.
			if (!sample_info.valid_data || sample.failed || message.gid.data == gid_)
				continue;
			graph_.set_participant_entities(from_message(message));
		}
	}

	void DdsParticipant::add_local_endpoint(const Gid& gid, const std::string& topic, const std::string& type,
		bool is_writer, const EndpointQos& qos)
	{
		graph_.add_endpoint(gid, topic, type, is_writer, qos);
	}

	void DdsParticipant::remove_local_endpoint(const Gid& gid)
	{
		graph_.remove_endpoint(gid);
	}

	// Only removal and drop matter here; other participant statuses are ignored.
	void DdsParticipant::on_participant_discovery(dds::DomainParticipant*, rtps::ParticipantDiscoveryInfo&& info)
	{
		if (info.status == rtps::ParticipantDiscoveryInfo::REMOVED_PARTICIPANT ||
			info.status == rtps::ParticipantDiscoveryInfo::DROPPED_PARTICIPANT)
			graph_.remove_participant(to_gid(info.info.m_guid));
	}

	// Every status except REMOVED_READER goes to add_endpoint with the reader's topic, type and
	// QoS.
	void DdsParticipant::on_subscriber_discovery(dds::DomainParticipant*, rtps::ReaderDiscoveryInfo&& info)
	{
		Gid gid = to_gid(info.info.guid());
		if (info.status == rtps::ReaderDiscoveryInfo::REMOVED_READER)
			graph_.remove_endpoint(gid);
		else
			graph_.add_endpoint(gid, info.info.topicName().to_string(), info.info.typeName().to_string(), false,
				endpoint_qos(info.info.m_qos.m_reliability.kind, info.info.m_qos.m_durability.kind));
	}

	// Same as readers, with is_writer set.
	void DdsParticipant::on_publisher_discovery(dds::DomainParticipant*, rtps::WriterDiscoveryInfo&& info)
	{
		Gid gid = to_gid(info.info.guid());
		if (info.status == rtps::WriterDiscoveryInfo::REMOVED_WRITER)
			graph_.remove_endpoint(gid);
		else
			graph_.add_endpoint(gid, info.info.topicName().to_string(), info.info.typeName().to_string(), true,
				endpoint_qos(info.info.m_qos.m_reliability.kind, info.info.m_qos.m_durability.kind));
	}
}
