#include "streams/ROSTopicTrackingOutStream.h"

#include "communication/SimpleROSTypedPublishers.h"
#include "runtime/ROSConversions.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicTrackingStream.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Streams/StreamData.h>

#include <Eigen/Geometry>

#include <optional>

namespace Tessaryn::ROS
{
	ROSOutputConnection dummyROSOutputConnection;

	ROSTopicTrackingOutStream::ROSTopicTrackingOutStream(
		const std::string& name, const std::string& topic, const std::string& type, const std::string& frame)
		: OutStream(dummyROSOutputConnection, name)
	{
		topicName = topic;
		topicType = type;
		tfFrame = frame;
	}

	ROSTopicTrackingOutStream::~ROSTopicTrackingOutStream()
	{
		closeAsync().get();
		std::lock_guard<std::mutex> lock(m_publisherMutex);
		m_publisher.reset();
	}

	std::string ROSTopicTrackingOutStream::uuid() const { return streamAddressText(this); }

	bool ROSTopicTrackingOutStream::startImpl()
	{
		const std::string topic = topicName.value();
		const std::string type = topicType.value();
		if (topic.empty() || type.empty())
		{
			Log::log(Log::Error, "",
				"cannot start ROS Topic TrackingStream for topic " + topic + " of type " + type + " with parent frame id " +
					tfFrame.value());
			return false;
		}
		const auto kind = trackingTypeNamed(type);
		if (!kind)
		{
			Log::log(Log::Error, "", "cannot start ROS Topic TrackingStream with type: " + type);
			return false;
		}
		auto publisher = std::make_unique<SimpleROSTrackingPublisher>(topic, *kind);
		// The start's result is the publisher's: a topic that carries another type fails it
		// (with the publisher's own log line), and nothing is sent until a start succeeds.
		const bool started = publisher->start();
		std::unique_ptr<SimpleROSTrackingPublisher> previous;
		{
			std::lock_guard<std::mutex> lock(m_publisherMutex);
			previous = std::move(m_publisher);
			if (started)
			{
				m_publisher = std::move(publisher);
				m_frameInUse = tfFrame.value();
			}
		}
		return started;
	}

	bool ROSTopicTrackingOutStream::stopImpl()
	{
		std::unique_ptr<SimpleROSTrackingPublisher> publisher;
		{
			std::lock_guard<std::mutex> lock(m_publisherMutex);
			publisher = std::move(m_publisher);
		}
		return true;
	}

	void ROSTopicTrackingOutStream::sendStreamData(const std::shared_ptr<const Tessaryn::StreamData>& data) const
	{
		std::lock_guard<std::mutex> lock(m_publisherMutex);
		if (!m_publisher || !data)
			return;
		const auto* tracking = dynamic_cast<const Tessaryn::TrackingStreamData*>(data.get());
		if (!tracking)
		{
			Log::log(Log::Error, "ROSTopicTrackingOutStream", "Dropping data of unexpected type. Expected TrackingStreamData");
			return;
		}
		for (const auto& instrument : tracking->instruments())
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.matrix() = instrument.matrix;
			m_publisher->send(timestampMsToTimepoint(instrument.timestamp), m_frameInUse, pose);
		}
	}
}
