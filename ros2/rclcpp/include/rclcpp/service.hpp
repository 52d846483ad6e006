#pragma once

// Services: a reader of requests on "rq/<name>Request" and a writer of replies on
// "rr/<name>Reply". Requests are taken and answered on the thread that spins the node; the
// reply carries the request's identity so that only the calling client accepts it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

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
		class ServiceEndpoints;
	}

	class ServiceBase : public Waitable
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(ServiceBase)

		/// `service_name` is already expanded. Throws rclcpp::exceptions::RCLError when the DDS
		/// entities cannot be created.
		ServiceBase(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
			const rosidl_runtime_cpp::MessageTypeSupport& request_type,
			const rosidl_runtime_cpp::MessageTypeSupport& response_type, const rmw_qos_profile_t& qos);
		~ServiceBase() override;
		ServiceBase(const ServiceBase&) = delete;
		ServiceBase& operator=(const ServiceBase&) = delete;

		const char* get_service_name() const;

		bool is_ready() override;
		bool execute() override;
		/// While replies wait for their client's reader: when the oldest one's time is up.
		std::optional<std::chrono::nanoseconds> time_until_ready() override;

	protected:
		/// Runs on the spinning thread with one request.
		virtual void handle_request(std::shared_ptr<rmw_request_id_t> request_header,
			std::shared_ptr<void> request) = 0;
		/// Sends a reply to the client that `request_id` names; never blocks. A client that has
		/// gone gets nothing. When the client's reply reader has not been discovered yet (its
		/// request can arrive first), the reply is kept and sent by the spinning thread once
		/// the reader matches; after 10 s, or beyond the service's history depth of replies
		/// for that client, it is dropped with a warning. Throws RCLError when the reply cannot
		/// be serialised or the middleware refuses it.
		void send_response_type_erased(const rmw_request_id_t& request_id, const void* response);

	private:
		std::unique_ptr<detail::ServiceEndpoints> endpoints_;
	};

	template <typename ServiceT>
	class Service;

	/// One of rclcpp's service callback signatures.
	template <typename ServiceT>
	class AnyServiceCallback
	{
	public:
		using SharedRequest = std::shared_ptr<typename ServiceT::Request>;
		using SharedResponse = std::shared_ptr<typename ServiceT::Response>;
		using SharedHeader = std::shared_ptr<rmw_request_id_t>;

		template <typename CallbackT>
		void set(CallbackT callback)
		{
			if constexpr (std::is_invocable_v<CallbackT&, SharedRequest, SharedResponse>)
				plain_ = std::move(callback);
			else if constexpr (std::is_invocable_v<CallbackT&, SharedHeader, SharedRequest, SharedResponse>)
				with_header_ = std::move(callback);
			else if constexpr (std::is_invocable_v<CallbackT&, std::shared_ptr<Service<ServiceT>>, SharedHeader,
								   SharedRequest>)
				deferred_ = std::move(callback);
			else
				static_assert(std::is_invocable_v<CallbackT&, SharedRequest, SharedResponse>,
					"unsupported service callback signature");
		}

		/// The response to send now, or null when the callback answers later itself.
		SharedResponse dispatch(const std::shared_ptr<Service<ServiceT>>& service, const SharedHeader& header,
			const SharedRequest& request)
		{
			if (deferred_)
			{
				deferred_(service, header, request);
				return nullptr;
			}
			auto response = std::make_shared<typename ServiceT::Response>();
			if (with_header_)
				with_header_(header, request, response);
			else if (plain_)
				plain_(request, response);
			return response;
		}

	private:
		std::function<void(SharedRequest, SharedResponse)> plain_;
		std::function<void(SharedHeader, SharedRequest, SharedResponse)> with_header_;
		std::function<void(std::shared_ptr<Service<ServiceT>>, SharedHeader, SharedRequest)> deferred_;
	};

	template <typename ServiceT>
	class Service : public ServiceBase, public std::enable_shared_from_this<Service<ServiceT>>
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Service<ServiceT>)
		using CallbackType = std::function<void(std::shared_ptr<typename ServiceT::Request>,
			std::shared_ptr<typename ServiceT::Response>)>;

		Service(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
			AnyServiceCallback<ServiceT> callback, const rmw_qos_profile_t& qos)
		: ServiceBase(node_base, service_name,
			  rosidl_runtime_cpp::get_message_type_support<typename ServiceT::Request>(),
			  rosidl_runtime_cpp::get_message_type_support<typename ServiceT::Response>(), qos),
		  callback_(std::move(callback))
		{
		}

		/// Answers a request taken earlier (callbacks that answer later keep its header).
		void send_response(rmw_request_id_t& req_id, typename ServiceT::Response& response)
		{
			send_response_type_erased(req_id, &response);
		}

	protected:
		void handle_request(std::shared_ptr<rmw_request_id_t> request_header, std::shared_ptr<void> request) override
		{
			auto typed = std::static_pointer_cast<typename ServiceT::Request>(request);
			auto response = callback_.dispatch(this->shared_from_this(), request_header, typed);
			if (response)
				send_response(*request_header, *response);
		}

	private:
		AnyServiceCallback<ServiceT> callback_;
	};
}
