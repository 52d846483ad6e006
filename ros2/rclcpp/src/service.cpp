#include "rclcpp/service.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "detail/dds_endpoints.hpp"
#include "detail/taken_queue.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{
	namespace detail
	{
		namespace dds = eprosima::fastdds::dds;
		namespace rtps = eprosima::fastrtps::rtps;

		/// Which clients' reply readers the reply writer has matched, and which request writer
		/// belongs to which reply reader; a client that is gone gets no reply.
		class ReplyMatches : public dds::DataWriterListener
		{
		public:
			void on_publication_matched(dds::DataWriter*, const dds::PublicationMatchedStatus& status) override
			{
				rtps::GUID_t guid = rtps::iHandle2GUID(status.last_subscription_handle);
				{
					std::lock_guard<std::mutex> lock(mutex_);
					if (status.current_count_change == 1)
						readers_.insert(guid);
					else if (status.current_count_change == -1)
					{
						readers_.erase(guid);
						forget_locked(guid);
					}
				}
				cv_.notify_all();
			}

			void add_client(const rtps::GUID_t& reader, const rtps::GUID_t& writer)
			{
				std::lock_guard<std::mutex> lock(mutex_);
				clients_.emplace(reader, writer);
				clients_.emplace(writer, reader);
			}

			void forget(const rtps::GUID_t& endpoint)
			{
				std::lock_guard<std::mutex> lock(mutex_);
				forget_locked(endpoint);
			}

			enum class Client
			{
				gone,
				not_matched,
				matched
			};

			Client check(const rtps::GUID_t& reader, std::chrono::milliseconds wait)
			{
				std::unique_lock<std::mutex> lock(mutex_);
				if (clients_.find(reader) == clients_.end())
					return Client::gone;
				bool matched = cv_.wait_for(lock, wait, [&] { return readers_.count(reader) != 0; });
				return matched ? Client::matched : Client::not_matched;
			}

		private:
			void forget_locked(const rtps::GUID_t& endpoint)
			{
				auto it = clients_.find(endpoint);
				if (it == clients_.end())
					return;
				clients_.erase(it->second);
				clients_.erase(endpoint);
			}

			std::mutex mutex_;
			std::condition_variable cv_;
			std::set<rtps::GUID_t> readers_;
			std::map<rtps::GUID_t, rtps::GUID_t> clients_;
		};

		/// Requests are taken from DDS as they arrive, on the middleware thread, so that a burst
		/// of them waits here rather than overflowing the reader's history.
		class ServiceEndpoints
		{
		public:
			ServiceEndpoints(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
				const rosidl_runtime_cpp::MessageTypeSupport& request_type,
				const rosidl_runtime_cpp::MessageTypeSupport& response_type, const rmw_qos_profile_t& qos)
			: name(service_name),
			  logger(rclcpp::get_logger("rclcpp")),
			  queue(qos),
			  request_type_(request_type),
			  reply_writer(node_base.get_participant(), node_base.get_node_id(),
				  dds_reply_topic_name(service_name, qos), response_type, service_endpoint_qos(qos), &matches),
			  request_reader(node_base.get_participant(), node_base.get_node_id(),
				  dds_request_topic_name(service_name, qos), request_type, service_endpoint_qos(qos),
				  [this](const dds::SubscriptionMatchedStatus& status) {
					  if (status.current_count_change == -1)
						  matches.forget(rtps::iHandle2GUID(status.last_publication_handle));
				  },
				  [this](dds::DataReader* reader) { take_requests(reader); })
			{
			}

		private:
			void take_requests(dds::DataReader* reader)
			{
				for (;;)
				{
					TakenSample request;
					request.message = request_type_.create();
					DdsSample sample;
					sample.message_out = request.message.get();
					dds::SampleInfo info;
					if (!DdsReader::take(reader, sample, info))
						return;
					// A client of rmw_fastrtps names its reply reader in the related sample
					// identity; the reply goes to that reader. Clients that do not (other
					// vendors) are named by their request writer.
					const rtps::GUID_t& writer = info.sample_identity.writer_guid();
					const rtps::GUID_t& reply_reader = info.related_sample_identity.writer_guid();
					bool named_reader = reply_reader != rtps::GUID_t::unknown();
					if (named_reader)
						matches.add_client(reply_reader, writer);
					guid_to_request_id(named_reader ? reply_reader : writer, request.header.writer_guid);
					request.header.sequence_number = to_int64(info.sample_identity.sequence_number());
					queue.push(std::move(request));
				}
			}

		public:
			std::string name;
			rclcpp::Logger logger;
			ReplyMatches matches;
			TakenQueue queue;

		private:
			const rosidl_runtime_cpp::MessageTypeSupport& request_type_;

		public:
			// Last, so that the listeners are gone before anything they use.
			DdsWriter reply_writer;
			DdsReader request_reader;
		};
	}

	namespace dds = eprosima::fastdds::dds;
	namespace rtps = eprosima::fastrtps::rtps;

	ServiceBase::ServiceBase(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
		const rosidl_runtime_cpp::MessageTypeSupport& request_type,
		const rosidl_runtime_cpp::MessageTypeSupport& response_type, const rmw_qos_profile_t& qos)
	: endpoints_(std::make_unique<detail::ServiceEndpoints>(node_base, service_name, request_type, response_type, qos))
	{
	}

	ServiceBase::~ServiceBase() = default;

	const char* ServiceBase::get_service_name() const
	{
		return endpoints_->name.c_str();
	}

	bool ServiceBase::is_ready()
	{
		return !endpoints_->queue.empty();
	}

	bool ServiceBase::execute()
	{
		detail::TakenSample request;
		if (!endpoints_->queue.pop(request))
			return false;
		handle_request(std::make_shared<rmw_request_id_t>(request.header), std::move(request.message));
		return true;
	}

	void ServiceBase::send_response_type_erased(const rmw_request_id_t& request_id, const void* response)
	{
		rtps::WriteParams params;
		rtps::GUID_t client = detail::guid_from_request_id(request_id.writer_guid);
		params.related_sample_identity().writer_guid() = client;
		params.related_sample_identity().sequence_number().high =
			static_cast<int32_t>(static_cast<uint64_t>(request_id.sequence_number) >> 32);
		params.related_sample_identity().sequence_number().low =
			static_cast<uint32_t>(static_cast<uint64_t>(request_id.sequence_number) & 0xFFFFFFFFu);

		// RTPS entity kinds of readers have this bit set: the client named its reply reader,
		// so wait briefly for that reader to match before writing, as rmw_fastrtps does.
		constexpr uint8_t entity_id_is_reader_bit = 0x04;
		if ((client.entityId.value[3] & entity_id_is_reader_bit) != 0)
		{
			switch (endpoints_->matches.check(client, std::chrono::milliseconds(100)))
			{
			case detail::ReplyMatches::Client::gone:
				return;
			case detail::ReplyMatches::Client::not_matched:
				RCLCPP_WARN(endpoints_->logger, "failed to send response to %s (timeout): client will not receive response",
					endpoints_->name.c_str());
				return;
			case detail::ReplyMatches::Client::matched:
				break;
			}
		}

		detail::DdsSample sample;
		sample.message = response;
		if (!endpoints_->reply_writer.writer->write(&sample, params))
			throw exceptions::RCLError(RMW_RET_ERROR,
				sample.error.empty() ? "cannot publish data" : "cannot serialize the response: " + sample.error,
				"failed to send response");
	}
}
