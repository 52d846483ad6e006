/*
 * Wraps ROS topics of four message types as listeners. Each class owns a typed SimpleROSListener
 * for its message type and sends received values out through its own signal. The start, stop and
 * isRunning methods come from SimpleROSListenerInterface.
 */
#pragma once

#include "communication/SimpleROSInterfaces.h"

#include <Tessaryn/Data/PointCloud.h>
#include <Tessaryn/Signals/SignalImpl.h>
#include <Tessaryn/Signals/SignalReceiver.h>

#include <memory>
#include <string>

namespace Tessaryn::ROS
{
	// Only declared here, so the listeners hold it through unique_ptr, whose deleter needs the
	// full type only where each destructor is defined.
	template <typename T>
	class SimpleROSListener;
}

namespace std_msgs::msg
{
	// Incomplete message types suffice because they appear only as template arguments of the held
	// listener.
	struct Float32;
	struct String;
	struct Int32;
}

namespace sensor_msgs::msg
{
	struct PointCloud2;
}

namespace Tessaryn::ROS
{
	/// std_msgs/Float32 values; the reference is valid while the emission runs.
	class SimpleROSFloatListener : public SimpleROSListenerInterface, private Tessaryn::SignalReceiver
	{
	public:
		explicit SimpleROSFloatListener(const std::string& topic);
		// Declared here and defined elsewhere, because destroying m_listener needs
		// SimpleROSListener<Float32> complete, which it is not in this header.
		~SimpleROSFloatListener() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		Tessaryn::SignalImpl<false, const float&> floatReceived;

	private:
		std::unique_ptr<SimpleROSListener<std_msgs::msg::Float32>> m_listener;
	};

	/// std_msgs/String texts; the reference is valid while the emission runs.
	class SimpleROSStringListener : public SimpleROSListenerInterface, private Tessaryn::SignalReceiver
	{
	public:
		explicit SimpleROSStringListener(const std::string& topic);
		~SimpleROSStringListener() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		Tessaryn::SignalImpl<false, const std::string&> stringReceived;

	private:
		std::unique_ptr<SimpleROSListener<std_msgs::msg::String>> m_listener;
	};

	/// std_msgs/Int32 values.
	class SimpleROSIntListener : public SimpleROSListenerInterface, private Tessaryn::SignalReceiver
	{
	public:
		explicit SimpleROSIntListener(const std::string& topic);
		~SimpleROSIntListener() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		// Passed by value, so unlike the float and string signals the received number outlives the
		// emission.
		Tessaryn::SignalImpl<false, int> intReceived;

	private:
		std::unique_ptr<SimpleROSListener<std_msgs::msg::Int32>> m_listener;
	};

	/// sensor_msgs/PointCloud2 clouds in millimetres; malformed clouds are dropped with a log line.
	class SimpleROSPointCloudListener : public SimpleROSListenerInterface, private Tessaryn::SignalReceiver
	{
	public:
		explicit SimpleROSPointCloudListener(const std::string& topic);
		~SimpleROSPointCloudListener() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		Tessaryn::SignalImpl<false, const Tessaryn::PointCloud&> pointCloudReceived;

	private:
		// The unique_ptr member makes the class move-only: its implicit copy constructor is
		// deleted.
		std::unique_ptr<SimpleROSListener<sensor_msgs::msg::PointCloud2>> m_listener;
	};
}
