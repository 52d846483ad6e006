#pragma once

#include <cstdint>

namespace Tessaryn::ROS
{
	/// Topic listeners, driven without knowing their message type.
	class SimpleROSListenerInterface
	{
	public:
		virtual bool start() = 0;
		virtual bool stop() = 0;
		virtual bool isRunning() = 0;
		virtual ~SimpleROSListenerInterface() = default;
	};

	/// Topic publishers; the counter numbers the stamped messages of the tracking publisher.
	class SimpleROSPublisherInterface
	{
	public:
		virtual bool start() = 0;
		virtual bool stop() = 0;
		virtual bool isRunning() = 0;
		virtual ~SimpleROSPublisherInterface() = default;

		std::int32_t m_messageCounter = 0;
	};

	/// Service clients; connected says nothing about whether a server answers.
	class SimpleROSServiceCallerInterface
	{
	public:
		virtual bool connect() = 0;
		virtual bool disconnect() = 0;
		virtual bool isConnected() = 0;
		virtual bool waitForService(unsigned long milliseconds) = 0;
		virtual ~SimpleROSServiceCallerInterface() = default;
	};

	/// Service servers.
	class SimpleROSServiceServerInterface
	{
	public:
		virtual bool connect() = 0;
		virtual bool disconnect() = 0;
		virtual bool isConnected() = 0;
		virtual ~SimpleROSServiceServerInterface() = default;
	};
}
