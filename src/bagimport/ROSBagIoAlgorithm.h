#pragma once
// Loads a ROS 2 bag into image sets, tracked image sets and tracking sequences, or saves
// image sets and tracking sequences into a new bag. Base of the bag replay algorithms.
#include "bag/ROSBagImportSpecification.h"
#include "runtime/ROSUtils.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Algorithms/IncrementalSave.h>
#include <Tessaryn/Core/Progress.h>
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	class ROSBagReader;
	class ROSBagWriter;

	class ROSBagIoAlgorithm : public IoAlgorithm, public IncrementalSave
	{
	public:
		/// Load mode.
		ROSBagIoAlgorithm();
		/// Save mode: writes `data` (not owned) into the bag at the location.
		explicit ROSBagIoAlgorithm(const DataList& data);
		~ROSBagIoAlgorithm() override;

		/// Load mode for no data; save mode for data made only of image sets and tracking sequences.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

		/// Runs the load or save. Errors of the bag library or of decoding are logged and leave
		/// a failing status; they never leave this call.
		void compute() override;
		/// Image sets in reading order, then tracking sequences; moved out once.
		OwningDataList takeOutput() override;

		/// The host's options of the mode, without the topic list: topics are chosen in the
		/// loader dialog, and options written back after it must not replace its choice.
		Properties userOptions(bool forLoad, bool forSave) const override;

		virtual std::vector<std::string> supportedFileExtensions() const;
		virtual std::vector<ROSTypeName> supportedTopicTypes() const;

		// Saving as data arrives (save mode): each input item gets a topic of its own.
		bool beginSave() override;
		std::string savedName(int item) const override;
		bool append(int item, const Data& more) override;
		bool finishSave() override;
		void abandonSave() override;
		long savedCount(int item) const override;
		long storedCount(int item) const override;

		void setSelectedTopics(const std::vector<ROSBagImportSpecification>& topics)
		{
			m_specifications = topics;
			m_unknownKindTopics.clear();
		}
		const std::vector<ROSBagImportSpecification>& selectedTopics() const { return m_specifications; }

	protected:
		virtual void readRosBag();
		virtual void writeRosBag();
		/// Runs `operation`, turning an exception into a log line (category
		/// "ROSBagIoAlgorithm") and `failedStatus`.
		template <typename F> void guarded(F&& operation, int failedStatus, const char* what);

		std::vector<ROSBagImportSpecification> m_specifications;

	private:
		void writeInto(ROSBagWriter& writer, const std::string& path);
		/// Whether the bag has the topic and the selection takes any of its messages; one
		/// error line when not.
		bool canRead(const ROSBagReader& reader, const ROSBagImportSpecification& spec, const std::vector<ROSTypeName>& imageTypes,
		             const std::vector<ROSTypeName>& trackingTypes) const;
		void importImages(const ROSBagReader& reader, const ROSBagImportSpecification& spec, Progress::Task* task);

		DataList m_input;
		/// The topics, by position, whose kind is not known when configured (the bag does not
		/// hold them, or cannot be read): they take every kind's keys. With each, the tracking
		/// options given beside image options, kept so that they are written back.
		std::map<size_t, std::optional<ROSBagImportSpecification::TrackingImportOptions>> m_unknownKindTopics;
		/// Ends the bag of a save as data arrives (closed, else abandoned) and keeps its counts;
		/// false when it could not be finished.
		bool endRecording(bool finish);

		// The bag of a save as data arrives, the topic of each input item, whether a write
		// failed, and once it ended how many messages each item's topic holds.
		std::unique_ptr<ROSBagWriter> m_recorder;
		std::vector<std::string> m_recordTopics;
		bool m_recordFailed = false;
		std::vector<long> m_recordedCounts;
		std::vector<std::unique_ptr<SharedImageSet>> m_imageSets;
		std::vector<std::unique_ptr<TrackingSequence>> m_trackingSequences;
	};

	/// Whether a "sensor_msgs/CameraInfo" topic describes the camera of an image topic: both
	/// live in the same namespace (everything before the last "/"), as the camera drivers
	/// publish "<ns>/image_raw" beside "<ns>/camera_info".
	bool cameraInfoPairsWithImageTopic(const std::string& cameraInfoTopic, const std::string& imageTopic);
} // namespace Tessaryn::ROS

#include <Tessaryn/Core/Log.h>
#include <exception>

namespace Tessaryn::ROS
{
	template <typename F> void ROSBagIoAlgorithm::guarded(F&& operation, int failedStatus, const char* what)
	{
		try
		{
			operation();
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", std::string("Could not ") + what + " " + location() + ": " + e.what());
			setStatus(failedStatus);
		}
		catch (...)
		{
			Log::log(Log::Error, "ROSBagIoAlgorithm", std::string("Could not ") + what + " " + location() + ": unknown error");
			setStatus(failedStatus);
		}
	}
} // namespace Tessaryn::ROS
