#pragma once

#include "communication/SimpleROSInterfaces.h"
#include "communication/SimpleROSServiceServer.h"

#include <std_srvs/srv/empty.hpp>
#include <std_srvs/srv/set_bool.hpp>
#include <std_srvs/srv/trigger.hpp>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <variant>

namespace Tessaryn::ROS
{
	/// Calls a std_srvs/Trigger service; the future yields the response's success, and false
	/// when the caller is not connected.
	class SimpleROSTriggerServiceCaller : public SimpleROSServiceCallerInterface
	{
	public:
		explicit SimpleROSTriggerServiceCaller(const std::string& serviceName);
		~SimpleROSTriggerServiceCaller() override;

		bool connect() override;
		bool disconnect() override;
		bool isConnected() override;
		bool waitForService(unsigned long milliseconds) override;

		std::future<bool> call();
		/// A copy of the message of the last response received; read it once the call's future
		/// is ready. Safe while other calls are answered.
		std::string message();

		class Impl;

	private:
		std::unique_ptr<Impl> m_impl;
	};

	/// Calls a std_srvs/Empty service; the future is ready when the call finished, and holds an
	/// error when the caller is not connected or the request failed.
	class SimpleROSEmptyServiceCaller : public SimpleROSServiceCallerInterface
	{
	public:
		explicit SimpleROSEmptyServiceCaller(const std::string& serviceName);
		~SimpleROSEmptyServiceCaller() override;

		bool connect() override;
		bool disconnect() override;
		bool isConnected() override;
		bool waitForService(unsigned long milliseconds) override;

		std::future<std::monostate> call();
		/// A copy of the message of the last response received.
		std::string message();

		class Impl;

	private:
		std::unique_ptr<Impl> m_impl;
	};

	/// Calls a std_srvs/SetBool service with a value; the future yields the response's success.
	class SimpleROSSetBoolServiceCaller : public SimpleROSServiceCallerInterface
	{
	public:
		explicit SimpleROSSetBoolServiceCaller(const std::string& serviceName);
		~SimpleROSSetBoolServiceCaller() override;

		bool connect() override;
		bool disconnect() override;
		bool isConnected() override;
		bool waitForService(unsigned long milliseconds) override;

		std::future<bool> call(bool value);
		/// A copy of the message of the last response received.
		std::string message();

		class Impl;

	private:
		std::unique_ptr<Impl> m_impl;
	};
}

namespace Tessaryn::ROS
{
	/// Offers a std_srvs/Trigger service answered with the callback's result.
	class SimpleROSTriggerServiceServer : public SimpleROSServiceServerInterface
	{
	public:
		SimpleROSTriggerServiceServer(const std::string& serviceName, std::function<bool()> callback);
		~SimpleROSTriggerServiceServer() override;

		bool connect() override;
		bool disconnect() override;
		bool isConnected() override;

	private:
		// Its handler owns the callback.
		std::unique_ptr<SimpleROSServiceServer<std_srvs::srv::Trigger>> m_server;
	};

	/// Offers a std_srvs/Empty service that runs the callback for every request.
	class SimpleROSEmptyServiceServer : public SimpleROSServiceServerInterface
	{
	public:
		SimpleROSEmptyServiceServer(const std::string& serviceName, std::function<bool()> callback);
		~SimpleROSEmptyServiceServer() override;

		bool connect() override;
		bool disconnect() override;
		bool isConnected() override;

	private:
		// Its handler owns the callback.
		std::unique_ptr<SimpleROSServiceServer<std_srvs::srv::Empty>> m_server;
	};

	/// Offers a std_srvs/SetBool service answered with the callback's result for the request.
	class SimpleROSSetBoolServiceServer : public SimpleROSServiceServerInterface
	{
	public:
		SimpleROSSetBoolServiceServer(const std::string& serviceName, std::function<bool(bool)> callback);
		~SimpleROSSetBoolServiceServer() override;

		bool connect() override;
		bool disconnect() override;
		bool isConnected() override;

	private:
		// Its handler owns the callback.
		std::unique_ptr<SimpleROSServiceServer<std_srvs::srv::SetBool>> m_server;
	};
}
