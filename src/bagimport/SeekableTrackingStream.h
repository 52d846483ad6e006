#pragma once
// A tracking stream that replays the poses of one bag topic.
#include <Tessaryn/Signals/SignalReceiver.h>
#include <Tessaryn/Streams/SeekableStream.h>
#include <Tessaryn/Streams/TrackingStream.h>

namespace Tessaryn::ROS
{
	class SeekableTrackingStream : public SeekableStream<TrackingInstrument, TrackingStream>, public SignalReceiver
	{
	public:
		/// The stream's own matrix-to-world follows the first instrument of every emitted pose.
		SeekableTrackingStream(std::unique_ptr<Seekable<TrackingInstrument>> source, const std::string& name, bool loop);
		/// Closes the stream (its play thread ends) before anything of it is destroyed.
		~SeekableTrackingStream() override;

		std::string uuid() const override;
		/// The source's first instrument; empty for an empty source.
		std::vector<TrackingInstrument> devices() const override;

	protected:
		std::unique_ptr<StreamData> convertData(const TrackingInstrument& instrument) override;
	};
} // namespace Tessaryn::ROS
