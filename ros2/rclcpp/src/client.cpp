/*
 * Implements the client side of a service, which uses a request writer and a reply reader.
 * send_request_type_erased writes the request, naming the reply reader as the related identity,
 * and returns the sequence number DDS gave it. On the middleware thread, take_replies takes every
 * reply, keeps only those naming this client, and queues them with a request id; execute() then
 * pops one per call and passes it to handle_response. ServerMatches counts matches from both
 * endpoints; service_is_ready and wait_for_service_nanoseconds poll it.
 */
#include "rclcpp/client.hpp"

#include <map>
#include <mutex>
#include <thread>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "detail/dds_endpoints.hpp"
#include "detail/taken_queue.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
	namespace detail
	{
		namespace dds = eprosima::fastdds::dds;
		namespace rtps = eprosima::fastrtps::rtps;

		/// Which servers this client's endpoints have matched, by participant: a service is
		/// ready when one participant's request reader and reply writer have both matched,
		/// not a request reader of one server and a reply writer of another (one going away,
		/// one coming up).
		class ServerMatches : public dds::DataWriterListener
		{
		public:
			// DDS calls this for the request writer, because the constructor passes &servers to it
			// as the listener; the matched peer is a subscription.
			void on_publication_matched(dds::DataWriter*, const dds::PublicationMatchedStatus& status) override
			{
				update(request_readers_, rtps::iHandle2GUID(status.last_subscription_handle), status.current_count_change);
			}

			// Not a DDS override: the reply reader's match lambda forwards its status here.
			void on_reply_writer_matched(const dds::SubscriptionMatchedStatus& status)
			{
				update(reply_writers_, rtps::iHandle2GUID(status.last_publication_handle), status.current_count_change);
			}

			// Example: if server A's request reader and server B's reply writer have matched, the
			// maps hold {A} and {B}, share no key, and the service is not ready.
			bool ready()
			{
				std::lock_guard<std::mutex> lock(mutex_);
				for (const auto& entry : request_readers_)
					if (reply_writers_.count(entry.first) != 0)
						return true;
				return false;
			}

		private:
			// Counts endpoints per participant prefix, so two matched readers in one participant
			// need two unmatches before the entry is removed. An unmatch for an unknown prefix is
			// ignored, and a change of zero does nothing.
			void update(std::map<rtps::GuidPrefix_t, int>& matched, const rtps::GUID_t& guid, int32_t change)
			{
				std::lock_guard<std::mutex> lock(mutex_);
				if (change > 0)
				{
					++matched[guid.guidPrefix];
				}
				else if (change < 0)
				{
					auto it = matched.find(guid.guidPrefix);
					if (it != matched.end() && --it->second <= 0)
						matched.erase(it);
				}
			}

			std::mutex mutex_;
			std::map<rtps::GuidPrefix_t, int> request_readers_;
			std::map<rtps::GuidPrefix_t, int> reply_writers_;
		};

		/// Replies are taken from DDS as they arrive, on the middleware thread, and only those
		/// naming this client are kept: every client of a service reads every reply, and
		/// leaving the others in the DDS history would push ours out of it.
		class ClientEndpoints
		{
		public:
			// Members are built in declaration order, not in the order of this list. So servers
			// exists before request_writer takes its address, and queue, servers, response_type_
			// and request_writer all exist before reply_reader's lambdas can run.
			ClientEndpoints(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
				const rosidl_runtime_cpp::MessageTypeSupport& request_type,
				const rosidl_runtime_cpp::MessageTypeSupport& response_type, const rmw_qos_profile_t& qos)
			: name(service_name),
			  context(node_base.get_context()),
			  queue(qos),
			  response_type_(response_type),
			  request_writer(node_base.get_participant(), node_base.get_node_id(),
				  dds_request_topic_name(service_name, qos), request_type, service_endpoint_qos(qos), &servers),
			  reply_reader(node_base.get_participant(), node_base.get_node_id(),
				  dds_reply_topic_name(service_name, qos), response_type, service_endpoint_qos(qos),
				  [this](const dds::SubscriptionMatchedStatus& status) { servers.on_reply_writer_matched(status); },
				  [this](dds::DataReader* reader) { take_replies(reader); }, nullptr, node_base.get_wake())
			{
			}

		private:
			// Runs on the middleware thread and drains everything the reader holds, returning once
			// take finds nothing more.
			void take_replies(dds::DataReader* reader)
			{
				const rtps::GUID_t reader_guid = reader->guid();
				const rtps::GUID_t writer_guid = request_writer.writer->guid();
				for (;;)
				{
					TakenSample reply;
					// A new message for each sample, because its ownership moves into the queue.
					reply.message = response_type_.create();
					DdsSample sample;
					sample.message_out = reply.message.get();
					dds::SampleInfo info;
					if (!DdsReader::take(reader, sample, info))
						return;
					const rtps::GUID_t& related = info.related_sample_identity.writer_guid();
					// Keeps a reply that names this client's reply reader (what
					// send_request_type_erased sets) or its request writer. A reply naming another
					// client is taken anyway and then dropped.
					if (related != reader_guid && related != writer_guid)
						continue;
					// The request id carries whichever of the two GUIDs the reply named.
					guid_to_request_id(related, reply.header.writer_guid);
					reply.header.sequence_number = to_int64(info.related_sample_identity.sequence_number());
					queue.push(std::move(reply));
				}
			}

		public:
			std::string name;
			Context::SharedPtr context;
			TakenQueue queue;
			ServerMatches servers;

		private:
			// Held by reference, so the type support passed in must outlive these endpoints.
			const rosidl_runtime_cpp::MessageTypeSupport& response_type_;

		public:
			// Last, so that the reader's listener is gone before anything it uses.
			DdsWriter request_writer;
			DdsReader reply_reader;
		};
	}

	namespace dds = eprosima::fastdds::dds;
	namespace rtps = eprosima::fastrtps::rtps;

	ClientBase::ClientBase(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
		const rosidl_runtime_cpp::MessageTypeSupport& request_type,
		const rosidl_runtime_cpp::MessageTypeSupport& response_type, const rmw_qos_profile_t& qos)
	: endpoints_(std::make_unique<detail::ClientEndpoints>(node_base, service_name, request_type, response_type, qos))
	{
	}

	ClientBase::~ClientBase() = default;

	const char* ClientBase::get_service_name() const
	{
		return endpoints_->name.c_str();
	}

	bool ClientBase::service_is_ready() const
	{
		return endpoints_->servers.ready();
	}

	// A zero timeout checks once, and a negative one waits with no limit. Otherwise the function
	// polls every 5 ms and clips the last sleep to the time left: for 12 ms it sleeps about 5, 5
	// and 2 ms before giving up. It returns false as soon as the context stops being valid.
	bool ClientBase::wait_for_service_nanoseconds(std::chrono::nanoseconds timeout)
	{
		auto start = std::chrono::steady_clock::now();
		if (service_is_ready())
			return true;
		if (timeout == std::chrono::nanoseconds(0))
			return false;
		for (;;)
		{
			if (!endpoints_->context->is_valid())
				return false;
			auto step = std::chrono::nanoseconds(std::chrono::milliseconds(5));
			if (timeout > std::chrono::nanoseconds(0))
			{
				auto left = timeout - (std::chrono::steady_clock::now() - start);
				if (left <= std::chrono::nanoseconds(0))
					return false;
				step = std::min(step, left);
			}
			std::this_thread::sleep_for(step);
			if (service_is_ready())
				return true;
		}
	}

	int64_t ClientBase::send_request_type_erased(const void* request)
	{
		if (!request)
			throw exceptions::RCLInvalidArgument(RMW_RET_INVALID_ARGUMENT, "request is null", "failed to send request");
		rtps::WriteParams params;
		// Name the reply reader, so that the server replies to it (rmw_fastrtps's convention).
		params.related_sample_identity().writer_guid() = endpoints_->reply_reader.reader->guid();
		detail::DdsSample sample;
		sample.message = request;
		// An empty error means serialisation worked and the write itself failed, which picks the
		// message of the exception.
		if (!endpoints_->request_writer.write(sample, params))
			throw exceptions::RCLError(RMW_RET_ERROR,
				sample.error.empty() ? "cannot publish data" : "cannot serialize the request: " + sample.error,
				"failed to send request");
		// write fills in sample_identity. Its sequence number comes back in the reply's related
		// identity, which take_replies copies into the request id.
		return detail::to_int64(params.sample_identity().sequence_number());
	}

	bool ClientBase::is_ready()
	{
		// True once take_replies has queued at least one reply.
		return !endpoints_->queue.empty();
	}

	bool ClientBase::execute()
	{
		detail::TakenSample reply;
		// pop can still fail, for example when the queue was emptied after is_ready; then execute
		// reports that nothing ran.
		if (!endpoints_->queue.pop(reply))
			return false;
		handle_response(reply.header, std::move(reply.message));
		return true;
	}
}
