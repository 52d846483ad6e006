#include "bagimport/ROSBagSeekableStreamIoAlgorithm.h"

#include "bag/ROSBagReader.h"
#include "bagimport/SeekableTrackingStream.h"

#include <Tessaryn/Core/ProgressSubTask.h>
#include <Tessaryn/Streams/SeekableImageStream.h>

#include <map>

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
		if (out)
			*out = new ROSBagSeekableStreamIoAlgorithm();
		return true;
	}

	void ROSBagSeekableStreamIoAlgorithm::compute()
	{
		if (ioMode() != IoMode::Load)
			return;
		guarded([this] { readRosBag(); }, Error, "open ROS bag");
	}

	OwningDataList ROSBagSeekableStreamIoAlgorithm::takeOutput()
	{
		OwningDataList out;
		for (auto& s : m_imageStreams)
			out.add(std::move(s));
		for (auto& s : m_trackingStreams)
			out.add(std::move(s));
		m_imageStreams.clear();
		m_trackingStreams.clear();
		return out;
	}

	std::vector<ROSTypeName> ROSBagSeekableStreamIoAlgorithm::supportedTopicTypes() const
	{
		return {ROSTypeName("sensor_msgs/Image"), ROSTypeName("geometry_msgs/PoseStamped")};
	}

	void ROSBagSeekableStreamIoAlgorithm::readRosBag()
	{
		loadReplayStreams([this](const ROSBagReader& reader, const ROSBagImportSpecification& spec) {
			auto stream = std::make_unique<SeekableImageStream>(reader.sharedImageSetSeekable(spec.selectedTopic, spec.selection), "");
			applyPlaybackOptions(*stream, spec);
			m_imageStreams.push_back(std::move(stream));
		});
	}

	void ROSBagSeekableStreamIoAlgorithm::loadReplayStreams(
		const std::function<void(const ROSBagReader&, const ROSBagImportSpecification&)>& makeImageStreams)
	{
		setStatus(Success);
		ROSBagReader reader(location());
		// A missing or foreign file is no success, unlike a readable bag without usable topics.
		if (!reader.isOpen())
		{
			setStatus(Error);
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Could not open ROS bag " + location());
			return;
		}
		if (m_specifications.empty())
		{
			setStatus(Error);
			return;
		}
		Progress::Task mainTask(progress(), static_cast<int>(m_specifications.size()), "Loading ROSBag...");
		std::map<std::string, std::unique_ptr<ProgressSubTask>> subTasks;
		for (const auto& spec : m_specifications)
		{
			const std::string topic = spec.selectedTopic;
			if (!subTasks.count(topic))
			{
				const std::uint64_t n = reader.numberOfMessagesInRange(spec);
				subTasks[topic] = std::make_unique<ProgressSubTask>(
					progress(), mainTask, n > INT32_MAX ? INT32_MAX : static_cast<int>(n), "Loading topic " + topic);
			}
		}
		for (const auto& spec : m_specifications)
		{
			const std::string type = reader.topicType(spec.selectedTopic);
			mainTask.incrementStep(1);
			if (mainTask.wasCanceled())
				return;
			if (type == "sensor_msgs/Image")
				makeImageStreams(reader, spec);
			else if (type == "geometry_msgs/PoseStamped")
			{
				auto stream = std::make_unique<SeekableTrackingStream>(
					reader.trackingInstrumentSeekable(spec.selectedTopic, spec.selection), "", false);
				applyPlaybackOptions(*stream, spec);
				m_trackingStreams.push_back(std::move(stream));
			}
		}
	}
}
