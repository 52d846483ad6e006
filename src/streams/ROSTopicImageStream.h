#pragma once

// A host image stream that shows one sensor_msgs/Image topic live.

#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Signals/SignalReceiver.h>
#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <rclcpp/qos.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace Tessaryn::ROS
{
	/// The ROS type of the images the image streams take and send.
	inline constexpr const char* kImageType = "sensor_msgs/Image";

	class PublisherReliabilityFollower;
	class SimpleROSImageListener;
	class TopicTypeWatch;

	/// Every image received on `topicName` becomes one `ImageStreamData` (device time: the
	/// header stamp; arrival: now), emitted on the ROS spin thread. Each start subscribes anew,
	/// so a changed topic takes effect at the next start.
	class ROSTopicImageStream : public Tessaryn::ImageStream, public Tessaryn::SignalReceiver
	{
	public:
		ROSTopicImageStream(const std::string& name, const std::string& topicName);
		~ROSTopicImageStream() override;

		int matrixConvention() const override { return 1; }
		std::string uuid() const override;
		WorkResult doWork() override { return WorkResult::NothingToDo; }

		/// The most recent data; null before the first image.
		std::shared_ptr<const Tessaryn::ImageStreamData> lastData() const;

		Tessaryn::Parameter<std::string> topicName{"topicName", "", this};

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override;
		bool stopImpl() override;

	private:
		void onImage(std::chrono::system_clock::time_point stamp, const Tessaryn::MemImage& image);
		/// The subscription again with another QoS, for the follower; false when it cannot now.
		bool resubscribe(const rclcpp::QoS& qos);

		/// Guards the listener, the watch and the follower: the host's start and stop replace
		/// them while the follower may subscribe again on the spin thread.
		std::mutex m_listenerMutex;
		std::unique_ptr<SimpleROSImageListener> m_listener;
		/// While running: reports a publisher of another type on the topic.
		std::unique_ptr<TopicTypeWatch> m_typeWatch;
		/// While running: subscribes again when the publishers call for another reliability.
		std::unique_ptr<PublisherReliabilityFollower> m_follower;
		mutable std::mutex m_mutex;
		std::shared_ptr<const Tessaryn::ImageStreamData> m_lastData;
	};

	/// The decimal text of a stream's address, the id the ROS streams answer `uuid()` with.
	std::string streamAddressText(const void* stream);
}
