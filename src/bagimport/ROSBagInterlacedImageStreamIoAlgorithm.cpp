/*
 * Loads bag image topics as interlaced stereo, splitting each frame into a left and a right image
 * as it is read. readRosBag hands loadReplayStreams a lambda that, for a specification's topic,
 * wraps two seekables from the reader, one per eye, in a TransformedSeekable that passes every
 * frame through splitEye. It then gives each wrapped seekable a SeekableImageStream.
 * loadReplayStreams fills m_trackingStreams and reports the status, and takeOutput moves out both
 * lists.
 */
#include "bagimport/ROSBagInterlacedImageStreamIoAlgorithm.h"

#include "bag/ROSBagReader.h"
#include "bagimport/ROSBagReplayLoading.h"
#include "bagimport/TransformedSeekable.h"

#include <Tessaryn/Algorithms/InterlacedToStereoAlgorithm.h>
#include <Tessaryn/Streams/SeekableImageStream.h>

namespace Tessaryn::ROS
{
	ROSBagInterlacedImageStreamIoAlgorithm::ROSBagInterlacedImageStreamIoAlgorithm() = default;

	ROSBagInterlacedImageStreamIoAlgorithm::~ROSBagInterlacedImageStreamIoAlgorithm()
	{
		m_trackingStreams.clear();
		m_imageStreams.clear();
	}

	void ROSBagInterlacedImageStreamIoAlgorithm::compute()
	{
		// Only loading is done; other modes return and leave the status unchanged.
		if (ioMode() != IoMode::Load)
			return;
		guarded([this] { readRosBag(); }, Error, "open ROS bag");
	}

	OwningDataList ROSBagInterlacedImageStreamIoAlgorithm::takeOutput()
	{
		return takeStreams(m_imageStreams, m_trackingStreams);
	}

	std::vector<ROSTypeName> ROSBagInterlacedImageStreamIoAlgorithm::supportedTopicTypes() const
	{
		return {ROSTypeName("sensor_msgs/Image"), ROSTypeName("geometry_msgs/PoseStamped")};
	}

	bool ROSBagInterlacedImageStreamIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		// Accepts only an empty input list.
		if (data.size() != 0)
			return false;
		if (out)
			*out = new ROSBagInterlacedImageStreamIoAlgorithm();
		return true;
	}

	std::unique_ptr<SharedImageSet> ROSBagInterlacedImageStreamIoAlgorithm::splitEye(const Seekable<SharedImageSet>* source, int index,
	                                                                                 std::unique_ptr<SharedImageSet> frame, int eye)
	{
		if (!frame)
			return nullptr;
		InterlacedToStereoAlgorithm splitter(frame.get());
		splitter.compute();
		auto halves = splitter.takeOutput().extractAll<SharedImageSet>(Data::Unknown);
		// A frame the splitter could not cut into two halves yields nothing.
		if (halves.size() < 2)
			return nullptr;
		// eye 0 takes the first half and eye 1 the second, matching the " Left Stream" and " Right
		// Stream" names in readRosBag.
		std::unique_ptr<SharedImageSet> result = std::move(halves[static_cast<size_t>(eye)]);
		double seconds = 0.0;
		// Every image of the half gets the source frame's time. When the source gives no time, the
		// timestamps from the splitter are kept.
		if (source && source->getTimeStampInSeconds(index, seconds))
			for (int i = 0; i < result->size(); ++i)
				result->setTimestamp(i, seconds);
		return result;
	}

	void ROSBagInterlacedImageStreamIoAlgorithm::readRosBag()
	{
		// The status is set to Success first and then replaced by the result of loadReplayStreams.
		setStatus(Success);
		setStatus(loadReplayStreams(
		    location(), m_specifications, progress(),
		    [this](const ROSBagReader& reader, const ROSBagImportSpecification& spec)
		    {
			    const std::string topic = spec.selectedTopic;
			    for (int eye = 0; eye < 2; ++eye)
			    {
				    // Each eye requests its own seekable, so each frame is read and split once per
				    // eye.
				    auto source = std::make_unique<TransformedSeekable<SharedImageSet, SharedImageSet>>(
				        reader.sharedImageSetSeekable(topic, spec.selection),
				        [eye](const Seekable<SharedImageSet>* self, int index, std::unique_ptr<SharedImageSet> frame)
				        { return splitEye(self, index, std::move(frame), eye); });
				    auto stream = std::make_unique<SeekableImageStream>(std::move(source), "");
				    applyPlaybackOptions(*stream, spec);
				    stream->setName(topic + (eye == 0 ? " Left Stream" : " Right Stream"));
				    m_imageStreams.push_back(std::move(stream));
			    }
		    },
		    m_trackingStreams));
	}
} // namespace Tessaryn::ROS
