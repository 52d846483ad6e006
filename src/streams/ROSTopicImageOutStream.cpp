#include "streams/ROSTopicImageOutStream.h"

#include "communication/SimpleROSTypedPublishers.h"
#include "runtime/LogThrottle.h"
#include "runtime/ROSConversions.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/TopicTypeWatch.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/SharedImage.h>
#include <Tessaryn/Streams/StreamData.h>

namespace Tessaryn::ROS
{
	ROSImageOutputConnection dummyROSImageOutputConnection;

	namespace
	{
	}

	ROSTopicImageOutStream::ROSTopicImageOutStream(
		const std::string& name, const std::string& topic, const std::string& parentFrame)
		: OutStream(dummyROSImageOutputConnection, name)
	{
		topicName = topic;
		parentTfFrame = parentFrame;
	}

	ROSTopicImageOutStream::~ROSTopicImageOutStream()
	{
		closeAsync().get();
		std::lock_guard<std::mutex> lock(m_publisherMutex);
		m_typeWatch.reset();
		m_publisher.reset();
	}

	std::string ROSTopicImageOutStream::uuid() const { return streamAddressText(this); }

	bool ROSTopicImageOutStream::startImpl()
	{
		const std::string topic = topicName.value();
		auto publisher = std::make_unique<SimpleROSImagePublisher>(topic);
		std::unique_ptr<SimpleROSImagePublisher> previous;
		std::lock_guard<std::mutex> lock(m_publisherMutex);
		m_typeWatch.reset();
		previous = std::move(m_publisher);
		m_publisher = std::move(publisher);
		m_frameInUse = parentTfFrame.value();
		m_stoppedForType = false;
		// A topic nobody has announced yet is taken as an image topic; the graph is asked again
		// once others show up on it.
		const bool typeKnown = !topic.empty() && !graphTypeOf(topic).empty();
		if (!m_publisher->start())
			return false;
		if (!typeKnown)
			m_typeWatch = std::make_unique<OutputTopicTypeWatch>(
				topic, kImageType, [this, topic](const std::string& seen) { return stopForType(topic, seen); });
		return true;
	}

	bool ROSTopicImageOutStream::stopForType(const std::string& topic, const std::string& seen)
	{
		// On the spin thread: a start or stop holding the lock may be waiting for this thread.
		std::unique_lock<std::mutex> lock(m_publisherMutex, std::try_to_lock);
		if (!lock)
			return false;
		m_stoppedForType = true;
		Log::log(Log::Error, "", "Stopped publishing images to " + escapedForLog(topic) + ": the topic carries " +
				escapedForLog(seen) + ", not " + kImageType);
		return true;
	}

	bool ROSTopicImageOutStream::stopImpl()
	{
		std::lock_guard<std::mutex> lock(m_publisherMutex);
		m_typeWatch.reset();
		if (m_publisher && m_publisher->isRunning())
			return m_publisher->stop();
		return true;
	}

	void ROSTopicImageOutStream::sendStreamData(const std::shared_ptr<const Tessaryn::StreamData>& data) const
	{
		// Only while running: start and stop, which replace the publisher, never overlap a send.
		if (currentState() != Running || !data)
			return;
		const auto* images = dynamic_cast<const Tessaryn::ImageStreamData*>(data.get());
		if (!images)
		{
			Log::log(Log::Error, "", "Incompatible Stream data type given to the ROS output Image stream");
			return;
		}
		const auto stamp = timestampMsToTimepoint(data->timestampArrival());
		std::lock_guard<std::mutex> lock(m_publisherMutex);
		if (!m_publisher || !m_publisher->isRunning() || m_stoppedForType)
			return;
		// An image the topic cannot carry comes again with every frame: said once, not per frame.
		const ScopedLogThrottle throttled(m_throttle);
		for (const auto& image : images->images())
			if (image && image->mem())
				m_publisher->send(stamp, m_frameInUse, *image->mem());
	}
}
