#pragma once

// A host tracking stream that follows one transform of the ROS TF tree.

#include <Tessaryn/Streams/TrackingStream.h>

#include <Eigen/Core>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Tessaryn::ROS
{
	/// The pose of `tfDestinationFrame` in `tfOriginFrame` (millimetres) as the instrument
	/// `trackingInstrumentName` of the stream's instrument table. Every message on "/tf" makes
	/// it look up the latest transform in the process-wide TF buffer; a transform is published
	/// when it is the first, or not older than the last one, or (for transforms stamped zero,
	/// such as static ones) at most once a second, stamped with the time it was published.
	/// A transform older than the last one is reported as a jump back in time and becomes the
	/// new reference without being published. A transform that cannot be looked up is said
	/// once, when it is still missing 3 s (by the stream's clock) after it was first missed, or
	/// when the stream stops before it was ever found; a start commonly misses it for a moment.
	class ROSTfTrackingStream : public Tessaryn::TrackingStream
	{
	public:
		using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
		/// The clock that stamps transforms stamped zero; the system clock unless replaced.
		using Clock = std::function<TimePoint()>;

		ROSTfTrackingStream(const std::string& name, std::string tfOriginFrame, std::string tfDestinationFrame,
			std::string trackingInstrumentName);
		~ROSTfTrackingStream() override;

		Kind kind() const override { return TrackingStreamKind; }
		int matrixConvention() const override { return 1; }
		std::string uuid() const override;
		WorkResult doWork() override { return WorkResult::NothingToDo; }

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// Looks up the transform now and publishes it if the rules above allow; what every
		/// "/tf" message triggers. Safe from any thread: updates run one at a time.
		void newTransformAvailable();
		/// For tests: the clock that stamps unstamped transforms and measures how long a
		/// transform has been missing.
		void setClock(Clock clock);

		const std::string& tfOriginFrame() const { return m_tfOriginFrame; }
		const std::string& tfDestinationFrame() const { return m_tfDestinationFrame; }
		const std::string& trackingInstrumentName() const { return m_trackingInstrumentName; }

	protected:
		bool openImpl() override;
		bool closeImpl() override { return true; }
		bool startImpl() override;
		bool stopImpl() override;

	private:
		void publishTransform(const std::string& instrument, std::uint64_t timestampMs, const Eigen::Matrix4d& matrix);

		std::string m_tfOriginFrame;
		std::string m_tfDestinationFrame;
		std::string m_trackingInstrumentName;
		struct Impl;
		std::unique_ptr<Impl> m_impl;
	};
}
