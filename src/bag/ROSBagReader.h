#pragma once

// Read access to one ROS 2 bag (a bag folder or a single db3 or mcap file): its topics with
// types, message counts and record times, typed reads into host data, seekable sources over
// one topic and the replay of its TF data.

#include "bag/ROSBagImportSpecification.h"
#include "bag/ROSBagReaderImpl.h"
#include "bag/ROSBagStorage.h"

#include <Tessaryn/Core/Progress.h>
#include <Tessaryn/Data/DataComponents.h>
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Data/Seekable.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tessaryn::ROS
{
	class ROSBagTfTransformer;

	class ROSBagReader
	{
	public:
		/// Opens the bag. A missing path or a ROS 1 bag leaves a closed reader after a log
		/// line; a file the bag library cannot read throws its error.
		explicit ROSBagReader(const std::string& path);
		~ROSBagReader();
		ROSBagReader(const ROSBagReader&) = delete;
		ROSBagReader& operator=(const ROSBagReader&) = delete;

		bool isOpen() const { return m_impl->isOpen(); }
		const std::unordered_map<std::string, TopicMetadata>& topicMetadata() const { return m_impl->topicMetadata(); }
		ROSTypeName topicType(const std::string& topic) const { return m_impl->topicType(topic); }
		std::unordered_set<std::string> topicsOfTypeAmong(const std::vector<ROSTypeName>& types) const
		{
			return m_impl->topicsOfTypeAmong(types);
		}
		std::int64_t startingTime() const { return m_impl->startingTime(); }
		std::int64_t duration() const { return m_impl->duration(); }
		bool hasTfData() const { return m_impl->topicMetadata().count("/tf") > 0; }

		/// Progress steps to allot to a read of `spec`: the topic's message count, or for "/tf"
		/// the updates of the triggering edge (empty ids: the lookup edge, as the replay does).
		std::uint64_t numberOfMessagesInRange(const ROSBagImportSpecification& spec) const;

		/// The bag's TF view, made and filled on first use; owned by the reader. When the TF
		/// data cannot be read, this call and every later one throw that error.
		ROSBagTfTransformer* bagTfTransformer() const;
		/// The same for the dialogs: null when the bag's TF data cannot be read, said in one
		/// error line by the first call only.
		ROSBagTfTransformer* bagTfTransformerOrNull() const;

		// Typed reads ------------------------------------------------------------------------
		OwningDataList readImageData(const ROSBagImportSpecification& spec, Progress::Task* task) const;
		std::unique_ptr<SharedImageSet> readSharedImageSet(const ROSBagImportSpecification& spec, Progress::Task* task) const;
		std::unique_ptr<TrackingSequence> readTrackingSequence(const ROSBagImportSpecification& spec, Progress::Task* task) const;
		std::vector<std::string> readString(const std::string& topic, const ROSBagSelection& selection, Progress::Task* task) const;
		void readCameraCalibrationDataComponent(const std::string& topic, std::vector<CameraCalibrationDataComponent>& out,
			const ROSBagSelection& selection, Progress::Task* task) const;

		// Seekable sources: the selected messages of one topic, by index and by time ----------
		std::unique_ptr<Seekable<SharedImageSet>> sharedImageSetSeekable(const std::string& topic, const ROSBagSelection& selection) const;
		std::unique_ptr<Seekable<TrackingInstrument>> trackingInstrumentSeekable(
			const std::string& topic, const ROSBagSelection& selection) const;

		ROSBagReaderImpl& impl() const { return *m_impl; }

	private:
		std::unique_ptr<ROSBagReaderImpl> m_impl;
		mutable std::unique_ptr<ROSBagTfTransformer> m_tfTransformer;
		mutable std::optional<std::string> m_tfError; ///< why the TF view could not be filled
	};
}
