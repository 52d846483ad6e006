#pragma once
// The loading step shared by the bag replay algorithms.
#include "bag/ROSBagImportSpecification.h"

#include <Tessaryn/Core/Progress.h>
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	class ROSBagReader;

	/// Opens the bag at `location` and makes the streams of `specs` in their order: a
	/// `SeekableTrackingStream` for each "geometry_msgs/PoseStamped" topic (appended to
	/// `trackingStreams`), `makeImageStreams` for each "sensor_msgs/Image" topic, nothing for
	/// other types. One main-task step per specification; a cancel ends the loading with the
	/// streams made so far. Returns the algorithm status: 1 for no specification or a bag that
	/// cannot be opened, else 0.
	int loadReplayStreams(const std::string& location, const std::vector<ROSBagImportSpecification>& specs, Progress* progress,
	                      const std::function<void(const ROSBagReader&, const ROSBagImportSpecification&)>& makeImageStreams,
	                      std::vector<std::unique_ptr<TrackingStream>>& trackingStreams);

	/// The image streams, then the tracking streams, each in creation order; both lists are
	/// left empty.
	template <typename ImageStreamType>
	OwningDataList takeStreams(std::vector<std::unique_ptr<ImageStreamType>>& imageStreams,
	                           std::vector<std::unique_ptr<TrackingStream>>& trackingStreams)
	{
		OwningDataList out;
		for (auto& s : imageStreams)
			out.add(std::move(s));
		for (auto& s : trackingStreams)
			out.add(std::move(s));
		imageStreams.clear();
		trackingStreams.clear();
		return out;
	}

	/// Switches a replay stream to the custom frame rate of the specification's playback
	/// options; a rate of 0 or less keeps the bag's time stamps.
	template <typename S> void applyPlaybackOptions(S& stream, const ROSBagImportSpecification& spec)
	{
		if (spec.playbackOptions && spec.playbackOptions->fps > 0)
			stream.setCustomFrameRate(true, static_cast<double>(spec.playbackOptions->fps));
	}
} // namespace Tessaryn::ROS
