#pragma once
// Opens bag image and pose topics as replayable host streams that read the bag as they play.
#include "bagimport/ROSBagIoAlgorithm.h"

#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/TrackingStream.h>

namespace Tessaryn::ROS
{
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

	private:
		std::vector<std::unique_ptr<ImageStream>> m_imageStreams;
		std::vector<std::unique_ptr<TrackingStream>> m_trackingStreams;
	};
} // namespace Tessaryn::ROS
