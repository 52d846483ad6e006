#pragma once

// Publishes the instruments of another host stream as poses or transforms.

#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Streams/OutStream.h>

#include <memory>
#include <mutex>
#include <string>

namespace Tessaryn::ROS
{
	class OutputTopicTypeWatch;
	class SimpleROSTrackingPublisher;

	/// The connection of the ROS tracking output streams; does nothing, accepts every kind.
	class ROSOutputConnection : public Tessaryn::OutputConnection
	{
	public:
		bool openConnection() override { return true; }
		bool closeConnection() override { return true; }
		bool isConnected() const override { return true; }
		bool isCompatible(Data::Kind) const override { return true; }
	};
	extern ROSOutputConnection dummyROSOutputConnection;

	/// Sends every instrument of the tracking stream data it is given to `topicName` as the
	/// message kind named by `topicType` (one of the four tracking type names), each stamped
	/// with its own time stamp and framed in `tfFrame`; poses in millimetres become metres.
	class ROSTopicTrackingOutStream : public Tessaryn::OutStream
	{
	public:
		ROSTopicTrackingOutStream(const std::string& name, const std::string& topicName, const std::string& topicType,
			const std::string& tfFrame);
		~ROSTopicTrackingOutStream() override;

		Kind kind() const override { return TrackingStreamKind; }
		int matrixConvention() const override { return 1; }
		std::string uuid() const override;
		void sendStreamData(const std::shared_ptr<const Tessaryn::StreamData>& data) const override;

		Tessaryn::Parameter<std::string> topicName{"topicName", "", this};
		Tessaryn::Parameter<std::string> topicType{"topicType", "", this};
		Tessaryn::Parameter<std::string> tfFrame{"tfFrame", "", this};

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override;
		bool stopImpl() override;

	private:
		/// For the type watch: stops sending to a topic of another type; false when it cannot now.
		bool stopForType(const std::string& topic, const std::string& type, const std::string& seen);

		/// Guards the publisher: the forwarder sends on its own thread while start and stop
		/// replace or destroy it.
		mutable std::mutex m_publisherMutex;
		std::unique_ptr<SimpleROSTrackingPublisher> m_publisher;
		/// `tfFrame` as it was at start (`configure` may write it on another thread); guarded by
		/// the publisher's lock.
		std::string m_frameInUse;
		/// Set (under the publisher's lock) once the topic turned out to carry another type.
		bool m_stoppedForType = false;
		/// While running on a topic whose type was unknown at start: asks the graph again.
		std::unique_ptr<OutputTopicTypeWatch> m_typeWatch;
	};
}
