/*
 * Opens a bag and turns each import specification into a replay stream chosen by the topic's
 * message type. Pose topics become seekable tracking streams appended to the caller's list, image
 * topics go to the caller's callback, and other types are skipped. Progress is a main task with
 * one step per specification, plus one sub-task per distinct topic sized by its message count.
 */
#include "bagimport/ROSBagReplayLoading.h"

#include "bag/ROSBagReader.h"
#include "bagimport/SeekableTrackingStream.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Core/ProgressSubTask.h>

#include <climits>
#include <map>

namespace Tessaryn::ROS
{
	int loadReplayStreams(const std::string& location, const std::vector<ROSBagImportSpecification>& specs, Progress* progress,
	                      const std::function<void(const ROSBagReader&, const ROSBagImportSpecification&)>& makeImageStreams,
	                      std::vector<std::unique_ptr<TrackingStream>>& trackingStreams)
	{
		ROSBagReader reader(location);
		// A missing or foreign file is no success, unlike a readable bag without usable topics.
		if (!reader.isOpen())
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Could not open ROS bag " + location);
			return 1;
		}
		// Checked after opening, so a bad file is still logged when there is nothing to load.
		if (specs.empty())
			return 1;
		Progress::Task mainTask(progress, static_cast<int>(specs.size()), "Loading ROSBag...");
		// Sized like the loads' sub-tasks; stream creation reads no messages, so never advanced.
		std::map<std::string, std::unique_ptr<ProgressSubTask>> subTasks;
		for (const auto& spec : specs)
		{
			const std::string topic = spec.selectedTopic;
			// Specifications that repeat a topic share that topic's one sub-task.
			if (!subTasks.count(topic))
			{
				const std::uint64_t n = reader.numberOfMessagesInRange(spec);
				// The count is clamped for the int-sized step total, so 3,000,000,000 messages
				// become INT_MAX.
				subTasks[topic] = std::make_unique<ProgressSubTask>(progress, mainTask, n > INT_MAX ? INT_MAX : static_cast<int>(n),
				                                                    "Loading topic " + topic);
			}
		}
		for (const auto& spec : specs)
		{
			const std::string type = reader.topicType(spec.selectedTopic);
			// The step is counted before the cancel check. On a cancel, this specification makes
			// no stream, while the streams made before it stay in the lists.
			mainTask.incrementStep(1);
			if (mainTask.wasCanceled())
				return 0;
			if (type == "sensor_msgs/Image")
				makeImageStreams(reader, spec);
			else if (type == "geometry_msgs/PoseStamped")
			{
				auto stream = std::make_unique<SeekableTrackingStream>(
				    reader.trackingInstrumentSeekable(spec.selectedTopic, spec.selection), "", false);
				applyPlaybackOptions(*stream, spec);
				trackingStreams.push_back(std::move(stream));
			}
		}
		return 0;
	}
} // namespace Tessaryn::ROS
