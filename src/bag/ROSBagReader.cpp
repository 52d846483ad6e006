/*
 * Turns a bag's topics into host data. Typed reads run the implementation's topic scan,
 * deserialize each selected message with the converter the registry holds for the topic type,
 * stamp its record time as arrival, and let the converter assemble the result. "/tf" reads go
 * through a TF view that the reader fills on first use and keeps, and a failed fill is remembered.
 * Seekable sources are handed the bag path and a per-message conversion. Payload keeping on the
 * implementation is switched on for a single read and switched off again when that read ends.
 */
#include "bag/ROSBagReader.h"
#include "bag/ROSBagConversionRegistry.h"
#include "bag/ROSBagSeekable.h"
#include "bag/ROSBagTfTransformer.h"

#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>

#include <stdexcept>

namespace Tessaryn::ROS
{
	namespace
	{
		using Registry = ROSBagConversionRegistry;

		// Elements of the built-in kinds take the message's record time as their arrival: the
		// time the recorder received it, not the time of this import.
		void setArrivalToRecordTime(Registry::ElementBase* element, std::int64_t recordTimeNs)
		{
			// Integer division truncates toward zero: 1'234'567'890 ns gives 1234 ms. Element
			// kinds other than these two keep their arrival as it was.
			const std::int64_t ms = recordTimeNs / 1'000'000;
			if (auto* image = dynamic_cast<Registry::ImageSetElement*>(element))
				image->arrival = ms;
			else if (auto* pose = dynamic_cast<Registry::TrackingSequenceElement*>(element))
				pose->arrival = ms;
		}

		std::vector<std::unique_ptr<Registry::ElementBase>> readElements(ROSBagReaderImpl& impl, const std::string& topic,
			const Registry::ROSBagConverter& converter, const ROSBagSelection& selection, Progress::Task* task)
		{
			// Shared payloads where each is a buffer of its own (MCAP payloads are read into
			// memory of their own for it); copies otherwise.
			auto shared = Registry::instance().getSharedDeserializer(impl.topicType(topic));
			// The destructor turns payload keeping off both when the scan returns and when it
			// throws, so the next read of the same implementation starts without the pixel-memory
			// allocator.
			struct KeptPayloads
			{
				ROSBagReaderImpl& impl;
				~KeptPayloads() { impl.keepPayloads(false); }
			} keptPayloads{impl};
			// Keeping is asked for only when a shared deserializer exists. If the implementation
			// does not end up sharing payloads, the copying converter path below is used for every
			// message.
			impl.keepPayloads(shared != nullptr);
			if (!impl.sharesPayloads())
				shared = nullptr;
			std::vector<std::unique_ptr<Registry::ElementBase>> elements;
			impl.scanTopic(topic, selection, task, [&](const rosbag2_storage::SerializedBagMessage& message) {
				std::unique_ptr<Registry::ElementBase> element;
				// A message without a payload buffer also takes the converter path.
				if (shared && message.serialized_data)
					element = shared(message.serialized_data);
				else
				{
					// The payload views the message's buffer without owning it, and its destructor
					// hands the buffer back instead of freeing it.
					const detail::BorrowedPayload payload(message);
					element = converter.deserialize(payload.get());
				}
				setArrivalToRecordTime(element.get(), message.time_stamp);
				elements.push_back(std::move(element));
			});
			return elements;
		}
	}

	ROSBagReader::ROSBagReader(const std::string& path) : m_impl(std::make_unique<ROSBagReaderImpl>(path)) {}

	ROSBagReader::~ROSBagReader()
	{
		// The TF view is destroyed before the implementation it was filled from.
		m_tfTransformer.reset();
		m_impl.reset();
	}

	std::uint64_t ROSBagReader::numberOfMessagesInRange(const ROSBagImportSpecification& spec) const
	{
		const std::string& topic = spec.selectedTopic.value();
		auto it = m_impl->topicMetadata().find(topic);
		if (it == m_impl->topicMetadata().end())
		{
			Log::log(Log::Error, "ROSBagReader", "Topic " + topic + " not found in bag");
			return 0;
		}
		// Any topic other than "/tf" reports its whole message count, regardless of the
		// selection's range or skip.
		if (topic != "/tf")
			return it->second.messageCount;
		const auto* options = std::get_if<ROSBagImportSpecification::TrackingImportOptions>(&spec.options);
		const auto* tf = options ? std::get_if<ROSBagTfSelection>(&options->trackingSource) : nullptr;
		if (!tf)
		{
			Log::log(Log::Error, "ROSBagReader", "tf information is missing");
			return 0;
		}
		// Empty triggering ids fall back to the lookup edge. For example, triggering ids "" and ""
		// with lookup "map"→"tool" count the direct updates of map→tool.
		std::string dest = tf->triggeringTransform.destFrameId.value();
		std::string origin = tf->triggeringTransform.originFrameId.value();
		if (dest.empty())
			dest = tf->lookupTransform.destFrameId.value();
		if (origin.empty())
			origin = tf->lookupTransform.originFrameId.value();
		return bagTfTransformer()->directTransformUpdateTimes(dest, origin).size();
	}

	ROSBagTfTransformer* ROSBagReader::bagTfTransformer() const
	{
		// A fill that failed is not tried again: the bag's TF data stays what it is, and each
		// try would read it and report it once more.
		if (m_tfError)
			throw std::runtime_error(*m_tfError);
		// The view is stored only after the fill succeeds, so a partly filled view is never handed
		// out. The stored text lets every later call throw the same message.
		if (!m_tfTransformer)
		{
			auto transformer = std::make_unique<ROSBagTfTransformer>();
			try
			{
				transformer->populateBufferFromBag(*m_impl, nullptr);
			}
			catch (const std::exception& e)
			{
				m_tfError = e.what();
				throw;
			}
			m_tfTransformer = std::move(transformer);
		}
		return m_tfTransformer.get();
	}

	ROSBagTfTransformer* ROSBagReader::bagTfTransformerOrNull() const
	{
		// Once a fill has failed, null is returned without another log line.
		if (m_tfError)
			return nullptr;
		try
		{
			return bagTfTransformer();
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, "ROSBagReader", std::string("Could not read the TF data of the bag: ") + e.what());
			return nullptr;
		}
	}

	OwningDataList ROSBagReader::readImageData(const ROSBagImportSpecification& spec, Progress::Task* task) const
	{
		const std::string& topic = spec.selectedTopic.value();
		const auto converter = Registry::instance().getConverter(m_impl->topicType(topic));
		if (!converter)
		{
			Log::log(Log::Error, "RosBagReader", "No image converter found for sensor_msgs/Image");
			return {};
		}
		// A converter registered for another kind would assemble data that is not an image set.
		if (converter->kind != Data::ImageSet)
		{
			Log::log(Log::Error, "RosBagReader", "The image converter for sensor_msgs/Image does not return an image set");
			return {};
		}
		return converter->assemble(readElements(*m_impl, topic, *converter, spec.selection, task));
	}

	std::unique_ptr<SharedImageSet> ROSBagReader::readSharedImageSet(const ROSBagImportSpecification& spec, Progress::Task* task) const
	{
		return readImageData(spec, task).extractFirstImage();
	}

	std::unique_ptr<TrackingSequence> ROSBagReader::readTrackingSequence(const ROSBagImportSpecification& spec, Progress::Task* task) const
	{
		const std::string& topic = spec.selectedTopic.value();
		if (topic == "/tf")
			return bagTfTransformer()->readToTrackingSequence(spec, task);
		const std::string type = m_impl->topicType(topic);
		const std::string suffix = "Stamped";
		// "…/PoseStamped" passes and "…/Pose" warns. The size test comes first because, for a type
		// shorter than the suffix, the start position would wrap around and compare would throw.
		if (type.size() < suffix.size() || type.compare(type.size() - suffix.size(), suffix.size(), suffix) != 0)
			Log::log(Log::Warning, "RosBagReader",
				"The bag does not contain timestamps for topic " + topic + "; they will be set to the arrival time");
		const auto converter = Registry::instance().getConverter(type);
		if (!converter)
		{
			Log::log(Log::Error, "", "No converter found for topic type " + type);
			return nullptr;
		}
		// The kind check keeps extractFirst below from being asked for a type that the assembled
		// list does not hold.
		if (converter->kind != Data::TrackingSequenceKind)
		{
			Log::log(Log::Error, "RosBagReader", "The converter for " + type + " does not return a tracking sequence");
			return nullptr;
		}
		auto list = converter->assemble(readElements(*m_impl, topic, *converter, spec.selection, task));
		auto sequence = list.extractFirst<TrackingSequence>();
		// The sequence is named after its topic.
		if (sequence)
			sequence->setName(topic);
		return sequence;
	}

	std::vector<std::string> ROSBagReader::readString(const std::string& topic, const ROSBagSelection& selection, Progress::Task* task) const
	{
		return m_impl->readTopicTyped(
			topic, std::function<std::string(const std_msgs::msg::String&)>([](const std_msgs::msg::String& m) { return m.data; }),
			selection, task);
	}

	void ROSBagReader::readCameraCalibrationDataComponent(const std::string& topic, std::vector<CameraCalibrationDataComponent>& out,
		const ROSBagSelection& selection, Progress::Task* task) const
	{
		using Info = sensor_msgs::msg::CameraInfo;
		const std::function<CameraCalibrationDataComponent(const Info&)> convert = [](const Info& info) {
			CameraCalibrationDataComponent calibration;
			calibration.imageSize = Eigen::Vector2i(static_cast<int>(info.width), static_cast<int>(info.height));
			Eigen::Matrix3d K;
			// K is filled row-major from the nine-element k array, so K(1,2) comes from k[5].
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 3; ++c)
					K(r, c) = info.k[static_cast<size_t>(3 * r + c)];
			calibration.K = K;
			// Only the first five distortion coefficients are kept. With fewer than five,
			// distortion keeps its default, an error is logged and the calibration is still
			// returned.
			if (info.d.size() >= 5)
			{
				Eigen::Matrix<double, 5, 1> d;
				for (int i = 0; i < 5; ++i)
					d(i) = info.d[static_cast<size_t>(i)];
				calibration.distortion = d;
			}
			else
				Log::log(Log::Error, "", "ROSBag: error, wrong length of distortion vector.");
			return calibration;
		};
		// out is replaced by the read, not appended to.
		out = m_impl->readTopicTyped(topic, convert, selection, task);
	}

	std::unique_ptr<Seekable<SharedImageSet>> ROSBagReader::sharedImageSetSeekable(
		const std::string& topic, const ROSBagSelection& selection) const
	{
		using Source = ROSBagSeekable<SharedImageSet, sensor_msgs::msg::Image>;
		const Source::Converter convert = [](sensor_msgs::msg::Image&& message) {
			auto set = std::make_unique<SharedImageSet>();
			// A message that bagImageToMemImage cannot turn into an image yields an empty set
			// rather than null.
			if (auto image = bagImageToMemImage(message))
				set->add(std::shared_ptr<MemImage>(std::move(image)));
			return set;
		};
		// The source is given the bag's path, not this reader's implementation.
		return std::make_unique<Source>(m_impl->path().path().string(), topic, convert, selection);
	}

	std::unique_ptr<Seekable<TrackingInstrument>> ROSBagReader::trackingInstrumentSeekable(
		const std::string& topic, const ROSBagSelection& selection) const
	{
		using Source = ROSBagSeekable<TrackingInstrument, geometry_msgs::msg::PoseStamped>;
		// topic is captured by value because the conversion lives on inside the source after this
		// call returns.
		const Source::Converter convert = [topic](geometry_msgs::msg::PoseStamped&& message) {
			auto instrument = std::make_unique<TrackingInstrument>();
			instrument->quality = 1.0;
			instrument->tracker = TrackerID("rosbag-" + topic, "", topic);
			instrument->matrix = rosPoseToIsom3(message.pose).matrix();
			// Seconds and nanoseconds become milliseconds: sec 12 and nanosec 345'678'901 give
			// 12345. A negative result is clamped to 0 because the timestamp is unsigned.
			const std::int64_t ms = static_cast<std::int64_t>(message.header.stamp.sec) * 1000 + message.header.stamp.nanosec / 1'000'000;
			instrument->timestamp = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
			return instrument;
		};
		return std::make_unique<Source>(m_impl->path().path().string(), topic, convert, selection);
	}
}
