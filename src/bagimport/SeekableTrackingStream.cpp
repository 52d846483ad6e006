/*
 * Replays a seekable source of tracking items as a tracking stream. Each item is wrapped as stream
 * data holding just that instrument. A handler on the stream's own data signal copies the first
 * instrument's matrix into the stream's matrix-to-world.
 */
#include "bagimport/SeekableTrackingStream.h"

#include <cstdint>

namespace Tessaryn::ROS
{
	SeekableTrackingStream::SeekableTrackingStream(std::unique_ptr<Seekable<TrackingInstrument>> source, const std::string& name, bool loop)
	    : SeekableStream(std::move(source), name, loop)
	{
		dataSignal.connect(this,
		                   [this](std::shared_ptr<const StreamData> data)
		                   {
			                   // Data of any other kind, or data with no instruments, leaves the
			                   // matrix unchanged.
			                   auto* tracking = dynamic_cast<const TrackingStreamData*>(data.get());
			                   if (tracking && !tracking->instruments().empty())
				                   setMatrixToWorld(tracking->instruments().front().matrix);
		                   });
	}

	SeekableTrackingStream::~SeekableTrackingStream()
	{
		closeForDestruction();
		disconnectAll();
	}

	std::string SeekableTrackingStream::uuid() const
	{
		// Built from the object's address, so two live streams never share it.
		return std::to_string(reinterpret_cast<std::intptr_t>(this));
	}

	std::vector<TrackingInstrument> SeekableTrackingStream::devices() const
	{
		try
		{
			if (!seekable() || seekable()->size() == 0)
				return {};
			if (auto first = seekable()->get(0))
				return {*first};
		}
		catch (const std::exception& e)
		{
			// A failed read is logged and reported as no devices instead of being thrown on.
			Log::log(Log::Error, "SeekableTrackingStream", std::string("Could not read the first pose: ") + e.what());
		}
		return {};
	}

	std::unique_ptr<StreamData> SeekableTrackingStream::convertData(const TrackingInstrument& instrument)
	{
		return std::make_unique<TrackingStreamData>(this, std::vector<TrackingInstrument>{instrument});
	}
} // namespace Tessaryn::ROS
