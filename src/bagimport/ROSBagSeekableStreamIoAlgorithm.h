#pragma once
// Opens bag image and pose topics as replayable host streams that read the bag as they play.
#include "bagimport/ROSBagIoAlgorithm.h"

#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <functional>

namespace Tessaryn::ROS
{
	class ROSBagReader;

	class ROSBagSeekableStreamIoAlgorithm : public ROSBagIoAlgorithm
	{
	public:
		ROSBagSeekableStreamIoAlgorithm();
		~ROSBagSeekableStreamIoAlgorithm() override;

		/// Only for no data.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void compute() override;
		/// Image streams, then tracking streams, each in creation order; moved out once.
		OwningDataList takeOutput() override;
		std::vector<ROSTypeName> supportedTopicTypes() const override;

	protected:
		void readRosBag() override;

		/// The replay loading shared with the interlaced stereo algorithm: status 1 for no
		/// specification or a bag that cannot be opened; one main-task step per specification
		/// (a cancel ends the loading with the streams made so far); a tracking stream per
		/// "geometry_msgs/PoseStamped" topic; `makeImageStreams` for each "sensor_msgs/Image" topic.
		void loadReplayStreams(const std::function<void(const ROSBagReader&, const ROSBagImportSpecification&)>& makeImageStreams);

		std::vector<std::unique_ptr<ImageStream>> m_imageStreams;
		std::vector<std::unique_ptr<TrackingStream>> m_trackingStreams;
	};

	/// Switches a replay stream to the custom frame rate of the specification's playback
	/// options; a rate of 0 or less keeps the bag's time stamps.
	template <typename S>
	void applyPlaybackOptions(S& stream, const ROSBagImportSpecification& spec)
	{
		if (spec.playbackOptions && spec.playbackOptions->fps > 0)
			stream.setCustomFrameRate(true, static_cast<double>(spec.playbackOptions->fps));
	}
}
