#pragma once

#include "communication/ROSMsgDLLPreloader.h"
#include "communication/SimpleROSInterfaces.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Tessaryn::ROS
{
	namespace detail
	{
		template <typename R, typename = void>
		struct HasSuccess : std::false_type
		{
		};
		template <typename R>
		struct HasSuccess<R, std::void_t<decltype(std::declval<R&>().success = false)>> : std::true_type
		{
		};
		template <typename R, typename = void>
		struct HasMessage : std::false_type
		{
		};
		template <typename R>
		struct HasMessage<R, std::void_t<decltype(std::declval<R&>().message = std::string())>> : std::true_type
		{
		};
	}

	/// Offers one service of type T on the ROS manager's main node; the handler answers each
	/// request on the spin thread.
	template <typename T>
	class SimpleROSServiceServer : public SimpleROSServiceServerInterface
	{
	public:
		using Request = typename T::Request;
		using Response = typename T::Response;
		using Handler = std::function<Response(const Request&)>;

		SimpleROSServiceServer(std::string serviceName, std::string serviceType, Handler handler)
			: m_preloader(ROSMsgDLLPreloader::fromTopicType(serviceType))
			, m_serviceName(std::move(serviceName))
			, m_type(std::move(serviceType))
			, m_handler(std::move(handler))
		{
		}

		~SimpleROSServiceServer() override
		{
			// A request may be in the handler on the spin thread: wait for it and turn away
			// later ones before the handler goes.
			{
				std::lock_guard<std::mutex> lock(m_gate->mutex);
				m_gate->open = false;
			}
			m_service.reset();
		}

		SimpleROSServiceServer(const SimpleROSServiceServer&) = delete;
		SimpleROSServiceServer& operator=(const SimpleROSServiceServer&) = delete;

		bool connect() override
		{
			if (isConnected())
				return true;
			if (m_serviceName.empty())
			{
				Log::log(Log::Error, "", "cannot start ROS service caller without a service name ");
				return false;
			}
			auto node = TessarynROSManager::instance()->mainNode();
			if (!node)
			{
				Log::log(Log::Error, "", "Cannot offer the service " + m_serviceName + ": ROS is not running");
				return false;
			}
			m_service = node->template create_service<T>(m_serviceName,
				[this, gate = m_gate](std::shared_ptr<Request> request, std::shared_ptr<Response> response) {
					std::lock_guard<std::mutex> lock(gate->mutex);
					if (gate->open)
						callback(request, response);
				},
				rmw_qos_profile_services_default);
			return true;
		}

		bool disconnect() override
		{
			m_service.reset();
			return true;
		}

		bool isConnected() override { return m_service != nullptr; }

		/// Answers one request with the handler's response. A handler that throws must not end
		/// the spin thread that every endpoint shares: one error line, and the request is
		/// answered with a failure (`success` false and the error as `message`, where the
		/// response has these fields; otherwise the default response).
		void callback(std::shared_ptr<Request> request, std::shared_ptr<Response> response)
		{
			try
			{
				*response = m_handler(*request);
				return;
			}
			catch (const std::exception& e)
			{
				answerWithFailure(*response, e.what());
			}
			catch (...)
			{
				answerWithFailure(*response, "unknown exception");
			}
		}

		const std::string& serviceName() const { return m_serviceName; }

	private:
		void answerWithFailure(Response& response, const std::string& error)
		{
			Log::log(Log::Error, "", "The handler of the service " + m_serviceName + " failed: " + error);
			response = Response();
			if constexpr (detail::HasSuccess<Response>::value)
				response.success = false;
			if constexpr (detail::HasMessage<Response>::value)
				response.message = error;
		}

		struct HandlerGate
		{
			std::mutex mutex;
			bool open = true;
		};

		std::optional<ROSMsgDLLPreloader> m_preloader;
		std::shared_ptr<rclcpp::Service<T>> m_service;
		std::string m_serviceName;
		std::string m_type;
		Handler m_handler;
		std::shared_ptr<HandlerGate> m_gate = std::make_shared<HandlerGate>();
	};
}
