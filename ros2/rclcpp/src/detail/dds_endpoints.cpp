#include "detail/dds_endpoints.hpp"

#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/rtps/common/InstanceHandle.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "detail/type_adapter.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rcutils/logging.h"
#include "rclcpp/waitable.hpp"

namespace rclcpp::detail
{
	namespace dds = eprosima::fastdds::dds;

	std::string dds_topic_name(const std::string& topic_name, const rmw_qos_profile_t& qos)
	{
		return qos.avoid_ros_namespace_conventions ? topic_name : "rt" + topic_name;
	}

	std::string dds_request_topic_name(const std::string& service_name, const rmw_qos_profile_t& qos)
	{
		return (qos.avoid_ros_namespace_conventions ? "" : "rq") + service_name + "Request";
	}

	std::string dds_reply_topic_name(const std::string& service_name, const rmw_qos_profile_t& qos)
	{
		return (qos.avoid_ros_namespace_conventions ? "" : "rr") + service_name + "Reply";
	}

	rmw_qos_profile_t service_endpoint_qos(const rmw_qos_profile_t& qos)
	{
		rmw_qos_profile_t out = qos;
		out.avoid_ros_namespace_conventions = true;
		return out;
	}

	std::string qos_policy_name(dds::QosPolicyId_t policy)
	{
		switch (policy)
		{
		case dds::DURABILITY_QOS_POLICY_ID:
			return "DURABILITY";
		case dds::DEADLINE_QOS_POLICY_ID:
			return "DEADLINE";
		case dds::LIVELINESS_QOS_POLICY_ID:
			return "LIVELINESS";
		case dds::RELIABILITY_QOS_POLICY_ID:
			return "RELIABILITY";
		case dds::HISTORY_QOS_POLICY_ID:
			return "HISTORY";
		case dds::LIFESPAN_QOS_POLICY_ID:
			return "LIFESPAN";
		default:
			return "UNKNOWN_QOS_POLICY";
		}
	}

	void guid_to_request_id(const eprosima::fastrtps::rtps::GUID_t& guid, int8_t (&out)[16])
	{
		std::memcpy(out, guid.guidPrefix.value, 12);
		std::memcpy(out + 12, guid.entityId.value, 4);
	}

	eprosima::fastrtps::rtps::GUID_t guid_from_request_id(const int8_t (&id)[16])
	{
		eprosima::fastrtps::rtps::GUID_t guid;
		std::memcpy(guid.guidPrefix.value, id, 12);
		std::memcpy(guid.entityId.value, id + 12, 4);
		return guid;
	}

	int64_t to_int64(const eprosima::fastrtps::rtps::SequenceNumber_t& sequence_number)
	{
		return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(sequence_number.high)) << 32) |
			sequence_number.low);
	}

	namespace
	{
		/// The shared topic of that name; a name already used with another type is an error.
		dds::Topic* acquire_topic_or_throw(DdsParticipant& participant, const std::string& dds_name,
			const rosidl_runtime_cpp::MessageTypeSupport& type_support)
		{
			dds::Topic* topic = participant.acquire_topic(dds_name, type_support);
			if (!topic)
				throw exceptions::RCLError(RMW_RET_ERROR,
					"could not create topic '" + dds_name + "' of type " + type_support.ros_name +
						" (is the name used with another type?)");
			return topic;
		}
	}

	DdsWriter::DdsWriter(std::shared_ptr<DdsParticipant> participant_arg, uint64_t node_id_arg,
		const std::string& topic_name_arg, const rosidl_runtime_cpp::MessageTypeSupport& type_support_arg,
		const rmw_qos_profile_t& qos, dds::DataWriterListener* listener)
	: participant(std::move(participant_arg)), node_id(node_id_arg), topic_name(topic_name_arg),
	  type_support(type_support_arg)
	{
		std::string dds_name = dds_topic_name(topic_name, qos);
		gate_ = participant->topic_gate(dds_name);
		participant->with_endpoints_locked([&] {
			topic = acquire_topic_or_throw(*participant, dds_name, type_support);
			dds::DataWriterQos writer_qos = participant->publisher()->get_default_datawriter_qos();
			apply_qos(qos, writer_qos);
			writer = participant->publisher()->create_datawriter(topic, writer_qos, listener,
				listener ? dds::StatusMask::publication_matched() : dds::StatusMask::none());
			if (!writer)
			{
				participant->release_topic(topic);
				throw exceptions::RCLError(RMW_RET_ERROR, "could not create a DDS writer for '" + dds_name + "'");
			}
		});
		if (writer->get_qos().history().kind == dds::KEEP_ALL_HISTORY_QOS)
			turns_ = std::make_unique<WriteTurns>();
		process_writes_ = process_writes_to(dds_name);
		gid = to_rmw_gid(writer->guid());
		Gid raw = to_gid(writer->guid());
		participant->add_local_endpoint(raw, dds_name, type_support.dds_name, true,
			endpoint_qos(writer->get_qos().reliability().kind, writer->get_qos().durability().kind));
		participant->add_node_endpoint(node_id, raw, true);
	}

	void DdsWriter::leave_graph()
	{
		if (!in_graph_)
			return;
		in_graph_ = false;
		Gid raw = to_gid(writer->guid());
		participant->remove_node_endpoint(node_id, raw);
		participant->remove_local_endpoint(raw);
	}

	DdsWriter::~DdsWriter()
	{
		leave_graph();
		writer->set_listener(nullptr);
		participant->with_endpoints_locked([&] {
			participant->publisher()->delete_datawriter(writer);
			participant->release_topic(topic);
		});
	}

	// Writes of one keep-all writer go one at a time, in the order they came. Fast-DDS 2.9 takes
	// a sample's payload from the topic's pool (shared by the process's readers and writers of the
	// topic, bounded by the sum of their history limits) before it asks the writer for a free
	// change, and a write that finds none (a full keep-all history, its spare held by another
	// write waiting there for room) returns without giving the payload back. Such lost payloads
	// fill the room a new reader of the topic brings to the pool; deleting that reader lowers the
	// bound below what is in use and fails Fast-DDS's pool assertion, and two writes woken for one
	// freed slot fail its history assertion: either aborts the process. A keep-last history never
	// waits for room (it drops its oldest sample under the writer's own lock), so its writes go
	// straight to Fast-DDS, which takes them one at a time as a bare writer's.
	// A write that must wait waits at most for the writes that came before it, each at most the
	// writer's max_blocking_time: a plain mutex let the thread that had just written go again
	// ahead of the others. The topic's gate comes before the turn: a write from an
	// incompatible-QoS callback passes every gate while a reader's making holds the endpoint lock,
	// and must not wait for the turn of a write that waits at the gate for a making that waits
	// for that endpoint lock.
	bool DdsWriter::write_in_turn(DdsSample& sample, eprosima::fastrtps::rtps::WriteParams* params)
	{
		const TopicGate::Write passing(*gate_);
		process_writes_->fetch_add(1, std::memory_order_relaxed);
		std::optional<WriteTurns::Turn> turn;
		if (turns_)
			turn.emplace(*turns_);
		return params ? writer->write(&sample, *params) : writer->write(&sample);
	}

	bool DdsWriter::write(DdsSample& sample)
	{
		return write_in_turn(sample, nullptr);
	}

	bool DdsWriter::write(DdsSample& sample, eprosima::fastrtps::rtps::WriteParams& params)
	{
		return write_in_turn(sample, &params);
	}

	std::shared_ptr<std::atomic<uint64_t>> process_writes_to(const std::string& dds_name)
	{
		static std::mutex mutex;
		static auto* counts = new std::map<std::string, std::shared_ptr<std::atomic<uint64_t>>>;
		std::lock_guard<std::mutex> lock(mutex);
		auto& count = (*counts)[dds_name];
		if (!count)
			count = std::make_shared<std::atomic<uint64_t>>(0);
		return count;
	}

	void DdsReader::Listener::on_data_available(dds::DataReader* reader)
	{
		if (on_data)
			on_data(reader);
		ready.store(true);
		notify(wake);
	}

	void DdsReader::Listener::on_subscription_matched(dds::DataReader* reader, const dds::SubscriptionMatchedStatus& status)
	{
		if (watch_refusals &&
			eprosima::fastrtps::rtps::iHandle2GUID(status.last_publication_handle).is_on_same_process_as(reader->guid()))
			same_process_writers.fetch_add(status.current_count_change);
		if (on_matched)
			on_matched(status);
	}

	// Fast-DDS 2.9 hands a sample to a reader of its own process once, as it is written: one that
	// the reader's full keep-all history refuses is never sent again (a writer of another process
	// sends it again once the reader has room), the reader holds back every later sample of that
	// writer behind it, and the writer keeps it until its own history is full and refuses every
	// write. Nothing in this layer can hand the sample over again, so the subscription says once
	// that it has come to this.
	//
	// Fast-DDS also refuses samples while the history has room: a sample of another process (sent
	// again once the history has room), and a new reader's first sample of a writer whose sequence
	// numbers are past the history's limit (the reader counts every number below it as still to
	// come until the writer's first heartbeat or gap says where its history starts, and that many
	// do not fit; the line's advice, to take sooner, would not help there). So the line comes only when the history is
	// really full and a writer of this process has written since a take last made room in it.
	// Fast-DDS does not say whose sample it refused; a write of this process that the history took
	// before it filled up is counted too, but then that writer's next sample is refused for good.
	void DdsReader::Listener::on_sample_rejected(dds::DataReader* reader, const eprosima::fastrtps::SampleRejectedStatus& status)
	{
		if (!watch_refusals || same_process_writers.load() <= 0 ||
			(status.last_reason != dds::REJECTED_BY_SAMPLES_LIMIT &&
				status.last_reason != dds::REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT) ||
			refusal_reported.load())
			return;
		if (history_limit <= 0 || reader->get_unread_count() < static_cast<uint64_t>(history_limit))
			return;
		if (process_writes->load() == writes_at_room.load() || refusal_reported.exchange(true))
			return;
		rcutils_log("rclcpp", RCUTILS_LOG_SEVERITY_WARN,
			"Subscription to '%s' refused a message: its keep-all history holds %d messages, none taken yet. "
			"Messages a publisher of this process sends while it is full never reach it, nor any that publisher "
			"sends after them, and that publisher's publishes fail once its own history is full of them. Take "
			"messages sooner, or subscribe with keep-last and a depth that holds the backlog.",
			topic_name.c_str(), history_limit);
	}

	void DdsReader::Listener::on_requested_incompatible_qos(dds::DataReader*,
		const dds::RequestedIncompatibleQosStatus& status)
	{
		// The user's callback runs here, inside a reader's making or discovery: what it publishes
		// must not wait at a topic gate.
		const TopicGate::Bypass passing_every_gate;
		if (on_incompatible_qos)
			on_incompatible_qos(status);
	}

	DdsReader::DdsReader(std::shared_ptr<DdsParticipant> participant_arg, uint64_t node_id_arg,
		const std::string& topic_name_arg, const rosidl_runtime_cpp::MessageTypeSupport& type_support_arg,
		const rmw_qos_profile_t& qos, MatchedCallback on_matched, DataCallback on_data,
		IncompatibleQosCallback on_incompatible_qos, std::shared_ptr<NodeWake> wake)
	: participant(std::move(participant_arg)), node_id(node_id_arg), topic_name(topic_name_arg),
	  type_support(type_support_arg)
	{
		listener.on_matched = std::move(on_matched);
		listener.on_data = std::move(on_data);
		listener.on_incompatible_qos = std::move(on_incompatible_qos);
		listener.wake = std::move(wake);
		std::string dds_name = dds_topic_name(topic_name, qos);
		// No writer of this participant writes to the topic while the reader is matched with it;
		// held only while the reader is made, not while it is announced.
		{
			const auto gate = participant->topic_gate(dds_name);
			const TopicGate::Match matching(*gate);
			participant->with_endpoints_locked([&] {
				topic = acquire_topic_or_throw(*participant, dds_name, type_support);
				dds::DataReaderQos reader_qos = participant->subscriber()->get_default_datareader_qos();
				apply_qos(qos, reader_qos);
				listener.watch_refusals = reader_qos.history().kind == dds::KEEP_ALL_HISTORY_QOS &&
					reader_qos.reliability().kind == dds::RELIABLE_RELIABILITY_QOS;
				listener.topic_name = topic_name;
				listener.history_limit = reader_qos.resource_limits().max_samples;
				listener.process_writes = process_writes_to(dds_name);
				listener.writes_at_room = listener.process_writes->load();
				dds::StatusMask mask = dds::StatusMask::data_available();
				if (listener.on_matched || listener.watch_refusals)
					mask << dds::StatusMask::subscription_matched();
				if (listener.watch_refusals)
					mask << dds::StatusMask::sample_rejected();
				if (listener.on_incompatible_qos)
					mask << dds::StatusMask::requested_incompatible_qos();
				reader = participant->subscriber()->create_datareader(topic, reader_qos, &listener, mask);
				if (!reader)
				{
					participant->release_topic(topic);
					throw exceptions::RCLError(RMW_RET_ERROR, "could not create a DDS reader for '" + dds_name + "'");
				}
			});
		}
		gid = to_gid(reader->guid());
		participant->add_local_endpoint(gid, dds_name, type_support.dds_name, false,
			endpoint_qos(reader->get_qos().reliability().kind, reader->get_qos().durability().kind));
		participant->add_node_endpoint(node_id, gid, false);
	}

	DdsReader::~DdsReader()
	{
		participant->remove_node_endpoint(node_id, gid);
		participant->remove_local_endpoint(gid);
		// Detach first: once delete_datareader returns no listener call is running or to come.
		reader->set_listener(nullptr);
		participant->with_endpoints_locked([&] {
			participant->subscriber()->delete_datareader(reader);
			participant->release_topic(topic);
		});
	}

	bool DdsReader::take(DdsSample& sample, dds::SampleInfo& sample_info)
	{
		return take(reader, sample, sample_info);
	}

	bool DdsReader::take(dds::DataReader* reader, DdsSample& sample, dds::SampleInfo& sample_info)
	{
		for (;;)
		{
			if (reader->take_next_sample(&sample, &sample_info) != ReturnCode_t::RETCODE_OK)
				return false;
			if (sample_info.valid_data && !sample.failed)
				return true;
			sample.failed = false;
		}
	}

	bool DdsReader::take(DdsSample& sample, MessageInfo& info)
	{
		if (!sample.message_out)
			return take_valid(sample, info);
		// Fast-DDS decodes under the reader's lock, which its receive thread needs for every
		// fragment that arrives: decoding a camera frame there (allocating and filling megabytes)
		// holds reception up long enough for the socket to overflow. So the sample is taken on
		// loan: Fast-DDS lends the received payload itself, and it is decoded straight from the
		// history after the lock is released, with no copy of the bytes beside the decode's own.
		std::lock_guard<std::mutex> lock(take_mutex_);
		for (;;)
		{
			dds::LoanableSequence<DdsSample> lent;
			dds::SampleInfoSeq lent_info;
			if (reader->take(lent, lent_info, 1) != ReturnCode_t::RETCODE_OK)
				return false;
			const LoanReturn give_back{reader, lent, lent_info};
			// The data of a sample without valid data is not even set.
			if (!is_message(lent_info[0], lent_info[0].valid_data ? &lent[0] : nullptr))
				continue;
			try
			{
				type_support.deserialize(lent[0].lent_bytes, lent[0].lent_length, sample.message_out);
				fill_info(lent_info[0], info);
				had_room();
				return true;
			}
			catch (const std::exception& error)
			{
				warn_malformed(error.what());
			}
		}
	}

	void DdsReader::had_room()
	{
		if (listener.watch_refusals)
			listener.writes_at_room.store(listener.process_writes->load(std::memory_order_relaxed),
				std::memory_order_relaxed);
	}

	DdsReader::LoanReturn::~LoanReturn()
	{
		reader->return_loan(samples, infos);
	}

	void DdsReader::warn_malformed(const char* reason)
	{
		// A peer that sends one bad sample usually sends them all: one line per topic and
		// interval, saying how many went unreported since.
		using namespace std::chrono;
		const long long now_ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
		if (!throttle_due(malformed_logged_ms_, now_ms, malformed_warning_interval_ms))
		{
			++malformed_unreported_;
			return;
		}
		const std::string more = malformed_unreported_ == 0
			? std::string()
			: " (" + std::to_string(malformed_unreported_) + " more since the last report)";
		malformed_unreported_ = 0;
		rcutils_log("rclcpp", RCUTILS_LOG_SEVERITY_WARN, "Dropped a malformed %s sample on topic '%s': %s%s",
			type_support.ros_name, topic_name.c_str(), reason, more.c_str());
	}

	bool DdsReader::take_valid(DdsSample& sample, MessageInfo& info)
	{
		for (;;)
		{
			dds::SampleInfo sample_info;
			if (reader->take_next_sample(&sample, &sample_info) != ReturnCode_t::RETCODE_OK)
				return false;
			if (!is_message(sample_info, &sample))
			{
				sample.failed = false;
				continue;
			}
			fill_info(sample_info, info);
			had_room();
			return true;
		}
	}

	bool DdsReader::is_message(const dds::SampleInfo& sample_info, const DdsSample* sample)
	{
		// Valid data is a message whatever its instance's state: the one instance of a key-less
		// topic is no longer alive once its last writer has gone, and what that writer wrote and
		// the reader has not taken yet is still to be handed over. A sample that did not decode
		// (or had no bytes) is skipped.
		return sample_info.valid_data && sample && !sample->failed;
	}

	void DdsReader::fill_info(const dds::SampleInfo& sample_info, MessageInfo& info)
	{
		auto& rmw_info = info.get_rmw_message_info();
		rmw_info.source_timestamp = sample_info.source_timestamp.to_ns();
		rmw_info.received_timestamp = sample_info.reception_timestamp.to_ns();
		rmw_info.publication_sequence_number = sample_info.sample_identity.sequence_number().to64long();
		rmw_info.reception_sequence_number = 0;
		rmw_info.publisher_gid = to_rmw_gid(sample_info.sample_identity.writer_guid());
		rmw_info.from_intra_process = false;
	}
}
