#pragma once

// Clients: a writer of requests on "rq/<name>Request" and a reader of replies on
// "rr/<name>Reply". Each request goes out with the reply reader's GUID as its related
// sample identity (as rmw_fastrtps sends it); a reply is accepted only when it names this
// client and a request still pending, and it completes that request's future on the thread
// that spins the client's node. Destroying a client abandons its pending requests: their
// futures report a broken promise and no callback runs.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/waitable.hpp"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"
#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp
{
	namespace detail
	{
		class ClientEndpoints;

		/// A future together with the sequence number of the request it waits for.
		template <typename FutureT>
		struct FutureAndRequestId
		{
			FutureT future;
			int64_t request_id;

			FutureAndRequestId(FutureT impl, int64_t req_id) : future(std::move(impl)), request_id(req_id) {}

			operator FutureT&() { return future; }
			auto get() { return future.get(); }
			bool valid() const noexcept { return future.valid(); }
			void wait() const { future.wait(); }
			template <class Rep, class Period>
			std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout_duration) const
			{
				return future.wait_for(timeout_duration);
			}
			template <class Clock, class Duration>
			std::future_status wait_until(const std::chrono::time_point<Clock, Duration>& timeout_time) const
			{
				return future.wait_until(timeout_time);
			}
		};
	}

	class ClientBase : public Waitable
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(ClientBase)

		/// `service_name` is already expanded. Throws rclcpp::exceptions::RCLError when the DDS
		/// entities cannot be created.
		ClientBase(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
			const rosidl_runtime_cpp::MessageTypeSupport& request_type,
			const rosidl_runtime_cpp::MessageTypeSupport& response_type, const rmw_qos_profile_t& qos);
		~ClientBase() override;
		ClientBase(const ClientBase&) = delete;
		ClientBase& operator=(const ClientBase&) = delete;

		const char* get_service_name() const;

		/// True when one server's request reader and reply writer (one participant's) have both
		/// matched this client. Whether the server has discovered this client's reply reader
		/// yet cannot be seen from here; the server keeps a reply until it has.
		bool service_is_ready() const;

		/// Waits up to `timeout` (negative: without limit) for a server; false on timeout or
		/// when the context is shut down.
		template <typename RepT = int64_t, typename RatioT = std::milli>
		bool wait_for_service(std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			return wait_for_service_nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
		}

		bool is_ready() override;
		bool execute() override;

	protected:
		bool wait_for_service_nanoseconds(std::chrono::nanoseconds timeout);
		/// Writes a request; returns its sequence number. Throws RCLError ("failed to send
		/// request") when the middleware refuses it. Call with the pending-request lock held,
		/// so that the reply cannot be handled before the request is recorded.
		int64_t send_request_type_erased(const void* request);
		/// Runs on the spinning thread with a reply to a request of this client.
		virtual void handle_response(const rmw_request_id_t& request_header, std::shared_ptr<void> response) = 0;

	private:
		std::unique_ptr<detail::ClientEndpoints> endpoints_;
	};

	template <typename ServiceT>
	class Client : public ClientBase
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Client<ServiceT>)

		using Request = typename ServiceT::Request;
		using Response = typename ServiceT::Response;
		using SharedRequest = std::shared_ptr<Request>;
		using SharedResponse = std::shared_ptr<Response>;
		using Promise = std::promise<SharedResponse>;
		using SharedPromise = std::shared_ptr<Promise>;
		using Future = std::future<SharedResponse>;
		using SharedFuture = std::shared_future<SharedResponse>;
		using CallbackType = std::function<void(SharedFuture)>;

		struct FutureAndRequestId : detail::FutureAndRequestId<Future>
		{
			using detail::FutureAndRequestId<Future>::FutureAndRequestId;
			SharedFuture share() noexcept { return this->future.share(); }
		};
		struct SharedFutureAndRequestId : detail::FutureAndRequestId<SharedFuture>
		{
			using detail::FutureAndRequestId<SharedFuture>::FutureAndRequestId;
		};

		Client(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
			const rmw_qos_profile_t& qos)
		: ClientBase(node_base, service_name, rosidl_runtime_cpp::get_message_type_support<Request>(),
			  rosidl_runtime_cpp::get_message_type_support<Response>(), qos)
		{
		}

		/// Sends the request; the future completes when the reply has been handled by the
		/// executor spinning this client's node.
		FutureAndRequestId async_send_request(SharedRequest request)
		{
			std::lock_guard<std::mutex> lock(pending_mutex_);
			int64_t id = send_request_type_erased(request.get());
			Future future = pending_[id].promise.get_future();
			return FutureAndRequestId(std::move(future), id);
		}

		/// As above, and runs `cb` with the completed future on the spinning thread.
		template <typename CallbackT,
			typename std::enable_if_t<std::is_invocable_v<CallbackT&, SharedFuture>, int> = 0>
		SharedFutureAndRequestId async_send_request(SharedRequest request, CallbackT&& cb)
		{
			std::lock_guard<std::mutex> lock(pending_mutex_);
			int64_t id = send_request_type_erased(request.get());
			auto& entry = pending_[id];
			entry.shared = entry.promise.get_future().share();
			entry.callback = CallbackType(std::forward<CallbackT>(cb));
			return SharedFutureAndRequestId(entry.shared, id);
		}

		/// Forgets a pending request: its reply, should it come, is dropped.
		bool remove_pending_request(int64_t request_id)
		{
			std::lock_guard<std::mutex> lock(pending_mutex_);
			return pending_.erase(request_id) != 0;
		}

		size_t prune_pending_requests()
		{
			std::lock_guard<std::mutex> lock(pending_mutex_);
			size_t count = pending_.size();
			pending_.clear();
			return count;
		}

	protected:
		void handle_response(const rmw_request_id_t& request_header, std::shared_ptr<void> response) override
		{
			Pending entry;
			{
				std::lock_guard<std::mutex> lock(pending_mutex_);
				auto it = pending_.find(request_header.sequence_number);
				// A reply to a request this client no longer waits for.
				if (it == pending_.end())
					return;
				entry = std::move(it->second);
				pending_.erase(it);
			}
			entry.promise.set_value(std::static_pointer_cast<Response>(response));
			if (entry.callback)
				entry.callback(entry.shared);
		}

	private:
		struct Pending
		{
			Promise promise;
			SharedFuture shared;
			CallbackType callback;
		};

		std::mutex pending_mutex_;
		std::map<int64_t, Pending> pending_;
	};
}
