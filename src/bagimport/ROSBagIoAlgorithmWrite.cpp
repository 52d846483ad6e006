// The save half of the bag IO algorithm: one topic per data object, named after the data.
#include "bagimport/ROSBagIoAlgorithm.h"

#include "bag/ROSBagWriter.h"

#include <Tessaryn/Core/ProgressSubTask.h>
#include <Tessaryn/Util/Filesystem.h>

#include <map>

namespace Tessaryn::ROS
{
	namespace
	{
		enum class TopicKind
		{
			Images,
			Poses,
			Reserved
		};

		/// Gives each write its topic. A data name becomes a valid ROS topic name; items of one
		/// kind that share a name share its topic, and a name already taken by the other kind,
		/// or one of the TF topics (whose readers expect TF messages), gets a numbered suffix,
		/// so poses never land on an image topic or the reverse.
		class TopicAllocator
		{
		public:
			std::string topicFor(const std::string& name, TopicKind kind)
			{
				const std::string base = rosTopicNameFromDataName(name);
				std::string topic = base;
				for (int n = 1;; ++n)
				{
					auto it = m_kinds.find(topic);
					if (it == m_kinds.end())
					{
						m_kinds.emplace(topic, kind);
						return topic;
					}
					if (it->second == kind)
						return topic;
					topic = base + "_" + std::to_string(n);
				}
			}

			/// A topic of its own for one item: a name already taken gets the first free suffix
			/// from "_2" on.
			std::string uniqueTopicFor(const std::string& name, TopicKind kind)
			{
				const std::string base = rosTopicNameFromDataName(name);
				std::string topic = base;
				for (int n = 2; m_kinds.count(topic); ++n)
					topic = base + "_" + std::to_string(n);
				m_kinds.emplace(topic, kind);
				return topic;
			}

		private:
			std::map<std::string, TopicKind> m_kinds{{"/tf", TopicKind::Reserved}, {"/tf_static", TopicKind::Reserved}};
		};

		bool holdsImage(const SharedImageSet& set)
		{
			return set.mem(-1) != nullptr;
		}
	} // namespace

	void ROSBagIoAlgorithm::writeRosBag()
	{
		if (m_input.size() == 0)
			return;
		const std::string path = location();
		if (path.empty())
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Invalid filepath selected: " + path);
			return;
		}
		const Filesystem::Path directory = Filesystem::Path(path).parentDirectory();
		if (!directory.string().empty() && !Filesystem::Directory::exists(directory) && !Filesystem::createDirectories(directory))
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Could not create directory: " + directory.string());
			return;
		}

		// Declared first so that it is destroyed last: its destruction closes the bag.
		ROSBagWriter writer(path);
		try
		{
			writeInto(writer, path);
		}
		catch (...)
		{
			// What reached the disk stays, described by its metadata when that can be written;
			// the status says the save failed.
			writer.abandon();
			throw;
		}
	}

	void ROSBagIoAlgorithm::writeInto(ROSBagWriter& writer, const std::string& path)
	{

		int steps = 0;
		for (int i = 0; i < m_input.size(); ++i)
		{
			const Data* d = m_input.getItem(i);
			if (auto* set = dynamic_cast<const SharedImageSet*>(d))
				steps += holdsImage(*set) ? 1 : 0;
			else if (dynamic_cast<const TrackingSequence*>(d))
				++steps;
		}
		Progress::Task mainTask(progress(), steps, "Writing all data into topics...");
		std::map<std::string, std::unique_ptr<ProgressSubTask>> subTasks;
		for (int i = 0; i < m_input.size(); ++i)
		{
			const Data* d = m_input.getItem(i);
			int itemSteps = -1;
			if (auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(d))
				itemSteps = holdsImage(*tracked) ? tracked->size() + tracked->numTracking() : -1;
			else if (auto* set = dynamic_cast<const SharedImageSet*>(d))
				itemSteps = holdsImage(*set) ? set->size() : -1;
			else if (auto* sequence = dynamic_cast<const TrackingSequence*>(d))
				itemSteps = sequence->size();
			if (itemSteps >= 0 && !subTasks.count(d->name()))
				subTasks[d->name()] = std::make_unique<ProgressSubTask>(progress(), mainTask, itemSteps, "Writing topic " + d->name());
		}

		TopicAllocator topics;
		std::vector<std::string> incomplete; // topics whose images could not all be written
		for (int i = 0; i < m_input.size(); ++i)
		{
			if (mainTask.wasCanceled())
				return;
			const Data* d = m_input.getItem(i);
			const auto sub = subTasks.find(d->name());
			Progress::Task* task = sub == subTasks.end() ? nullptr : sub->second.get();
			if (auto* set = dynamic_cast<const SharedImageSet*>(d))
			{
				if (!holdsImage(*set))
					continue;
				const std::string topic = topics.topicFor(d->name(), TopicKind::Images);
				if (!writer.writeSharedImageSet(topic, *set, task) && !mainTask.wasCanceled())
					incomplete.push_back(topic);
				if (auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(set))
					for (int t = 0; t < tracked->numTracking(); ++t)
						if (auto sequence = tracked->tracking(t))
							writer.writeTrackingSequence(
							    topics.topicFor(d->name() + "TrackingSequence" + std::to_string(t), TopicKind::Poses), *sequence, task);
				mainTask.incrementStep(1);
			}
			else if (auto* sequence = dynamic_cast<const TrackingSequence*>(d))
			{
				writer.writeTrackingSequence(topics.topicFor(d->name(), TopicKind::Poses), *sequence, task);
				mainTask.incrementStep(1);
			}
			else
				continue;
			if (mainTask.wasCanceled())
				return;
		}
		// Finishing the bag writes its last data and its metadata: a failure there is a failed save.
		writer.close();
		if (!incomplete.empty())
		{
			std::string topicList;
			for (const auto& topic : incomplete)
				topicList += (topicList.empty() ? "" : ", ") + topic;
			Log::log(Log::Error, "ROSBagIoAlgorithm",
				"Could not save all data into " + path + ": images of " + topicList + " have no ROS encoding and were left out");
			return;
		}
		setStatus(Success);
	}

	bool ROSBagIoAlgorithm::beginSave()
	{
		setStatus(Error);
		abandonSave();
		m_recordTopics.clear();
		m_recordedCounts.clear();
		const std::string path = location();
		if (ioMode() != IoMode::Save || path.empty())
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Invalid filepath selected: " + path);
			return false;
		}
		const Filesystem::Path directory = Filesystem::Path(path).parentDirectory();
		if (!directory.string().empty() && !Filesystem::Directory::exists(directory) && !Filesystem::createDirectories(directory))
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Could not create directory: " + directory.string());
			return false;
		}
		TopicAllocator topics;
		std::vector<std::string> names;
		for (int i = 0; i < m_input.size(); ++i)
		{
			const Data* d = m_input.getItem(i);
			names.push_back(topics.uniqueTopicFor(d->name(), dynamic_cast<const TrackingSequence*>(d) ? TopicKind::Poses : TopicKind::Images));
		}
		try
		{
			m_recorder = std::make_unique<ROSBagWriter>(path);
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Could not save ROS bag " + path + ": " + e.what());
			return false;
		}
		m_recordTopics = std::move(names);
		m_recordFailed = false;
		return true;
	}

	std::string ROSBagIoAlgorithm::savedName(int item) const
	{
		return item >= 0 && static_cast<size_t>(item) < m_recordTopics.size() ? m_recordTopics[static_cast<size_t>(item)] : std::string();
	}

	bool ROSBagIoAlgorithm::append(int item, const Data& more)
	{
		if (!m_recorder || m_recordFailed)
			return false;
		const std::string topic = savedName(item);
		bool written = false;
		try
		{
			if (topic.empty())
				Log::log(Log::Error, "ROSBagIoAlgorithm", "No data item " + std::to_string(item) + " to save into");
			else if (auto* set = dynamic_cast<const SharedImageSet*>(&more); set && !dynamic_cast<const TrackingSequence*>(m_input.getItem(item)))
				written = m_recorder->writeSharedImageSet(topic, *set, nullptr);
			else if (auto* sequence = dynamic_cast<const TrackingSequence*>(&more);
					 sequence && dynamic_cast<const TrackingSequence*>(m_input.getItem(item)))
				written = m_recorder->writeTrackingSequence(topic, *sequence, nullptr);
			else
				Log::log(Log::Error, "ROSBagIoAlgorithm", "Data of another kind than " + topic + " holds cannot be saved into it");
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", "Could not save into " + location() + ": " + e.what());
		}
		m_recordFailed = !written;
		return written;
	}

	bool ROSBagIoAlgorithm::finishSave()
	{
		if (!m_recorder)
			return false;
		if (!endRecording(true) || m_recordFailed)
			return false;
		setStatus(Success);
		return true;
	}

	void ROSBagIoAlgorithm::abandonSave()
	{
		if (m_recorder)
			endRecording(false);
	}

	bool ROSBagIoAlgorithm::endRecording(bool finish)
	{
		bool finished = finish;
		if (finish)
		{
			try
			{
				m_recorder->close();
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "ROSBagIoAlgorithm", "Could not finish ROS bag " + location() + ": " + e.what());
				finished = false;
			}
		}
		// A failed or given-up save keeps what it wrote; only a bag that got nothing goes.
		if (!finished || m_recordFailed)
			m_recorder->abandon();
		m_recordedCounts.clear();
		for (const auto& topic : m_recordTopics)
			m_recordedCounts.push_back(static_cast<long>(m_recorder->messagesOn(topic)));
		m_recorder.reset();
		return finished;
	}

	long ROSBagIoAlgorithm::storedCount(int item) const
	{
		const std::string topic = savedName(item);
		return m_recorder && !topic.empty() ? static_cast<long>(m_recorder->messagesInFiles(topic)) : savedCount(item);
	}

	long ROSBagIoAlgorithm::savedCount(int item) const
	{
		return item >= 0 && static_cast<size_t>(item) < m_recordedCounts.size() ? m_recordedCounts[static_cast<size_t>(item)] : 0;
	}
} // namespace Tessaryn::ROS
