/*
 * Feeds a tracking stream from a ROS listener. Start checks the settings, replaces any listener,
 * connects its pose signal to onPose and starts it. It then sets up a type watch that warns about
 * publishers of other types. Each pose becomes a one-instrument TrackingStreamData, which is
 * stored as the device list under m_mutex, emitted, and set as the stream matrix. The instrument
 * name is copied at start while no listener exists, so onPose reads it without a lock.
 */
#include "streams/ROSTopicTrackingStream.h"

#include "communication/SimpleROSImageTrackingListeners.h"
#include "runtime/ROSConversions.h"
#include "runtime/ROSManager.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/TopicTypeWatch.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Streams/StreamData.h>

#include <optional>

namespace Tessaryn::ROS
{
	std::optional<ROSTrackingType> trackingTypeNamed(const std::string& name)
	{
		// Linear search with an exact, case-sensitive match; nullopt when no name matches.
		for (const auto& [type, typeName] : ROSTrackingTypeNames)
			if (typeName == name)
				return type;
		return std::nullopt;
	}

	ROSTopicTrackingStream::ROSTopicTrackingStream(
		const std::string& name, const std::string& topic, const std::string& instrumentName)
		: TrackingStream(name)
	{
		topicName = topic;
		trackingInstrumentName = instrumentName;
	}

	ROSTopicTrackingStream::~ROSTopicTrackingStream()
	{
		// No pose reaches a stream being destroyed: cut the listener's connection first (this
		// waits for a delivery in progress).
		disconnectAll();
		closeAsync().get();
		m_typeWatch.reset();
		m_listener.reset();
	}

	std::string ROSTopicTrackingStream::uuid() const { return streamAddressText(this); }

	std::vector<Tessaryn::TrackingInstrument> ROSTopicTrackingStream::devices() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_instruments;
	}

	bool ROSTopicTrackingStream::startImpl()
	{
		const std::string topic = topicName.value();
		const std::string instrument = trackingInstrumentName.value();
		if (topic.empty() || instrument.empty())
		{
			Log::log(Log::Error, "",
				"cannot start ROS Topic TrackingStream for topic " + topic + " and TrackingInstrument " + instrument);
			return false;
		}
		const auto type = trackingTypeNamed(topicType.value());
		if (!type)
		{
			Log::log(Log::Error, "", "cannot start ROS Topic TrackingStream with type: " + topicType.value());
			return false;
		}
		m_listener.reset();  // ends delivery before the settings change
		m_instrumentInUse = instrument;
		m_listener = std::make_unique<SimpleROSTrackingListener>(topic, *type);
		m_listener->poseReceived.connect(this, [this](std::chrono::system_clock::time_point stamp,
												   const Eigen::Isometry3d& pose) { onPose(stamp, pose); });
		// On a failed start the connected listener stays in place until the next start or
		// destruction replaces it.
		if (!m_listener->start())
			return false;
		// The listener takes the tracking kind the graph announces, when there is one.
		const std::string announced = TessarynROSManager::instance()->rosTopicType(topic);
		// With nothing announced, the watch expects the configured type and warns about any
		// publisher whose type differs.
		m_typeWatch = std::make_unique<TopicTypeWatch>(topic, announced.empty() ? topicType.value() : announced);
		return true;
	}

	bool ROSTopicTrackingStream::stopImpl()
	{
		m_typeWatch.reset();
		// The listener is only stopped here and kept; the next start destroys it before making a
		// new one.
		return m_listener ? m_listener->stop() : true;
	}

	void ROSTopicTrackingStream::onPose(std::chrono::system_clock::time_point stamp, const Eigen::Isometry3d& pose)
	{
		const std::string& name = m_instrumentInUse;
		const auto timestampMs = timepointToTimestampMs(stamp);
		Tessaryn::TrackingInstrument instrument(
			Tessaryn::TrackerID("ros-" + name, "", name), pose.matrix(), 1.0, timestampMs);
		auto data = std::make_shared<Tessaryn::TrackingStreamData>(this, std::vector<Tessaryn::TrackingInstrument>{instrument});
		data->setTimestampDevice(timestampMs);
		data->setTimestampArrival(std::chrono::system_clock::now());
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// The list is replaced, not appended to, so devices() holds only the latest pose.
			m_instruments = {instrument};
		}
		dataSignal.emitSignal(data);
		setMatrix(pose.matrix());
	}
}
