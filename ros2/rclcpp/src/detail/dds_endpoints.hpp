#pragma once

// The DDS side of publishers and subscriptions.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <fastdds/dds/core/policy/QosPolicies.hpp>
#include <fastdds/dds/core/status/IncompatibleQosStatus.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include "detail/dds_participant.hpp"
#include "detail/type_adapter.hpp"
#include "detail/write_turns.hpp"
#include "rclcpp/detail/executor_wake.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp::detail
{
	/// "rt" + name under ROS conventions, the name itself otherwise.
	std::string dds_topic_name(const std::string& topic_name, const rmw_qos_profile_t& qos);

	/// The DDS topics of service `service_name`: "rq/<name>Request" and "rr/<name>Reply"
	/// ("<name>Request", "<name>Reply" without ROS conventions).
	std::string dds_request_topic_name(const std::string& service_name, const rmw_qos_profile_t& qos);
	std::string dds_reply_topic_name(const std::string& service_name, const rmw_qos_profile_t& qos);
	/// The profile to create a service's endpoints with: their names are already DDS names.
	rmw_qos_profile_t service_endpoint_qos(const rmw_qos_profile_t& qos);

	/// The name ROS gives a QoS policy in its incompatibility warnings ("RELIABILITY", ...).
	std::string qos_policy_name(eprosima::fastdds::dds::QosPolicyId_t policy);

	void guid_to_request_id(const eprosima::fastrtps::rtps::GUID_t& guid, int8_t (&out)[16]);
	eprosima::fastrtps::rtps::GUID_t guid_from_request_id(const int8_t (&id)[16]);
	int64_t to_int64(const eprosima::fastrtps::rtps::SequenceNumber_t& sequence_number);

	/// How many samples the writers of this process have written to DDS topic `dds_name` so far.
	std::shared_ptr<std::atomic<uint64_t>> process_writes_to(const std::string& dds_name);

	class DdsWriter
	{
	public:
		/// `listener` (optional) hears the writer's publication matches.
		DdsWriter(std::shared_ptr<DdsParticipant> participant, uint64_t node_id, const std::string& topic_name,
			const rosidl_runtime_cpp::MessageTypeSupport& type_support, const rmw_qos_profile_t& qos,
			eprosima::fastdds::dds::DataWriterListener* listener = nullptr);
		~DdsWriter();

		/// Takes the writer off the graph (its node's and the process's endpoints) at once, while
		/// the DDS writer itself stays to get what it wrote out; the destructor does it otherwise.
		void leave_graph();

		/// Writes through the topic's gate (see TopicGate); false when Fast-DDS refuses the sample.
		bool write(DdsSample& sample);
		bool write(DdsSample& sample, eprosima::fastrtps::rtps::WriteParams& params);

		std::shared_ptr<DdsParticipant> participant;
		uint64_t node_id;
		std::string topic_name;
		const rosidl_runtime_cpp::MessageTypeSupport& type_support;
		eprosima::fastdds::dds::Topic* topic = nullptr;
		eprosima::fastdds::dds::DataWriter* writer = nullptr;
		rmw_gid_t gid{};

	private:
		bool write_in_turn(DdsSample& sample, eprosima::fastrtps::rtps::WriteParams* params);

		std::shared_ptr<TopicGate> gate_;
		// Keep-all writers: one write at a time, in the order they came (see write_in_turn()).
		std::unique_ptr<WriteTurns> turns_;
		// Writes of this process to the topic, for its readers' refusal warning.
		std::shared_ptr<std::atomic<uint64_t>> process_writes_;
		bool in_graph_ = true;
	};

	class DdsReader
	{
	public:
		using MatchedCallback = std::function<void(const eprosima::fastdds::dds::SubscriptionMatchedStatus&)>;
		using DataCallback = std::function<void(eprosima::fastdds::dds::DataReader*)>;
		using IncompatibleQosCallback =
			std::function<void(const eprosima::fastdds::dds::RequestedIncompatibleQosStatus&)>;

		/// `on_matched` (optional) hears the reader's subscription matches, `on_data` (optional)
		/// runs when samples arrive, before the executor is woken; `on_incompatible_qos` (optional)
		/// hears of each writer on the topic whose QoS cannot match; all on a middleware thread.
		/// Arriving samples wake the executor of the node whose `wake` this is (without one,
		/// every executor).
		DdsReader(std::shared_ptr<DdsParticipant> participant, uint64_t node_id, const std::string& topic_name,
			const rosidl_runtime_cpp::MessageTypeSupport& type_support, const rmw_qos_profile_t& qos,
			MatchedCallback on_matched = nullptr, DataCallback on_data = nullptr,
			IncompatibleQosCallback on_incompatible_qos = nullptr, std::shared_ptr<NodeWake> wake = nullptr);
		~DdsReader();

		/// Takes the next valid sample into `sample`; false when none is waiting.
		bool take(DdsSample& sample, MessageInfo& info);
		/// Same, with DDS's own sample info (sample identities).
		bool take(DdsSample& sample, eprosima::fastdds::dds::SampleInfo& info);
		static bool take(eprosima::fastdds::dds::DataReader* reader, DdsSample& sample,
			eprosima::fastdds::dds::SampleInfo& info);

		class Listener : public eprosima::fastdds::dds::DataReaderListener
		{
		public:
			void on_data_available(eprosima::fastdds::dds::DataReader*) override;
			void on_subscription_matched(eprosima::fastdds::dds::DataReader*,
				const eprosima::fastdds::dds::SubscriptionMatchedStatus& status) override;
			void on_requested_incompatible_qos(eprosima::fastdds::dds::DataReader*,
				const eprosima::fastdds::dds::RequestedIncompatibleQosStatus& status) override;
			void on_sample_rejected(eprosima::fastdds::dds::DataReader*,
				const eprosima::fastrtps::SampleRejectedStatus& status) override;
			std::atomic_bool ready{true};
			MatchedCallback on_matched;
			DataCallback on_data;
			IncompatibleQosCallback on_incompatible_qos;
			std::shared_ptr<NodeWake> wake;

			/// Set for keep-all reliable readers (see on_sample_rejected).
			bool watch_refusals = false;
			std::string topic_name;
			int32_t history_limit = 0;
			std::atomic_int same_process_writers{0};
			std::atomic_bool refusal_reported{false};
			/// Writes of this process to the topic (see on_sample_rejected).
			std::shared_ptr<std::atomic<uint64_t>> process_writes;
			/// process_writes when a take last made room in the history (or the reader was made).
			std::atomic<uint64_t> writes_at_room{0};
		};

		std::shared_ptr<DdsParticipant> participant;
		uint64_t node_id;
		std::string topic_name;
		const rosidl_runtime_cpp::MessageTypeSupport& type_support;
		eprosima::fastdds::dds::Topic* topic = nullptr;
		eprosima::fastdds::dds::DataReader* reader = nullptr;
		Listener listener;
		Gid gid{};

		/// How long a reader stays quiet about malformed samples after saying so.
		static constexpr long long malformed_warning_interval_ms = 10000;

	private:
		bool take_valid(DdsSample& sample, MessageInfo& info);
		/// A take made room in the history (see Listener::writes_at_room).
		void had_room();
		void warn_malformed(const char* reason);
		static bool is_message(const eprosima::fastdds::dds::SampleInfo& sample_info, const DdsSample* sample);
		static void fill_info(const eprosima::fastdds::dds::SampleInfo& sample_info, MessageInfo& info);

		/// Gives a lent sample back to its reader when the take is done with it.
		struct LoanReturn
		{
			eprosima::fastdds::dds::DataReader* reader;
			eprosima::fastdds::dds::LoanableCollection& samples;
			eprosima::fastdds::dds::SampleInfoSeq& infos;
			~LoanReturn();
		};

		// Typed takes: one at a time per reader.
		std::mutex take_mutex_;
		// Under take_mutex_.
		std::atomic<long long> malformed_logged_ms_{-1};
		size_t malformed_unreported_ = 0;
	};
}
