#pragma once

#include "communication/ROSMsgDLLPreloader.h"
#include "communication/SimpleROSInterfaces.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Tessaryn::ROS
{
	/// The wait of `waitForService(milliseconds)`: a count too large for nanoseconds becomes the
	/// longest wait there is, never a negative one (which would mean waiting forever).
	inline std::chrono::nanoseconds serviceWaitTimeout(unsigned long milliseconds)
	{
		constexpr auto kLongest = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max());
		if (milliseconds >= static_cast<unsigned long>(kLongest.count()))
			return std::chrono::nanoseconds::max();
		return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
	}

	/// Client of one service of type T on the ROS manager's main node. Responses arrive on the
	/// spin thread and complete the future that `call` returned; no thread waits per call, so a
	/// caller that gives up on a server that never answers just drops its future.
	template <typename T>
	class SimpleROSServiceCaller : public SimpleROSServiceCallerInterface
	{
	public:
		using Request = typename T::Request;
		using Response = typename T::Response;

		SimpleROSServiceCaller(std::string serviceName, std::string serviceType)
			: m_preloader(ROSMsgDLLPreloader::fromTopicType(serviceType))
			, m_serviceName(std::move(serviceName))
			, m_type(std::move(serviceType))
		{
			TessarynROSManager::instance();
		}

		~SimpleROSServiceCaller() override
		{
			// The executor keeps the client, and so a reply, alive through its current pass:
			// closing the gate waits for a conversion in progress and turns away every later
			// reply, whose promise then breaks instead of reaching what the caller owned.
			{
				std::lock_guard<std::mutex> lock(m_gate->mutex);
				m_gate->open = false;
			}
			m_client.reset();
		}

		SimpleROSServiceCaller(const SimpleROSServiceCaller&) = delete;
		SimpleROSServiceCaller& operator=(const SimpleROSServiceCaller&) = delete;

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
				Log::log(Log::Error, "", "Cannot connect to the service " + m_serviceName + ": ROS is not running");
				return false;
			}
			m_client = node->template create_client<T>(m_serviceName, rmw_qos_profile_services_default);
			return true;
		}

		bool disconnect() override
		{
			m_client.reset();
			return true;
		}

		bool isConnected() override { return m_client != nullptr; }

		bool waitForService(unsigned long milliseconds) override
		{
			if (!m_client)
			{
				Log::log(Log::Error, "", "The service " + m_serviceName + " was not connected, can't wait for service");
				return false;
			}
			return m_client->wait_for_service(serviceWaitTimeout(milliseconds));
		}

		/// Sends a copy of the request; empty when not connected. The future holds the response,
		/// or the error of a request that could not be sent.
		std::optional<std::future<Response>> call(const Request& request)
		{
			return callAndThen<Response>(request, [](const Response& response) { return response; });
		}

		/// As `call`, with the response turned into a Result by `convert` on the spin thread
		/// before the future becomes ready.
		template <typename Result, typename Convert>
		std::optional<std::future<Result>> callAndThen(const Request& request, Convert convert)
		{
			if (!m_client)
			{
				Log::log(Log::Error, "", "The service " + m_serviceName + " was not connected, can't call");
				return std::nullopt;
			}
			auto promise = std::make_shared<std::promise<Result>>();
			std::future<Result> future = promise->get_future();
			try
			{
				m_client->async_send_request(std::make_shared<Request>(request),
					[promise, gate = m_gate, convert = std::move(convert)](typename rclcpp::Client<T>::SharedFuture response) {
						std::lock_guard<std::mutex> lock(gate->mutex);
						if (!gate->open)
							return;
						try
						{
							promise->set_value(convert(*response.get()));
						}
						catch (...)
						{
							promise->set_exception(std::current_exception());
						}
					});
			}
			catch (...)
			{
				promise->set_exception(std::current_exception());
			}
			return future;
		}

		const std::string& serviceName() const { return m_serviceName; }

	private:
		struct ReplyGate
		{
			std::mutex mutex;
			bool open = true;
		};

		std::optional<ROSMsgDLLPreloader> m_preloader;
		std::shared_ptr<rclcpp::Client<T>> m_client;
		std::string m_serviceName;
		std::string m_type;
		std::shared_ptr<ReplyGate> m_gate = std::make_shared<ReplyGate>();
	};
}
