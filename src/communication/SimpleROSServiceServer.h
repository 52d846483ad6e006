#pragma once

#include "communication/ROSMsgDLLPreloader.h"
#include "communication/SimpleROSCallbackGate.h"
#include "communication/SimpleROSInterfaces.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <exception>
#include <functional>
#include <memory>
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
			, m_answer(std::make_shared<Answer>(Answer{m_serviceName, std::move(handler)}))
		{
		}

		~SimpleROSServiceServer() override
		{
			// A request may be in the handler on the spin thread: wait for it and turn away later
			// ones before the handler goes. A handler that ends its own server cannot be waited
			// for: the service and the type-support libraries then go once it has returned.
			if (m_gate->close("The ROS service server " + m_serviceName))
			{
				m_gate->releaseAfterCallback(std::move(m_service));
				if (m_preloader)
					m_gate->releaseAfterCallback(std::make_shared<ROSMsgDLLPreloader>(std::move(*m_preloader)));
				return;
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
			// Each connection has a gate of its own, so a request of an earlier connection that
			// the executor still holds never reaches the handler.
			m_gate = std::make_shared<SimpleROSCallbackGate>();
			m_service = node->template create_service<T>(m_serviceName,
				[gate = m_gate, answer = m_answer](std::shared_ptr<Request> request, std::shared_ptr<Response> response) {
					gate->run([&] { answer->respond(*request, *response); });
				},
				rmw_qos_profile_services_default);
			return true;
		}

		bool disconnect() override
		{
			// A request taken in the same executor pass must not reach the handler any more.
			if (m_gate->close("The ROS service server " + m_serviceName))
				m_gate->releaseAfterCallback(std::move(m_service));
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
			m_answer->respond(*request, *response);
		}

		const std::string& serviceName() const { return m_serviceName; }

	private:
		// The handler with what it needs to answer, kept apart from the server so that a handler
		// that ends its server returns into memory that still exists.
		struct Answer
		{
			std::string serviceName;
			Handler handler;

			void respond(const Request& request, Response& response)
			{
				try
				{
					response = handler(request);
					return;
				}
				catch (const std::exception& e)
				{
					fail(response, e.what());
				}
				catch (...)
				{
					fail(response, "unknown exception");
				}
			}

			void fail(Response& response, const std::string& error)
			{
				Log::log(Log::Error, "", "The handler of the service " + serviceName + " failed: " + error);
				response = Response();
				if constexpr (detail::HasSuccess<Response>::value)
					response.success = false;
				if constexpr (detail::HasMessage<Response>::value)
					response.message = error;
			}
		};

		std::optional<ROSMsgDLLPreloader> m_preloader;
		std::shared_ptr<rclcpp::Service<T>> m_service;
		std::string m_serviceName;
		std::string m_type;
		std::shared_ptr<Answer> m_answer;
		std::shared_ptr<SimpleROSCallbackGate> m_gate = std::make_shared<SimpleROSCallbackGate>();
	};
}
