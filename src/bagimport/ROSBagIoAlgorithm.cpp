#include "bagimport/ROSBagIoAlgorithm.h"

#include "bag/ROSBagConversionRegistry.h"
#include "bag/ROSBagReader.h"
#include "bag/ROSBagStorage.h"
#include "bag/ROSBagWriter.h"

#include <Tessaryn/Core/ProgressSubTask.h>
#include <Tessaryn/Data/DataComponents.h>
#include <Tessaryn/Util/Filesystem.h>

#include <algorithm>
#include <map>
#include <set>
#include <typeinfo>

namespace Tessaryn::ROS
{
	namespace
	{
		bool contains(const std::vector<ROSTypeName>& types, const ROSTypeName& type)
		{
			return std::find(types.begin(), types.end(), type) != types.end();
		}

		int clampSteps(std::uint64_t n)
		{
			return n > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
		}

		/// The position of the last of `times` at or before `t`; 0 when none is.
		std::uint64_t calibrationInForce(const std::vector<std::chrono::nanoseconds>& times, std::chrono::nanoseconds t)
		{
			std::uint64_t found = 0;
			for (std::uint64_t i = 0; i < times.size(); ++i)
				if (times[i] <= t)
					found = i;
			return found;
		}

		bool sameIntrinsics(const CameraCalibrationDataComponent& a, const CameraCalibrationDataComponent& b)
		{
			return a.imageSize.value() == b.imageSize.value() && a.K.value() == b.K.value() && a.distortion.value() == b.distortion.value();
		}

		/// The message type of each topic of the bag at `path`; empty when there is no bag there
		/// or it cannot be opened (the load says why).
		std::map<std::string, ROSTypeName> bagTopicTypes(const std::string& path)
		{
			std::map<std::string, ROSTypeName> types;
			if (path.empty() || !Filesystem::Path(path).exists())
				return types;
			try
			{
				rosbag2_cpp::readers::SequentialReader reader;
				reader.open(bagStorageOptions(bagPathToOpen(path), storageIdForPath(Filesystem::Path(path))), bagConverterOptions());
				for (const auto& topic : reader.get_all_topics_and_types())
					types.emplace(topic.name, ROSTypeName(topic.type));
			}
			catch (const std::exception&)
			{
				types.clear();
			}
			return types;
		}

		/// Tracking from TF data comes from this topic, whatever type the bag gives it.
		const char* const kTfTopic = "/tf";

		/// The options a load of `topic` uses, by what the bag holds there: images their
		/// image options, "/tf" its tracking options, other topics none. A topic of unknown
		/// type (no bag yet, or not in it) keeps every part.
		ROSBagImportSpecification::OptionParts optionPartsFor(const std::string& topic, const std::map<std::string, ROSTypeName>& types, bool paced)
		{
			ROSBagImportSpecification::OptionParts parts;
			parts.playback = paced;
			const auto type = types.find(topic);
			const bool images = type != types.end() &&
				contains(ROSBagConversionRegistry::instance().getSupportedROSTypesForKind(Data::ImageSet), type->second);
			if (images)
				parts.tracking = false;
			else if (topic == kTfTopic)
				parts.images = false;
			else if (type != types.end())
				parts.images = parts.tracking = false;
			return parts;
		}

		std::string topicNamespace(const std::string& topic)
		{
			const auto slash = topic.find_last_of('/');
			return slash == std::string::npos ? std::string() : topic.substr(0, slash);
		}
	} // namespace

	bool cameraInfoPairsWithImageTopic(const std::string& cameraInfoTopic, const std::string& imageTopic)
	{
		return topicNamespace(cameraInfoTopic) == topicNamespace(imageTopic);
	}

	ROSBagIoAlgorithm::ROSBagIoAlgorithm() : IoAlgorithm(IoMode::Load, 1) {}

	ROSBagIoAlgorithm::ROSBagIoAlgorithm(const DataList& data) : IoAlgorithm(IoMode::Save, 1), m_input(data) {}

	ROSBagIoAlgorithm::~ROSBagIoAlgorithm() = default;

	bool ROSBagIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() == 0)
		{
			if (out)
				*out = new ROSBagIoAlgorithm();
			return true;
		}
		const size_t usable = data.getImages(Data::ImageSet, Modality::NA).size() + data.getAll(Data::TrackingSequenceKind).size();
		if (usable != static_cast<size_t>(data.size()))
			return false;
		if (out)
			*out = new ROSBagIoAlgorithm(data);
		return true;
	}

	void ROSBagIoAlgorithm::configure(const Properties* p)
	{
		if (!p)
			return;
		IoAlgorithm::configure(p);
		const Properties* topics = p->subProperties("selectedTopics");
		if (!topics)
			return;
		std::set<std::string> names; // the host keeps child names sorted as text
		for (const Properties* child : topics->subPropertiesList())
			names.insert(child->name());
		// The bag is opened only for topics whose kind their name does not tell.
		std::map<std::string, ROSTypeName> types;
		for (const std::string& name : names)
			if (topics->subProperties(name)->param<std::string>("selectedTopic").value_or(std::string()) != kTfTopic)
			{
				types = bagTopicTypes(location());
				break;
			}
		// Only the replays built on this algorithm pace what they play.
		const bool paced = typeid(*this) != typeid(ROSBagIoAlgorithm);
		m_specifications.clear();
		m_unknownKindTopics.clear();
		for (const std::string& name : names)
		{
			const Properties* child = topics->subProperties(name);
			ROSBagImportSpecification spec{std::string(), ROSBagSelection()};
			const auto parts = optionPartsFor(child->param<std::string>("selectedTopic").value_or(std::string()), types, paced);
			spec.configure(child, parts);
			// A topic of unknown kind holds its image options; its tracking options are kept beside.
			if (parts.images && parts.tracking)
			{
				auto& tracking = m_unknownKindTopics[m_specifications.size()];
				const Properties* given = child->subProperties("TrackingImportOptions");
				if (given && std::holds_alternative<ROSBagImportSpecification::ImageImportOptions>(spec.options))
					tracking.emplace().configure(given);
			}
			// A time range limits the TF replay alone; reads of a topic known to be another
			// kind would ignore it, so it is not taken.
			if (!parts.tracking && spec.selection.timeRange())
				spec.selection.range = ROSBagSelection::NoRange();
			m_specifications.push_back(spec);
		}
	}

	void ROSBagIoAlgorithm::configuration(Properties* p) const
	{
		if (!p)
			return;
		IoAlgorithm::configuration(p);
		Properties* topics = p->addSubProperties("selectedTopics");
		for (size_t i = 0; i < m_specifications.size(); ++i)
		{
			Properties* child = topics->addSubProperties(std::to_string(i));
			m_specifications[i].configuration(child);
			const auto unknownKind = m_unknownKindTopics.find(i);
			if (unknownKind != m_unknownKindTopics.end() && unknownKind->second)
				unknownKind->second->configuration(child->addSubProperties("TrackingImportOptions"));
			// The ranges are written only once set: named here, so that tools can offer them.
			if (Properties* selection = child->subProperties("Selection"))
			{
				const bool tf = m_specifications[i].selectedTopic.value() == kTfTopic;
				selection->setAttribute("optionalEntry.indexRange",
					std::string("FIRST LAST: two whole numbers, the first and the last ") + (tf ? "sample" : "message") +
						" taken, counted from 0");
				// Only the TF replay limits by time, which a topic of unknown kind may turn out to be.
				if (tf || unknownKind != m_unknownKindTopics.end())
					selection->setAttribute("optionalEntry.timeRange",
						"START END: two whole numbers, nanoseconds since the epoch in bag time; the samples from START to END are taken");
			}
		}
	}

	void ROSBagIoAlgorithm::compute()
	{
		setStatus(Error);
		if (ioMode() == IoMode::Load)
			guarded([this] { readRosBag(); }, Error, "load ROS bag");
		else
			guarded([this] { writeRosBag(); }, Error, "save ROS bag");
	}

	OwningDataList ROSBagIoAlgorithm::takeOutput()
	{
		OwningDataList out;
		for (auto& set : m_imageSets)
			out.add(std::move(set));
		for (auto& sequence : m_trackingSequences)
			out.add(std::move(sequence));
		m_imageSets.clear();
		m_trackingSequences.clear();
		return out;
	}

	Properties ROSBagIoAlgorithm::userOptions(bool forLoad, bool forSave) const
	{
		Properties options;
		if ((forLoad && ioMode() == IoMode::Load) || (forSave && ioMode() == IoMode::Save))
			IoAlgorithm::configuration(&options);
		return options;
	}

	std::vector<std::string> ROSBagIoAlgorithm::supportedFileExtensions() const
	{
		return {"db3", "mcap"};
	}

	std::vector<ROSTypeName> ROSBagIoAlgorithm::supportedTopicTypes() const
	{
		std::vector<ROSTypeName> types{ROSTypeName("sensor_msgs/CameraInfo")};
		const auto& registry = ROSBagConversionRegistry::instance();
		for (Data::Kind kind : {Data::ImageSet, Data::TrackingSequenceKind})
			for (const auto& t : registry.getSupportedROSTypesForKind(kind))
				types.push_back(t);
		return types;
	}

	void ROSBagIoAlgorithm::readRosBag()
	{
		setStatus(Error);
		const std::string path = location();
		if (!Filesystem::Path(path).exists())
		{
			setStatus(InvalidInput);
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Invalid filepath selected: " + path);
			return;
		}
		const auto& registry = ROSBagConversionRegistry::instance();
		const auto imageTypes = registry.getSupportedROSTypesForKind(Data::ImageSet);
		const auto trackingTypes = registry.getSupportedROSTypesForKind(Data::TrackingSequenceKind);
		ROSBagReader reader(path);
		if (!reader.isOpen())
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Could not open ROS bag " + path);
			return;
		}

		if (m_specifications.empty())
		{
			for (const auto& topic : reader.topicsOfTypeAmong(supportedTopicTypes()))
				m_specifications.emplace_back(topic, ROSBagSelection());
			if (m_specifications.empty())
				Log::log(Log::Info, "ROSBagIoAlgorithm",
				         "No topic of a supported type among the " + std::to_string(reader.topicMetadata().size()) + " topics of " + path);
		}

		// Topics the bag lacks and index ranges that take nothing are named once and fail the
		// load; the other topics are still read.
		std::vector<bool> readable;
		for (const auto& spec : m_specifications)
			readable.push_back(canRead(reader, spec, imageTypes, trackingTypes));
		bool complete = std::find(readable.begin(), readable.end(), false) == readable.end();

		Progress::Task mainTask(progress(), static_cast<int>(m_specifications.size()), "Loading from topic...");
		std::map<std::string, std::unique_ptr<ProgressSubTask>> subTasks;
		for (size_t i = 0; i < m_specifications.size(); ++i)
		{
			const std::string topic = m_specifications[i].selectedTopic;
			if (readable[i] && !subTasks.count(topic))
				subTasks[topic] = std::make_unique<ProgressSubTask>(progress(), mainTask,
				                                                    clampSteps(reader.numberOfMessagesInRange(m_specifications[i])),
				                                                    "Loading topic " + topic);
		}

		m_imageSets.clear();
		m_imageSets.reserve(m_specifications.size());
		for (size_t i = 0; i < m_specifications.size(); ++i)
		{
			const auto& spec = m_specifications[i];
			const std::string topic = spec.selectedTopic;
			const ROSTypeName type = reader.topicType(topic);
			mainTask.incrementStep(1);
			if (mainTask.wasCanceled())
				return;
			if (!readable[i])
				continue;
			Progress::Task* task = subTasks[topic].get();
			if (contains(imageTypes, type))
			{
				// A topic asked for that gives no image leaves the load incomplete.
				const size_t before = m_imageSets.size();
				importImages(reader, spec, task);
				complete = complete && m_imageSets.size() > before;
			}
			else if (contains(trackingTypes, type) || topic == "/tf")
			{
				if (auto sequence = reader.readTrackingSequence(spec, task))
					m_trackingSequences.push_back(std::move(sequence));
			}
			// Camera infos are read with their image topics; anything else asked for is named.
			else if (type != ROSTypeName("sensor_msgs/CameraInfo"))
				Log::log(Log::Warning, "ROSBagIoAlgorithm",
				         "Topic " + topic + " has the type " + std::string(type) + ", which the import does not read; it is skipped");
		}
		// A cancel while the last topic was read leaves it short: that is no success.
		if (mainTask.wasCanceled())
			return;
		setStatus(complete ? Success : Error);
	}

	bool ROSBagIoAlgorithm::canRead(const ROSBagReader& reader, const ROSBagImportSpecification& spec,
	                                const std::vector<ROSTypeName>& imageTypes, const std::vector<ROSTypeName>& trackingTypes) const
	{
		const std::string topic = spec.selectedTopic;
		const auto it = reader.topicMetadata().find(topic);
		if (it == reader.topicMetadata().end())
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Topic " + topic + " not found in bag");
			return false;
		}
		// The TF replay applies its own selection to sample times; camera infos follow their images.
		const auto* range = spec.selection.indexRange();
		if (!range || topic == "/tf" || !(contains(imageTypes, it->second.type) || contains(trackingTypes, it->second.type)))
			return true;
		const std::string named = "The index range " + std::to_string(range->first) + " to " + std::to_string(range->second) + " of topic " + topic;
		if (range->first > range->second)
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", named + " is empty: its first index is after its last");
			return false;
		}
		if (!spec.selection.takenSpan(it->second.times.size()))
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm",
			         named + " takes none of its " + std::to_string(it->second.times.size()) + " messages (they are numbered from 0)");
			return false;
		}
		return true;
	}

	void ROSBagIoAlgorithm::importImages(const ROSBagReader& reader, const ROSBagImportSpecification& spec, Progress::Task* task)
	{
		const std::string topic = spec.selectedTopic;
		std::unique_ptr<SharedImageSet> set;
		{
			UnreadableImageEncodings unreadable;
			set = reader.readSharedImageSet(spec, task);
			if (set && set->size() == 0)
			{
				// No empty image set: the topic is named once, with what it holds.
				if (!unreadable.empty())
					Log::log(Log::Error, "ROSBagIoAlgorithm", "Topic " + topic + " holds " + unreadable.describe() + "; it is skipped");
				else if (!(task && task->wasCanceled()))
					Log::log(Log::Error, "ROSBagIoAlgorithm",
					         "Topic " + topic + " gave no image: " +
					             (reader.topicMetadata().at(topic).times.empty() ? "it holds no message" : "none of its selected messages could be converted") +
					             "; it is skipped");
				return;
			}
			if (set && !unreadable.empty())
				Log::log(Log::Warning, "ROSBagIoAlgorithm",
				         "Topic " + topic + " also holds " + unreadable.describe() + "; those are left out, its other " +
				             std::to_string(set->size()) + " image(s) are read");
		}
		if (!set)
			return;
		// Named like the tracking sequences read from the bag: after their topic.
		if (set->name().empty())
			set->setName(topic);

		const auto* imageOptions = std::get_if<ROSBagImportSpecification::ImageImportOptions>(&spec.options);
		if (imageOptions && imageOptions->imageTrackingSource)
		{
			auto tracked = std::make_unique<TrackedSharedImageSet>();
			tracked->setName(set->name());
			tracked->setModality(set->modality());
			// The images keep their time stamps and per-image components in the tracked set.
			for (int i = 0; i < set->size(); ++i)
			{
				tracked->add(set->get(i));
				tracked->setTimestamp(i, set->timestamp(i));
				tracked->setElementComponents(i, set->elementComponents(i));
			}
			const auto trackingSpec = ROSBagImportSpecification::fromTrackingImportOptions(*imageOptions->imageTrackingSource);
			if (auto sequence = reader.readTrackingSequence(trackingSpec, task))
				tracked->addTracking(std::shared_ptr<TrackingSequence>(std::move(sequence)));
			set = std::move(tracked);
		}

		// The calibration in force for the chosen images: the last one recorded at or before
		// the first of them (a camera that published it once, latched, keeps it for every
		// later image); the first one when all were recorded after it.
		const auto& topics = reader.topicMetadata();
		const auto& imageTimes = topics.at(topic).times;
		const auto chosen = spec.selection.takenSpan(imageTimes.size());
		for (const auto& cameraTopic : reader.topicsOfTypeAmong({ROSTypeName("sensor_msgs/CameraInfo")}))
		{
			if (!cameraInfoPairsWithImageTopic(cameraTopic, topic))
				continue;
			std::vector<CameraCalibrationDataComponent> calibrations;
			const auto& infoTimes = topics.at(cameraTopic).times;
			if (chosen && !infoTimes.empty())
			{
				const std::uint64_t from = calibrationInForce(infoTimes, imageTimes[chosen->first]);
				const std::uint64_t to = std::max(from, calibrationInForce(infoTimes, imageTimes[chosen->second]));
				ROSBagSelection inForce;
				inForce.range = ROSBagSelection::IndexRange(from, to);
				reader.readCameraCalibrationDataComponent(cameraTopic, calibrations, inForce, nullptr);
			}
			if (calibrations.empty())
			{
				Log::log(Log::Error, "", "Camera intrinsics is not compatible.");
				continue;
			}
			const auto differs = [&](const CameraCalibrationDataComponent& c) { return !sameIntrinsics(c, calibrations.front()); };
			if (std::any_of(calibrations.begin() + 1, calibrations.end(), differs))
				Log::log(
				    Log::Warning, "",
				    "More than one camera intrinsics found for the same image stream. This is not currently supported. Using the first "
				    "element for the SharedImageSet.");
			set->components().getOrCreate<CameraCalibrationDataComponent>() = calibrations.front();
		}
		m_imageSets.push_back(std::move(set));
	}
} // namespace Tessaryn::ROS
