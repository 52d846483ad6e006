#pragma once

// A host tracking stream fed by one topic of poses or transforms.

#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Signals/SignalReceiver.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <Eigen/Geometry>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	class SimpleROSTrackingListener;
	class TopicTypeWatch;
	enum class ROSTrackingType : std::int32_t;

	/// The tracking kind whose type name is exactly `name` ("geometry_msgs/PoseStamped", ...).
	std::optional<ROSTrackingType> trackingTypeNamed(const std::string& name);

	/// Every pose received on `topicName` (of the kind named by `topicType`, one of the four
	/// tracking type names) becomes one `TrackingStreamData` with a single instrument, which
	/// is also the stream's device list and sets the stream's matrix. Poses are in millimetres;
	/// time stamps are the header stamp for stamped kinds and the reception time otherwise.
	class ROSTopicTrackingStream : public Tessaryn::TrackingStream, public Tessaryn::SignalReceiver
	{
	public:
		ROSTopicTrackingStream(const std::string& name, const std::string& topicName,
			const std::string& trackingInstrumentName);
		~ROSTopicTrackingStream() override;

		Kind kind() const override { return TrackingStreamKind; }
		int matrixConvention() const override { return 1; }
		std::string uuid() const override;
		WorkResult doWork() override { return WorkResult::NothingToDo; }
		/// The latest instrument (none before the first pose).
		std::vector<Tessaryn::TrackingInstrument> devices() const override;

		Tessaryn::Parameter<std::string> topicName{"topicName", "", this};
		Tessaryn::Parameter<std::string> topicType{"topicType", "", this};
		Tessaryn::Parameter<std::string> trackingInstrumentName{"trackingInstrumentName", "", this};

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override;
		bool stopImpl() override;

	private:
		void onPose(std::chrono::system_clock::time_point stamp, const Eigen::Isometry3d& pose);

		std::unique_ptr<SimpleROSTrackingListener> m_listener;
		/// The instrument name in effect, taken at start: `configure` may write the parameter on
		/// another thread while poses arrive. Written only while no listener delivers.
		std::string m_instrumentInUse;
		/// While running: reports a publisher of another type on the topic.
		std::unique_ptr<TopicTypeWatch> m_typeWatch;
		mutable std::mutex m_mutex;
		std::vector<Tessaryn::TrackingInstrument> m_instruments;
	};
}
