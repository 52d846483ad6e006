#pragma once

// Publishes the images of another host stream to a sensor_msgs/Image topic.

#include "runtime/LogThrottle.h"

#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Streams/OutStream.h>

#include <memory>
#include <mutex>
#include <string>

namespace Tessaryn::ROS
{
	class OutputTopicTypeWatch;
	class SimpleROSImagePublisher;

	/// The connection of the ROS output streams: publishing happens in the stream itself, so
	/// the connection does nothing and accepts every kind.
	class ROSImageOutputConnection : public Tessaryn::OutputConnection
	{
	public:
		bool openConnection() override { return true; }
		bool closeConnection() override { return true; }
		bool isConnected() const override { return true; }
		bool isCompatible(Data::Kind) const override { return true; }
	};
	extern ROSImageOutputConnection dummyROSImageOutputConnection;

	/// Sends every image of the image stream data it is given, while running, to `topicName`,
	/// stamped with the data's arrival time and framed in `parentTfFrame`.
	class ROSTopicImageOutStream : public Tessaryn::OutStream
	{
	public:
		ROSTopicImageOutStream(const std::string& name, const std::string& topicName, const std::string& parentTfFrame);
		~ROSTopicImageOutStream() override;

		Kind kind() const override { return ImageStreamKind; }
		int matrixConvention() const override { return 1; }
		std::string uuid() const override;
		void sendStreamData(const std::shared_ptr<const Tessaryn::StreamData>& data) const override;

		Tessaryn::Parameter<std::string> topicName{"topicName", "", this};
		Tessaryn::Parameter<std::string> parentTfFrame{"parentTfFrame", "", this};

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override;
		bool stopImpl() override;

	private:
		/// For the type watch: stops sending to a topic of another type; false when it cannot now.
		bool stopForType(const std::string& topic, const std::string& seen);

		/// Guards the publisher: the forwarder sends on its own thread, and a send that saw the
		/// running state must not overlap the stop that follows.
		mutable std::mutex m_publisherMutex;
		std::unique_ptr<SimpleROSImagePublisher> m_publisher;
		/// `parentTfFrame` as it was at start (`configure` may write it on another thread);
		/// guarded by the publisher's lock.
		std::string m_frameInUse;
		/// Set (under the publisher's lock) once the topic turned out to carry another type.
		bool m_stoppedForType = false;
		/// While running on a topic whose type was unknown at start: asks the graph again.
		std::unique_ptr<OutputTopicTypeWatch> m_typeWatch;
		mutable LogThrottle m_throttle;
	};
}
