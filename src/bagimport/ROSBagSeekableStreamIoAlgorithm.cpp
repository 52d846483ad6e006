/*
 * A load-only bag import that reads no messages up front. compute hands the reading to
 * loadReplayStreams with a callback that wraps each image topic in a seekable image stream, while
 * pose topics land in the member list of tracking streams. The streams stay in the two member
 * lists until takeOutput moves them out.
 */
#include "bagimport/ROSBagSeekableStreamIoAlgorithm.h"

#include "bag/ROSBagReader.h"
#include "bagimport/ROSBagReplayLoading.h"

#include <Tessaryn/Streams/SeekableImageStream.h>

namespace Tessaryn::ROS
{
	ROSBagSeekableStreamIoAlgorithm::ROSBagSeekableStreamIoAlgorithm() = default;

	ROSBagSeekableStreamIoAlgorithm::~ROSBagSeekableStreamIoAlgorithm()
	{
		m_trackingStreams.clear();
		m_imageStreams.clear();
	}

	bool ROSBagSeekableStreamIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 0)
			return false;
		// A null out only asks whether the algorithm fits the data.
		if (out)
			*out = new ROSBagSeekableStreamIoAlgorithm();
		return true;
	}

	void ROSBagSeekableStreamIoAlgorithm::compute()
	{
		// In any mode but loading, compute does nothing.
		if (ioMode() != IoMode::Load)
			return;
		guarded([this] { readRosBag(); }, Error, "open ROS bag");
	}

	OwningDataList ROSBagSeekableStreamIoAlgorithm::takeOutput()
	{
		return takeStreams(m_imageStreams, m_trackingStreams);
	}

	std::vector<ROSTypeName> ROSBagSeekableStreamIoAlgorithm::supportedTopicTypes() const
	{
		return {ROSTypeName("sensor_msgs/Image"), ROSTypeName("geometry_msgs/PoseStamped")};
	}

	void ROSBagSeekableStreamIoAlgorithm::readRosBag()
	{
		// The status starts at Success and is then replaced by the loader's 0 or 1.
		setStatus(Success);
		setStatus(loadReplayStreams(
		    location(), m_specifications, progress(),
		    [this](const ROSBagReader& reader, const ROSBagImportSpecification& spec)
		    {
			    auto stream = std::make_unique<SeekableImageStream>(reader.sharedImageSetSeekable(spec.selectedTopic, spec.selection), "");
			    applyPlaybackOptions(*stream, spec);
			    m_imageStreams.push_back(std::move(stream));
		    },
		    m_trackingStreams));
	}
} // namespace Tessaryn::ROS
