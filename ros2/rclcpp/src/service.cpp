#include "rclcpp/service.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "detail/dds_endpoints.hpp"
#include "detail/held_replies.hpp"
#include "detail/retired_writers.hpp"
#include "detail/service_reply_linger.hpp"
#include "detail/taken_queue.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{
	namespace detail
	{
		namespace
		{
			std::atomic<std::int64_t> reply_linger_ns{500'000'000};
		}

		std::chrono::nanoseconds service_reply_linger() { return std::chrono::nanoseconds(reply_linger_ns.load()); }
		void set_service_reply_linger(std::chrono::nanoseconds linger) { reply_linger_ns = linger.count(); }
	}

	namespace detail
	{
		namespace dds = eprosima::fastdds::dds;
		namespace rtps = eprosima::fastrtps::rtps;

		/// Where replies go: which clients' reply readers the reply writer has matched, which
		/// request writer belongs to which reply reader (a client that is gone gets no reply),
		/// and the replies held for readers not matched yet. The middleware thread reports
		/// matches; the spinning thread sends.
		class ReplyRouting : public dds::DataWriterListener
		{
		public:
			ReplyRouting(const HeldReplyLimits& limits, std::shared_ptr<NodeWake> wake)
			: wake_(std::move(wake)), held_(limits)
			{
			}

			void on_publication_matched(dds::DataWriter*, const dds::PublicationMatchedStatus& status) override
			{
				rtps::GUID_t guid = rtps::iHandle2GUID(status.last_subscription_handle);
				bool wake = false;
				{
					std::lock_guard<std::mutex> lock(mutex_);
					if (status.current_count_change == 1)
					{
						readers_.insert(guid);
						if (held_.holds(client_id(guid)))
							wake = to_release_.insert(guid).second;
					}
					else if (status.current_count_change == -1)
					{
						readers_.erase(guid);
						forget_locked(guid);
					}
				}
				// The spinning thread sends what was held; writing here, inside discovery, is not safe.
				if (wake)
					notify(wake_);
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

			/// Whether the client reading at `reader` is there and matched. When matched,
			/// `earlier` gets the replies held for it, which go out first.
			Client check(const rtps::GUID_t& reader, std::vector<HeldReply>& earlier)
			{
				std::lock_guard<std::mutex> lock(mutex_);
				if (clients_.find(reader) == clients_.end())
					return Client::gone;
				if (readers_.count(reader) == 0)
					return Client::not_matched;
				earlier = held_.release(client_id(reader));
				to_release_.erase(reader);
				return Client::matched;
			}

			struct Due
			{
				std::vector<HeldReply> send;
				std::vector<HeldReply> timed_out;
				std::vector<HeldReply> pushed_out;
			};

			/// Holds a reply for a reader not matched yet. The reader may have matched or its
			/// client gone since check(): then the reply is to be sent now, or is dropped.
			Due hold(const rtps::GUID_t& reader, const rmw_request_id_t& request_id, std::vector<uint8_t> cdr)
			{
				Due due;
				std::lock_guard<std::mutex> lock(mutex_);
				if (clients_.find(reader) == clients_.end())
					return due;
				due.pushed_out = held_.hold(request_id, std::move(cdr), HeldReplies::Clock::now());
				if (readers_.count(reader) != 0)
				{
					due.send = held_.release(client_id(reader));
					to_release_.erase(reader);
				}
				return due;
			}

			/// Replies whose reader has matched, and replies whose time is up.
			Due take_due()
			{
				Due due;
				std::lock_guard<std::mutex> lock(mutex_);
				for (const auto& reader : to_release_)
				{
					auto released = held_.release(client_id(reader));
					std::move(released.begin(), released.end(), std::back_inserter(due.send));
				}
				to_release_.clear();
				due.timed_out = held_.expire(HeldReplies::Clock::now());
				return due;
			}

			bool has_due()
			{
				std::lock_guard<std::mutex> lock(mutex_);
				if (!to_release_.empty())
					return true;
				auto next = held_.next_deadline();
				return next && *next <= HeldReplies::Clock::now();
			}

			std::optional<std::chrono::nanoseconds> time_until_due()
			{
				std::lock_guard<std::mutex> lock(mutex_);
				auto next = held_.next_deadline();
				if (!next)
					return std::nullopt;
				return std::max(std::chrono::nanoseconds(0),
					std::chrono::duration_cast<std::chrono::nanoseconds>(*next - HeldReplies::Clock::now()));
			}

		private:
			static HeldReplies::ClientId client_id(const rtps::GUID_t& reader)
			{
				rmw_request_id_t id{};
				guid_to_request_id(reader, id.writer_guid);
				return HeldReplies::client_of(id);
			}

			void forget_locked(const rtps::GUID_t& endpoint)
			{
				auto it = clients_.find(endpoint);
				if (it == clients_.end())
					return;
				rtps::GUID_t other = it->second;
				for (const auto& guid : {endpoint, other})
				{
					held_.forget(client_id(guid));
					to_release_.erase(guid);
					clients_.erase(guid);
				}
			}

			const std::shared_ptr<NodeWake> wake_;
			std::mutex mutex_;
			std::set<rtps::GUID_t> readers_;
			std::map<rtps::GUID_t, rtps::GUID_t> clients_;
			HeldReplies held_;
			/// Matched readers with replies held for them.
			std::set<rtps::GUID_t> to_release_;
		};

		/// Replies wait for a late reader as long as the client's own caller plausibly waits;
		/// per client no more than the service's history would keep.
		HeldReplyLimits held_reply_limits(const rmw_qos_profile_t& qos)
		{
			HeldReplyLimits limits;
			limits.hold_for = std::chrono::seconds(10);
			if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL)
				limits.per_client = limits.total;
			else
				limits.per_client = std::max<size_t>(qos.depth, 1);
			return limits;
		}

		/// Writes a reply with the related sample identity that names its request.
		bool write_reply(DdsWriter& writer, const rmw_request_id_t& request_id, DdsSample& sample)
		{
			rtps::WriteParams params;
			params.related_sample_identity().writer_guid() = guid_from_request_id(request_id.writer_guid);
			params.related_sample_identity().sequence_number().high =
				static_cast<int32_t>(static_cast<uint64_t>(request_id.sequence_number) >> 32);
			params.related_sample_identity().sequence_number().low =
				static_cast<uint32_t>(static_cast<uint64_t>(request_id.sequence_number) & 0xFFFFFFFFu);
			return writer.write(sample, params);
		}

		/// Sends held replies whose reader has matched, logs those dropped; true when there were any.
		bool send_due(DdsWriter& writer, ReplyRouting::Due& due, const std::string& name, const rclcpp::Logger& logger)
		{
			for (auto& reply : due.send)
			{
				rcutils_uint8_array_t bytes{reply.cdr.data(), reply.cdr.size(), reply.cdr.size()};
				DdsSample sample;
				sample.serialized = &bytes;
				if (!write_reply(writer, reply.request_id, sample))
					RCLCPP_ERROR(logger, "failed to send response to %s: the middleware refused it", name.c_str());
			}
			for (size_t i = 0; i < due.timed_out.size(); ++i)
				RCLCPP_WARN(logger, "failed to send response to %s (timeout): client will not receive response",
					name.c_str());
			for (size_t i = 0; i < due.pushed_out.size(); ++i)
				RCLCPP_WARN(logger,
					"failed to send response to %s (too many responses waiting for their client): client will "
					"not receive response",
					name.c_str());
			return !due.send.empty() || !due.timed_out.empty() || !due.pushed_out.empty();
		}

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
			  shared_routing_(std::make_shared<ReplyRouting>(held_reply_limits(qos), node_base.get_wake())),
			  routing(*shared_routing_),
			  queue(qos),
			  response_type_support(response_type),
			  request_type_(request_type),
			  reply_writer(std::make_unique<DdsWriter>(node_base.get_participant(), node_base.get_node_id(),
				  dds_reply_topic_name(service_name, qos), response_type, service_endpoint_qos(qos), &routing)),
			  request_reader(std::make_unique<DdsReader>(node_base.get_participant(), node_base.get_node_id(),
				  dds_request_topic_name(service_name, qos), request_type, service_endpoint_qos(qos),
				  [this](const dds::SubscriptionMatchedStatus& status) {
					  if (status.current_count_change == -1)
						  routing.forget(rtps::iHandle2GUID(status.last_publication_handle));
				  },
				  [this](dds::DataReader* reader) { take_requests(reader); }, nullptr, node_base.get_wake()))
			{
			}

			~ServiceEndpoints()
			{
				// No more requests: the reader and its listener, which uses this object, go first.
				request_reader.reset();
				// Replies go out on the middleware's own thread after write returns. A service
				// ended right after answering (a handler that ends its own server) would take its
				// last answer with it: the writer stays, with its listener, until the clients have
				// it or half a second has passed, without holding up the thread that ends it.
				// Replies still held for a reply reader not matched yet go out from there once it
				// is, within their usual time.
				SendWaiting send_waiting;
				if (routing.time_until_due())
					send_waiting = [routing = shared_routing_, name = name, logger = logger](DdsWriter& writer) {
						auto due = routing->take_due();
						send_due(writer, due, name, logger);
						return routing->time_until_due().has_value();
					};
				retire_writer(std::move(reply_writer), shared_routing_, detail::service_reply_linger(), std::move(send_waiting));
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
						routing.add_client(reply_reader, writer);
					guid_to_request_id(named_reader ? reply_reader : writer, request.header.writer_guid);
					request.header.sequence_number = to_int64(info.sample_identity.sequence_number());
					queue.push(std::move(request));
				}
			}

		public:
			bool write_reply(const rmw_request_id_t& request_id, DdsSample& sample)
			{
				return detail::write_reply(*reply_writer, request_id, sample);
			}

			bool send(ReplyRouting::Due& due) { return send_due(*reply_writer, due, name, logger); }

			std::string name;
			rclcpp::Logger logger;

		private:
			/// The reply writer's listener: it lives as long as the writer, which may outlive this.
			std::shared_ptr<ReplyRouting> shared_routing_;

		public:
			ReplyRouting& routing;
			TakenQueue queue;
			const rosidl_runtime_cpp::MessageTypeSupport& response_type_support;

		private:
			const rosidl_runtime_cpp::MessageTypeSupport& request_type_;

		public:
			std::unique_ptr<DdsWriter> reply_writer;
			std::unique_ptr<DdsReader> request_reader;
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
		return !endpoints_->queue.empty() || endpoints_->routing.has_due();
	}

	std::optional<std::chrono::nanoseconds> ServiceBase::time_until_ready()
	{
		return endpoints_->routing.time_until_due();
	}

	bool ServiceBase::execute()
	{
		auto due = endpoints_->routing.take_due();
		bool worked = endpoints_->send(due);
		detail::TakenSample request;
		if (!endpoints_->queue.pop(request))
			return worked;
		handle_request(std::make_shared<rmw_request_id_t>(request.header), std::move(request.message));
		return true;
	}

	void ServiceBase::send_response_type_erased(const rmw_request_id_t& request_id, const void* response)
	{
		rtps::GUID_t client = detail::guid_from_request_id(request_id.writer_guid);
		// RTPS entity kinds of readers have this bit set: the client named its reply reader.
		// Discovery of that reader may lag the request (it runs separately in each direction),
		// and a reply written before the reader is matched is lost, so it waits for the reader.
		// Clients that name no reader (other vendors) are answered at once.
		constexpr uint8_t entity_id_is_reader_bit = 0x04;
		if ((client.entityId.value[3] & entity_id_is_reader_bit) != 0)
		{
			std::vector<detail::HeldReply> earlier;
			switch (endpoints_->routing.check(client, earlier))
			{
			case detail::ReplyRouting::Client::gone:
				return;
			case detail::ReplyRouting::Client::matched:
			{
				detail::ReplyRouting::Due due;
				due.send = std::move(earlier);
				endpoints_->send(due);
				break;
			}
			case detail::ReplyRouting::Client::not_matched:
			{
				std::vector<uint8_t> cdr;
				try
				{
					cdr = rosidl_runtime_cpp::serialize(endpoints_->response_type_support, response);
				}
				catch (const std::exception& error)
				{
					throw exceptions::RCLError(RMW_RET_ERROR, std::string("cannot serialize the response: ") + error.what(),
						"failed to send response");
				}
				if (cdr.empty())
					throw exceptions::RCLError(RMW_RET_ERROR, "cannot serialize the response", "failed to send response");
				auto due = endpoints_->routing.hold(client, request_id, std::move(cdr));
				endpoints_->send(due);
				return;
			}
			}
		}

		detail::DdsSample sample;
		sample.message = response;
		if (!endpoints_->write_reply(request_id, sample))
			throw exceptions::RCLError(RMW_RET_ERROR,
				sample.error.empty() ? "cannot publish data" : "cannot serialize the response: " + sample.error,
				"failed to send response");
	}
}
