// A client whose reply reader the server discovers only after its request has arrived: the
// reply must still reach it, without holding up the server's spinning thread, and a client
// that goes away before that must not leave its reply behind. Discovery is made late on
// purpose: the client is plain Fast-DDS on a participant of its own, and its reply reader is
// created disabled (so nobody knows of it) and enabled only once the server has answered.
// Also: what a client can see of a server coming up counts as ready only when one server
// shows both its ends.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include <std_srvs/srv/trigger.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using Trigger = std_srvs::srv::Trigger;
using test_support::wait_until;

namespace
{
	namespace dds = eprosima::fastdds::dds;
	namespace rtps = eprosima::fastrtps::rtps;

	/// A sample as the CDR bytes on the wire, encapsulation header included.
	struct Bytes
	{
		std::vector<uint8_t> cdr;
	};

	class BytesType : public dds::TopicDataType
	{
	public:
		explicit BytesType(const char* dds_name)
		{
			setName(dds_name);
			m_typeSize = 1024;
			m_isGetKeyDefined = false;
		}
		bool serialize(void* data, rtps::SerializedPayload_t* payload) override
		{
			const auto& cdr = static_cast<Bytes*>(data)->cdr;
			if (cdr.size() > payload->max_size)
				return false;
			std::memcpy(payload->data, cdr.data(), cdr.size());
			payload->length = static_cast<uint32_t>(cdr.size());
			payload->encapsulation = CDR_LE;
			return true;
		}
		bool deserialize(rtps::SerializedPayload_t* payload, void* data) override
		{
			static_cast<Bytes*>(data)->cdr.assign(payload->data, payload->data + payload->length);
			return true;
		}
		std::function<uint32_t()> getSerializedSizeProvider(void* data) override
		{
			auto size = static_cast<uint32_t>(static_cast<Bytes*>(data)->cdr.size());
			return [size] { return size; };
		}
		void* createData() override { return new Bytes; }
		void deleteData(void* data) override { delete static_cast<Bytes*>(data); }
		bool getKey(void*, rtps::InstanceHandle_t*, bool) override { return false; }
	};

	/// A participant of its own with the two DDS topics of a std_srvs/Trigger service, and the
	/// endpoint QoS of services (reliable, volatile, keep last 10).
	class RawServiceParticipant
	{
	public:
		explicit RawServiceParticipant(const std::string& service_name)
		{
			const char* domain = std::getenv("ROS_DOMAIN_ID");
			auto* factory = dds::DomainParticipantFactory::get_instance();
			participant_ = factory->create_participant(domain ? std::atoi(domain) : 0,
				factory->get_default_participant_qos());
			if (!participant_)
				return;
			request_type_ = dds::TypeSupport(new BytesType("std_srvs::srv::dds_::Trigger_Request_"));
			reply_type_ = dds::TypeSupport(new BytesType("std_srvs::srv::dds_::Trigger_Response_"));
			request_type_.register_type(participant_);
			reply_type_.register_type(participant_);
			request_topic_ = participant_->create_topic("rq" + service_name + "Request", request_type_.get_type_name(),
				dds::TOPIC_QOS_DEFAULT);
			reply_topic_ = participant_->create_topic("rr" + service_name + "Reply", reply_type_.get_type_name(),
				dds::TOPIC_QOS_DEFAULT);
		}

		~RawServiceParticipant()
		{
			if (participant_)
			{
				participant_->delete_contained_entities();
				dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
			}
		}

		RawServiceParticipant(const RawServiceParticipant&) = delete;
		RawServiceParticipant& operator=(const RawServiceParticipant&) = delete;

	protected:
		template <typename QosT>
		static QosT service_qos(QosT qos)
		{
			qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
			qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
			qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
			qos.history().depth = 10;
			return qos;
		}

		dds::DomainParticipant* participant_ = nullptr;
		dds::TypeSupport request_type_;
		dds::TypeSupport reply_type_;
		dds::Topic* request_topic_ = nullptr;
		dds::Topic* reply_topic_ = nullptr;
	};

	/// A client of service `/late/trigger`, as a ROS 2 client on Fast-DDS writes it: the
	/// request names the reply reader in its related sample identity.
	class RawTriggerClient : public RawServiceParticipant
	{
	public:
		RawTriggerClient() : RawServiceParticipant("/late/trigger")
		{
			if (!participant_)
				return;
			publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
			request_writer_ =
				publisher_->create_datawriter(request_topic_, service_qos(publisher_->get_default_datawriter_qos()));
			// Entities of this subscriber stay unknown to others until enabled.
			dds::SubscriberQos subscriber_qos = participant_->get_default_subscriber_qos();
			subscriber_qos.entity_factory().autoenable_created_entities = false;
			subscriber_ = participant_->create_subscriber(subscriber_qos);
			reply_reader_ =
				subscriber_->create_datareader(reply_topic_, service_qos(subscriber_->get_default_datareader_qos()));
		}

		bool created() const
		{
			return request_writer_ && reply_reader_ && reply_reader_->guid() != rtps::GUID_t::unknown();
		}

		bool request_reader_matched()
		{
			dds::PublicationMatchedStatus status;
			request_writer_->get_publication_matched_status(status);
			return status.current_count > 0;
		}

		/// Sends a request naming the (maybe still disabled) reply reader; its sequence number.
		int64_t call()
		{
			Trigger::Request request;
			Bytes sample{rosidl_runtime_cpp::serialize(rosidl_runtime_cpp::get_message_type_support<Trigger::Request>(),
				&request)};
			rtps::WriteParams params;
			params.related_sample_identity().writer_guid() = reply_reader_->guid();
			if (!request_writer_->write(&sample, params))
				return -1;
			return static_cast<int64_t>(params.sample_identity().sequence_number().to64long());
		}

		/// The client announces its reply reader only now.
		bool enable_reply_reader() { return reply_reader_->enable() == ReturnCode_t::RETCODE_OK; }

		/// The client goes away: its request writer first, as when its program ends.
		void drop_request_writer()
		{
			publisher_->delete_datawriter(request_writer_);
			request_writer_ = nullptr;
		}

		/// Takes the replies that came, until one names `sequence_number` of this client; false
		/// when none did yet.
		bool take_reply(int64_t sequence_number, Trigger::Response& response)
		{
			Bytes sample;
			dds::SampleInfo info;
			while (reply_reader_->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK)
			{
				if (!info.valid_data || info.related_sample_identity.writer_guid() != reply_reader_->guid() ||
					static_cast<int64_t>(info.related_sample_identity.sequence_number().to64long()) != sequence_number)
					continue;
				rosidl_runtime_cpp::get_message_type_support<Trigger::Response>().deserialize(sample.cdr.data(),
					sample.cdr.size(), &response);
				return true;
			}
			return false;
		}

	private:
		dds::Publisher* publisher_ = nullptr;
		dds::Subscriber* subscriber_ = nullptr;
		dds::DataWriter* request_writer_ = nullptr;
		dds::DataReader* reply_reader_ = nullptr;
	};

	/// The ends of a server of service `/late/half` on a participant of its own, added one at
	/// a time, as a server coming up (or going away) shows them.
	class RawServerEnds : public RawServiceParticipant
	{
	public:
		RawServerEnds() : RawServiceParticipant("/late/half") {}

		bool add_request_reader()
		{
			if (!participant_)
				return false;
			auto* subscriber = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
			request_reader_ =
				subscriber->create_datareader(request_topic_, service_qos(subscriber->get_default_datareader_qos()));
			return request_reader_ != nullptr;
		}

		bool add_reply_writer()
		{
			if (!participant_)
				return false;
			auto* publisher = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
			reply_writer_ =
				publisher->create_datawriter(reply_topic_, service_qos(publisher->get_default_datawriter_qos()));
			return reply_writer_ != nullptr;
		}

		/// Whether the ends added so far have matched the client's.
		bool matched()
		{
			if (request_reader_)
			{
				dds::SubscriptionMatchedStatus status;
				request_reader_->get_subscription_matched_status(status);
				if (status.current_count == 0)
					return false;
			}
			if (reply_writer_)
			{
				dds::PublicationMatchedStatus status;
				reply_writer_->get_publication_matched_status(status);
				if (status.current_count == 0)
					return false;
			}
			return true;
		}

	private:
		dds::DataReader* request_reader_ = nullptr;
		dds::DataWriter* reply_writer_ = nullptr;
	};

	class LateReplyReader : public testing::Test
	{
	protected:
		void SetUp() override
		{
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			server_node_ = std::make_shared<rclcpp::Node>("server", "/late");
			service_ = server_node_->create_service<Trigger>("trigger",
				[this](const std::shared_ptr<Trigger::Request>, std::shared_ptr<Trigger::Response> response) {
					response->success = true;
					response->message = "answer " + std::to_string(++answered_);
				});
			executor_.add_node(server_node_);
			server_thread_ = std::thread([this] { executor_.spin(); });
		}
		void TearDown() override
		{
			executor_.cancel();
			server_thread_.join();
			service_.reset();
			server_node_.reset();
			rclcpp::shutdown();
		}

		/// A caller on our own layer, in this process: answered while the other reply waits.
		void expect_an_ordinary_call_is_answered()
		{
			auto node = std::make_shared<rclcpp::Node>("caller", "/late");
			auto client = node->create_client<Trigger>("trigger");
			ASSERT_TRUE(client->wait_for_service(10s));
			auto result = client->async_send_request(std::make_shared<Trigger::Request>());
			ASSERT_EQ(rclcpp::spin_until_future_complete(node, result, 10s), rclcpp::FutureReturnCode::SUCCESS);
			EXPECT_TRUE(result.get()->success);
		}

		rclcpp::Node::SharedPtr server_node_;
		rclcpp::Service<Trigger>::SharedPtr service_;
		std::atomic_int answered_{0};
		rclcpp::executors::SingleThreadedExecutor executor_;
		std::thread server_thread_;
	};
}

TEST_F(LateReplyReader, ReplyReachesAReaderDiscoveredAfterTheRequestWasAnswered)
{
	RawTriggerClient client;
	ASSERT_TRUE(client.created());
	ASSERT_TRUE(wait_until([&] { return client.request_reader_matched(); }));
	int64_t sequence_number = client.call();
	ASSERT_GT(sequence_number, 0);
	ASSERT_TRUE(wait_until([&] { return answered_.load() == 1; }));

	// The server answered a reader it cannot know of yet; meanwhile it goes on serving. Its
	// executor is told when the held reply's time is up.
	expect_an_ordinary_call_is_answered();
	EXPECT_EQ(answered_.load(), 2);
	auto until_due = service_->time_until_ready();
	EXPECT_TRUE(until_due.has_value());
	if (until_due)
	{
		EXPECT_GT(*until_due, 0s);
		EXPECT_LE(*until_due, 10s);
	}

	ASSERT_TRUE(client.enable_reply_reader());
	Trigger::Response response;
	bool replied = false;
	ASSERT_TRUE(wait_until([&] { return replied = replied || client.take_reply(sequence_number, response); }, 10s));
	EXPECT_TRUE(response.success);
	EXPECT_EQ(response.message, "answer 1");
	EXPECT_FALSE(service_->time_until_ready().has_value());
}

// A server that ends (a handler that ends its own service, say) with a reply still waiting for
// its client's reply reader: the reply reaches that reader once it is discovered.
TEST_F(LateReplyReader, ReplyHeldForAReaderOutlivesItsService)
{
	RawTriggerClient client;
	ASSERT_TRUE(client.created());
	ASSERT_TRUE(wait_until([&] { return client.request_reader_matched(); }));
	int64_t sequence_number = client.call();
	ASSERT_GT(sequence_number, 0);
	ASSERT_TRUE(wait_until([&] { return service_ && service_->time_until_ready().has_value(); }));

	service_.reset();
	ASSERT_TRUE(client.enable_reply_reader());
	Trigger::Response response;
	bool replied = false;
	ASSERT_TRUE(wait_until([&] { return replied = replied || client.take_reply(sequence_number, response); }, 10s));
	EXPECT_EQ(response.message, "answer 1");
}

TEST_F(LateReplyReader, ReplyToAClientThatWentIsDropped)
{
	RawTriggerClient client;
	ASSERT_TRUE(client.created());
	ASSERT_TRUE(wait_until([&] { return client.request_reader_matched(); }));
	ASSERT_GT(client.call(), 0);
	ASSERT_TRUE(wait_until([&] { return answered_.load() == 1; }));
	ASSERT_TRUE(wait_until([&] { return service_->time_until_ready().has_value(); }));

	client.drop_request_writer();
	EXPECT_TRUE(wait_until([&] { return !service_->time_until_ready().has_value(); }));
}

TEST_F(LateReplyReader, HalvesOfTwoServersDoNotMakeAServiceReady)
{
	auto node = std::make_shared<rclcpp::Node>("caller", "/late");
	auto client = node->create_client<Trigger>("half");
	// A request reader of one server and the reply writer of another: a request would reach a
	// server whose replies this client cannot receive yet.
	RawServerEnds first;
	RawServerEnds second;
	ASSERT_TRUE(first.add_request_reader());
	ASSERT_TRUE(second.add_reply_writer());
	ASSERT_TRUE(wait_until([&] { return first.matched() && second.matched(); }));
	EXPECT_FALSE(client->wait_for_service(500ms));

	// The second server's request reader comes up: now one server has both ends.
	ASSERT_TRUE(second.add_request_reader());
	EXPECT_TRUE(client->wait_for_service(10s));
}
