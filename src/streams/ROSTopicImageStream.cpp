#include "streams/ROSTopicImageStream.h"

#include "communication/SimpleROSImageTrackingListeners.h"
#include "runtime/ROSConversions.h"
#include "streams/ROSStreamQoS.h"
#include "streams/TopicTypeWatch.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/SharedImage.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace Tessaryn::ROS
{
	std::string streamAddressText(const void* stream)
	{
		return std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(stream)));
	}

	namespace
	{

		/// A deep copy that owns its pixels, written once (MemImage::clone zero-fills the new
		/// buffer first, a second pass over a full-HD frame); null when memory runs out.
		std::unique_ptr<Tessaryn::MemImage> copyPixels(const Tessaryn::MemImage& image)
		{
			const size_t n = image.byteSize();
			std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[n > 0 ? n : 1]);
			if (!buffer || (n > 0 && !image.data()))
				return nullptr;
			if (n > 0)
				std::memcpy(buffer.get(), image.data(), n);
			auto copy = Tessaryn::MemImage::create(image.descriptor(), buffer.get(), Tessaryn::MemImage::Ownership::Owned);
			if (copy)
				buffer.release();
			return copy;
		}
	}

	ROSTopicImageStream::ROSTopicImageStream(const std::string& name, const std::string& topic) : ImageStream(name)
	{
		topicName = topic;
	}

	ROSTopicImageStream::~ROSTopicImageStream()
	{
		closeAsync().get();
		std::lock_guard<std::mutex> lock(m_listenerMutex);
		m_follower.reset();
		m_typeWatch.reset();
		// The listener goes first: its destruction cuts the connection to onImage and waits
		// for a delivery in progress.
		m_listener.reset();
	}

	std::string ROSTopicImageStream::uuid() const { return streamAddressText(this); }

	std::shared_ptr<const Tessaryn::ImageStreamData> ROSTopicImageStream::lastData() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_lastData;
	}

	bool ROSTopicImageStream::startImpl()
	{
		const std::string topic = topicName.value();
		std::lock_guard<std::mutex> lock(m_listenerMutex);
		m_follower.reset();
		m_listener = std::make_unique<SimpleROSImageListener>(topic);
		// A reliable camera is heard reliably, so no frame is lost to a full socket buffer; a
		// best-effort one (or one not up yet) best effort, which a reliable subscription would
		// not hear at all. The choice waits for discovery (starts run on the host's stream
		// thread), and follows the publishers while the stream runs.
		if (!topic.empty())
			waitForPublisherDiscovery(topic);
		const rclcpp::QoS qos = subscriptionQoSForPublishers(topic, 10, kImageType);
		m_listener->setQoS(qos);
		m_listener->setSubscriptionOptions(publisherFollowingOptions());
		m_listener->imageReceived.connect(this, [this](std::chrono::system_clock::time_point stamp,
													const Tessaryn::MemImage& image) { onImage(stamp, image); });
		if (!m_listener->start())
			return false;
		m_typeWatch = std::make_unique<TopicTypeWatch>(topic, kImageType);
		m_follower = std::make_unique<PublisherReliabilityFollower>(
			topic, kImageType, 10, qos.reliability(), [this](const rclcpp::QoS& q) { return resubscribe(q); });
		return true;
	}

	bool ROSTopicImageStream::resubscribe(const rclcpp::QoS& qos)
	{
		// On the spin thread: a start or stop holding the lock may be waiting for this very
		// thread (a delivery to end), so the follower is asked again later instead of waiting.
		std::unique_lock<std::mutex> lock(m_listenerMutex, std::try_to_lock);
		if (!lock || !m_listener || !m_listener->isRunning())
			return false;
		m_listener->stop();
		m_listener->setQoS(qos);
		return m_listener->start();
	}

	bool ROSTopicImageStream::stopImpl()
	{
		std::lock_guard<std::mutex> lock(m_listenerMutex);
		m_follower.reset();
		m_typeWatch.reset();
		return m_listener ? m_listener->stop() : true;
	}

	void ROSTopicImageStream::onImage(std::chrono::system_clock::time_point stamp, const Tessaryn::MemImage& image)
	{
		// The listener's image may borrow the message's buffer: the stream keeps its own copy,
		// the one copy between the message and the host.
		std::unique_ptr<Tessaryn::MemImage> copy = copyPixels(image);
		if (!copy)
		{
			Log::log(Log::Error, "ROSTopicImageStream", "Could not clone received image");
			return;
		}
		auto data = std::make_shared<Tessaryn::ImageStreamData>(
			this, std::make_shared<Tessaryn::SharedImage>(std::shared_ptr<Tessaryn::MemImage>(std::move(copy))));
		data->setTimestampDevice(timepointToTimestampMs(stamp));
		data->setTimestampArrival(std::chrono::system_clock::now());
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_lastData = data;
		}
		dataSignal.emitSignal(data);
	}
}
