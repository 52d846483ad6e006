/*
 * Value listeners, each owning a generic listener on a fixed message type with queue depth 10.
 * Each one's lambda captures the wrapper and emits the message's content on the wrapper's signal
 * from the spin thread. start, stop and isRunning forward to the generic listener, and each
 * destructor resets it explicitly.
 */
#include "communication/SimpleROSValueListeners.h"

#include "communication/SimpleROSListener.h"
#include "runtime/ROSConversions.h"

#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/float32.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>

namespace Tessaryn::ROS
{
	// Each destructor ends delivery (the generic listener goes first) before the signal and the
	// receiver base that the callback reaches are destroyed.

	SimpleROSFloatListener::SimpleROSFloatListener(const std::string& topic)
		: m_listener(std::make_unique<SimpleROSListener<std_msgs::msg::Float32>>(
			  topic, "std_msgs/Float32", [this](const std_msgs::msg::Float32& m) { floatReceived.emitSignal(m.data); }, 10))
	{
	}
	// A reset in the body runs before any member or base is destroyed, whatever order they are
	// declared in. So the captured this stays valid while delivery ends.
	SimpleROSFloatListener::~SimpleROSFloatListener() { m_listener.reset(); }
	// Messages reach floatReceived only between start and stop. Construction alone subscribes to
	// nothing.
	bool SimpleROSFloatListener::start() { return m_listener->start(); }
	bool SimpleROSFloatListener::stop() { return m_listener->stop(); }
	bool SimpleROSFloatListener::isRunning() { return m_listener->isRunning(); }

	SimpleROSStringListener::SimpleROSStringListener(const std::string& topic)
		: m_listener(std::make_unique<SimpleROSListener<std_msgs::msg::String>>(
			  topic, "std_msgs/String", [this](const std_msgs::msg::String& m) { stringReceived.emitSignal(m.data); }, 10))
	{
	}
	// The same reset-first order applies to this listener.
	SimpleROSStringListener::~SimpleROSStringListener() { m_listener.reset(); }
	bool SimpleROSStringListener::start() { return m_listener->start(); }
	bool SimpleROSStringListener::stop() { return m_listener->stop(); }
	bool SimpleROSStringListener::isRunning() { return m_listener->isRunning(); }

	// The Int32 data is emitted unchanged, as the signal's value.
	SimpleROSIntListener::SimpleROSIntListener(const std::string& topic)
		: m_listener(std::make_unique<SimpleROSListener<std_msgs::msg::Int32>>(
			  topic, "std_msgs/Int32", [this](const std_msgs::msg::Int32& m) { intReceived.emitSignal(m.data); }, 10))
	{
	}
	SimpleROSIntListener::~SimpleROSIntListener() { m_listener.reset(); }
	bool SimpleROSIntListener::start() { return m_listener->start(); }
	bool SimpleROSIntListener::stop() { return m_listener->stop(); }
	bool SimpleROSIntListener::isRunning() { return m_listener->isRunning(); }

	// This is the only listener here that converts before emitting. The others pass the message's
	// data field straight through.
	SimpleROSPointCloudListener::SimpleROSPointCloudListener(const std::string& topic)
		: m_listener(std::make_unique<SimpleROSListener<sensor_msgs::msg::PointCloud2>>(topic, "sensor_msgs/PointCloud2",
			  [this](const sensor_msgs::msg::PointCloud2& m) {
				  // A cloud whose sizes do not match its data is dropped with the conversion's
				  // log line instead of reaching the consumers or the spin thread.
				  if (auto cloud = tryRosPointCloudToPointCloud(m))
					  pointCloudReceived.emitSignal(*cloud);
			  },
			  10))
	{
	}
	// The same reset-first order applies to this listener.
	SimpleROSPointCloudListener::~SimpleROSPointCloudListener() { m_listener.reset(); }
	bool SimpleROSPointCloudListener::start() { return m_listener->start(); }
	bool SimpleROSPointCloudListener::stop() { return m_listener->stop(); }
	bool SimpleROSPointCloudListener::isRunning() { return m_listener->isRunning(); }
}
