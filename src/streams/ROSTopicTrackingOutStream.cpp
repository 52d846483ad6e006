/*
 * Publishes tracking stream data to a ROS topic through a publisher that start creates and that
 * stop or destruction takes away, all under one mutex shared with the thread that sends. A start
 * checks the topic and type, builds and starts a new publisher outside the lock, then swaps it in
 * together with the frame in use. When the graph did not know the topic's type at start, a type
 * watch calls stopForType from the spin thread. That call only sets a flag, which makes
 * sendStreamData drop everything until the next start.
 */
#include "streams/ROSTopicTrackingOutStream.h"

#include "communication/SimpleROSTypedPublishers.h"
#include "runtime/LogThrottle.h"
#include "runtime/ROSConversions.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicTrackingStream.h"
#include "streams/TopicTypeWatch.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Streams/StreamData.h>

#include <Eigen/Geometry>

#include <optional>

namespace Tessaryn::ROS
{
	// Every tracking out stream passes this one instance to OutStream as its connection.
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
		// The asynchronous close is awaited before the watch and publisher are released under the
		// lock, so a send in progress on another thread ends first.
		closeAsync().get();
		std::lock_guard<std::mutex> lock(m_publisherMutex);
		// The watch is destroyed while this lock is held; its check only try-locks the same mutex,
		// so a check in progress returns false instead of deadlocking.
		m_typeWatch.reset();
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
		// Building and starting the publisher before locking keeps sends on the other thread from
		// waiting on a start.
		auto publisher = std::make_unique<SimpleROSTrackingPublisher>(topic, *kind);
		// A topic nobody has announced yet is published as the configured kind; the graph is
		// asked again once others show up on it.
		const bool typeKnown = !graphTypeOf(topic).empty();
		// The start's result is the publisher's: a topic that carries another type fails it
		// (with the publisher's own log line), and nothing is sent until a start succeeds.
		const bool started = publisher->start();
		// The replaced publisher and watch are moved into these locals and destroyed when the
		// function returns, after the lock is released.
		std::unique_ptr<SimpleROSTrackingPublisher> previous;
		std::unique_ptr<OutputTopicTypeWatch> previousWatch;
		{
			std::lock_guard<std::mutex> lock(m_publisherMutex);
			previous = std::move(m_publisher);
			previousWatch = std::move(m_typeWatch);
			// The type stop is cleared even when this start fails; m_publisher then stays null, so
			// nothing is sent anyway.
			m_stoppedForType = false;
			if (started)
			{
				m_publisher = std::move(publisher);
				m_frameInUse = tfFrame.value();
				// A watch exists only for topics with no announced type at start.
				if (!typeKnown)
					m_typeWatch = std::make_unique<OutputTopicTypeWatch>(
						topic, type, [this, topic, type](const std::string& seen) { return stopForType(topic, type, seen); });
			}
		}
		return started;
	}

	bool ROSTopicTrackingOutStream::stopForType(const std::string& topic, const std::string& type, const std::string& seen)
	{
		// On the spin thread: a start or stop holding the lock may be waiting for this thread.
		std::unique_lock<std::mutex> lock(m_publisherMutex, std::try_to_lock);
		// Returning false leaves the periodic check open, so the next timer tick tries again.
		if (!lock)
			return false;
		m_stoppedForType = true;
		Log::log(Log::Error, "", "Stopped publishing poses to " + escapedForLog(topic) + ": the topic carries " +
				escapedForLog(seen) + ", not " + type);
		return true;
	}

	bool ROSTopicTrackingOutStream::stopImpl()
	{
		std::unique_ptr<SimpleROSTrackingPublisher> publisher;
		std::unique_ptr<OutputTopicTypeWatch> watch;
		{
			std::lock_guard<std::mutex> lock(m_publisherMutex);
			// As in start, the old publisher and watch are destroyed outside the lock when these
			// locals go out of scope.
			publisher = std::move(m_publisher);
			watch = std::move(m_typeWatch);
		}
		return true;
	}

	void ROSTopicTrackingOutStream::sendStreamData(const std::shared_ptr<const Tessaryn::StreamData>& data) const
	{
		std::lock_guard<std::mutex> lock(m_publisherMutex);
		if (!m_publisher || !data || m_stoppedForType)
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
			// Each instrument is sent with its own millisecond stamp converted to a time point,
			// and all of them use the frame captured at start.
			m_publisher->send(timestampMsToTimepoint(instrument.timestamp), m_frameInUse, pose);
		}
	}
}
