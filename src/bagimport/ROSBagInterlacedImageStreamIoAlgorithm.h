#pragma once
// Replays bag image topics as interlaced stereo video: a left and a right stream per topic.
#include "bagimport/ROSBagIoAlgorithm.h"

#include <Tessaryn/Data/Seekable.h>
#include <Tessaryn/Streams/SeekableImageStream.h>
#include <Tessaryn/Streams/TrackingStream.h>

namespace Tessaryn::ROS
{
	class ROSBagInterlacedImageStreamIoAlgorithm : public ROSBagIoAlgorithm
	{
	public:
		ROSBagInterlacedImageStreamIoAlgorithm();
		~ROSBagInterlacedImageStreamIoAlgorithm() override;

		/// Only for no data.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void compute() override;
		/// Image streams (left, right, per topic), then tracking streams; moved out once.
		OwningDataList takeOutput() override;
		std::vector<ROSTypeName> supportedTopicTypes() const override;

		/// One eye of an interlaced frame, stamped with the frame's time in the source; null
		/// when the frame cannot be split into two halves.
		static std::unique_ptr<SharedImageSet> splitEye(const Seekable<SharedImageSet>* source, int index,
		                                                std::unique_ptr<SharedImageSet> frame, int eye);

	protected:
		void readRosBag() override;

	private:
		std::vector<std::unique_ptr<SeekableImageStream>> m_imageStreams;
		std::vector<std::unique_ptr<TrackingStream>> m_trackingStreams;
	};
} // namespace Tessaryn::ROS
