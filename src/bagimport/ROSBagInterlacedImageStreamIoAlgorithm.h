#pragma once
// Replays bag image topics as interlaced stereo video: a left and a right stream per topic.
#include "bagimport/ROSBagSeekableStreamIoAlgorithm.h"

#include <Tessaryn/Data/Seekable.h>

namespace Tessaryn
{
	class SharedImageSet;
}

namespace Tessaryn::ROS
{
	class ROSBagInterlacedImageStreamIoAlgorithm : public ROSBagSeekableStreamIoAlgorithm
	{
	public:
		ROSBagInterlacedImageStreamIoAlgorithm();
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// One eye of an interlaced frame, stamped with the frame's time in the source; null
		/// when the frame cannot be split.
		static std::unique_ptr<SharedImageSet> splitEye(
			const Seekable<SharedImageSet>* source, int index, std::unique_ptr<SharedImageSet> frame, int eye);

	protected:
		void readRosBag() override;
	};
}
