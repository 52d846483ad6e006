/*
 * Turns host images, poses, strings and camera calibrations into ROS 2 messages and writes them
 * into a rosbag2 bag through a sequential writer. ROSBagWriter forwards every call to
 * ROSBagWriterImpl, which owns the writer, opens the bag in its constructor, creates each topic on
 * its first message and serializes messages as CDR. Each requested topic name is mapped once to a
 * valid ROS name, and the mapping is kept so that later writes and the message counts use the same
 * written name. For images and poses, host stamps in seconds are converted to nanoseconds, which
 * serve as both the bag time and the header stamp.
 */
#include "bag/ROSBagWriter.h"
#include "bag/ROSBagStorage.h"

#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Util/Filesystem.h>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <rclcpp/serialization.hpp>
#include <rclcpp/serialized_message.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace Tessaryn::ROS
{
	namespace
	{
		// Seconds (as the host keeps image and tracking stamps) to nanoseconds, rounded to the
		// finest power-of-ten step the double still carries: a millisecond stamp saved and
		// read back (which cuts to milliseconds) comes back unchanged, also near today's epoch
		// seconds, where a double resolves about a quarter of a microsecond.
		std::chrono::nanoseconds secondsToBagTime(double seconds)
		{
			// Non-finite, zero and negative seconds all give time 0.
			if (!std::isfinite(seconds) || seconds <= 0.0)
				return std::chrono::nanoseconds(0);
			// The int64 maximum is about 9.22e18 ns, or 9.22e9 s, so larger inputs saturate
			// instead of overflowing the multiplication below.
			if (seconds >= 9.2e9)
				return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
			const double whole = std::floor(seconds);
			const double fraction = seconds - whole;
			// ulpNs is the gap to the next representable double, in nanoseconds, at this
			// magnitude.
			const double ulpNs = (std::nextafter(seconds, std::numeric_limits<double>::infinity()) - seconds) * 1e9;
			std::int64_t step = 1;
			// step becomes the smallest power of ten at or above ulpNs, capped at one second: an
			// ulpNs of about 238 gives 1, 10, 100 and then stops at 1000.
			while (static_cast<double>(step) < ulpNs && step < 1'000'000'000)
				step *= 10;
			// With step 1000, a fraction of 0.1230000002 s becomes 123000 * 1000 = 123000000 ns,
			// so noise below the double's resolution is dropped.
			const std::int64_t fractionNs = std::llround(fraction * 1e9 / static_cast<double>(step)) * step;
			return std::chrono::nanoseconds(static_cast<std::int64_t>(whole) * 1'000'000'000LL + fractionNs);
		}

		// The input is never negative here because it only comes from secondsToBagTime, so both
		// the seconds and the nanoseconds parts are non-negative.
		builtin_interfaces::msg::Time toStamp(std::chrono::nanoseconds t)
		{
			builtin_interfaces::msg::Time stamp;
			stamp.sec = static_cast<std::int32_t>(t.count() / 1'000'000'000LL);
			stamp.nanosec = static_cast<std::uint32_t>(t.count() % 1'000'000'000LL);
			return stamp;
		}

		bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
		bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

		// A topic name as ROS accepts it, absolute or relative; substitutions and "~" are
		// refused, since a bag has no node to expand them.
		bool isValidTopicName(const std::string& name)
		{
			// A leading "/" makes the name absolute and is skipped. An empty name, "/" alone, or
			// any trailing "/" fails.
			const size_t start = !name.empty() && name.front() == '/' ? 1 : 0;
			if (name.size() == start || name.back() == '/')
				return false;
			// tokenStart is true at the first character of a token. That character must be a
			// letter or "_", while later ones may also be digits. A "/" seen while tokenStart is
			// true is an empty token, so "a//b" and "/cam/1x" both fail.
			bool tokenStart = true;
			for (size_t i = start; i < name.size(); ++i)
			{
				const char c = name[i];
				if (c == '/')
				{
					if (tokenStart)
						return false;
					tokenStart = true;
				}
				else if (tokenStart ? isNameStart(c) : isNameChar(c))
					tokenStart = false;
				else
					return false;
			}
			return true;
		}
	}

	// Example: "a b//3d" collects token "a_b", drops the empty token between the slashes, then
	// prefixes "3d" to give "/a_b/_3d".
	std::string rosTopicNameFromDataName(const std::string& name)
	{
		std::string out;
		std::string token;
		auto flush = [&] {
			if (token.empty())
				return;
			out += '/';
			if (!isNameStart(token.front()))
				out += '_';
			out += token;
			token.clear();
		};
		for (char c : name)
		{
			if (c == '/')
				flush();
			else
				token += isNameChar(c) ? c : '_';
		}
		flush();
		// Invalid characters become "_" rather than being dropped, so "/data" is produced only for
		// an empty name or one made only of "/".
		return out.empty() ? "/data" : out;
	}

	class ROSBagWriterImpl
	{
	public:
		explicit ROSBagWriterImpl(const std::string& path)
			: m_path(Filesystem::Path(path)),
			  m_writer(std::make_unique<rosbag2_cpp::writers::SequentialWriter>()),
			  m_converterOptions(bagConverterOptions()),
			  m_storageOptions(bagStorageOptions(path, storageIdForPath(Filesystem::Path(path))))
		{
			// Through a write-ahead log, so that a process killed while writing leaves a bag
			// that reads as the messages written up to then (MCAP chunks are whole records).
			if (m_storageOptions.storage_id == "sqlite3")
				m_storageOptions.storage_preset_profile = "resilient";
			// The writer is opened after the storage preset is set, so the resilient profile
			// applies to the sqlite3 file.
			m_writer->open(m_storageOptions, m_converterOptions);
		}

		template <typename Msg, typename Element, typename Function>
		void writeTopic(const std::string& requestedTopic, const std::string& type, std::chrono::nanoseconds time,
			const Element& element, Function&& function)
		{
			// function builds the message from the element; the rest is the same as writeMessage.
			writeMessage<Msg>(requestedTopic, type, time, function(element));
		}

		template <typename Msg>
		void writeMessage(const std::string& requestedTopic, const std::string& type, std::chrono::nanoseconds time, const Msg& message)
		{
			// The returned reference points into m_topicNames, whose elements keep their address
			// when the map rehashes.
			const std::string& topic = validTopic(requestedTopic);
			// m_createdTopics is keyed by written name, so two requested names that map to the
			// same valid name share one topic, and its type is taken from the first message.
			if (!m_createdTopics.count(topic))
			{
				m_writer->create_topic(rosbag2_storage::TopicMetadata{topic, type, "cdr", ""});
				m_createdTopics.insert(topic);
			}
			rclcpp::SerializedMessage serialized;
			rclcpp::Serialization<Msg>().serialize_message(&message, &serialized);
			const auto& raw = serialized.get_rcl_serialized_message();
			auto bagMessage = std::make_shared<rosbag2_storage::SerializedBagMessage>();
			bagMessage->topic_name = topic;
			// The bag time is taken from the caller and does not depend on any header stamp inside
			// the message.
			bagMessage->time_stamp = time.count();
			// Refers to the serialized buffer, which outlives the write.
			bagMessage->serialized_data = std::shared_ptr<rcutils_uint8_array_t>(
				new rcutils_uint8_array_t(raw), [](rcutils_uint8_array_t* array) { delete array; });
			m_writer->write(bagMessage);
		}

		void close() { m_writer->close(); }
		void abandon() { m_writer->abandon(); }

		// The count comes from the writer's metadata. A topic never written gives 0.
		size_t messagesOn(const std::string& requestedTopic) const
		{
			const std::string& topic = writtenName(requestedTopic);
			for (const auto& held : m_writer->get_metadata().topics_with_message_count)
				if (held.topic_metadata.name == topic)
					return held.message_count;
			return 0;
		}

		size_t messagesInFiles(const std::string& requestedTopic) const { return m_writer->messages_in_files(writtenName(requestedTopic)); }

	private:
		// Unlike validTopic, this lookup adds nothing to the map: an unknown name is looked up as
		// given.
		const std::string& writtenName(const std::string& requestedTopic) const
		{
			const auto name = m_topicNames.find(requestedTopic);
			return name == m_topicNames.end() ? requestedTopic : name->second;
		}

		const std::string& validTopic(const std::string& topic)
		{
			auto it = m_topicNames.find(topic);
			if (it != m_topicNames.end())
				return it->second;
			// Valid names, relative ones included, are kept verbatim. Because the result is
			// cached, the warning is logged once per requested name.
			std::string valid = isValidTopicName(topic) ? topic : rosTopicNameFromDataName(topic);
			if (valid != topic)
				Log::log(Log::Warning, "ROSBagWriter", "Topic name " + topic + " is not a valid ROS name; writing it as " + valid);
			return m_topicNames.emplace(topic, std::move(valid)).first->second;
		}

		Filesystem::File m_path;
		std::unique_ptr<rosbag2_cpp::writers::SequentialWriter> m_writer;
		rosbag2_cpp::ConverterOptions m_converterOptions;
		std::unordered_set<std::string> m_createdTopics;
		rosbag2_storage::StorageOptions m_storageOptions;
		// Maps each requested topic name to the name it is written under.
		std::unordered_map<std::string, std::string> m_topicNames;
	};

	ROSBagWriter::ROSBagWriter(const std::string& path) : m_impl(std::make_unique<ROSBagWriterImpl>(path)) {}

	ROSBagWriter::~ROSBagWriter() = default;

	void ROSBagWriter::close()
	{
		m_impl->close();
	}

	void ROSBagWriter::abandon()
	{
		m_impl->abandon();
	}

	size_t ROSBagWriter::messagesOn(const std::string& topic) const
	{
		return m_impl->messagesOn(topic);
	}

	size_t ROSBagWriter::messagesInFiles(const std::string& topic) const
	{
		return m_impl->messagesInFiles(topic);
	}

	bool ROSBagWriter::writeSharedImageSet(const std::string& topic, const SharedImageSet& images, Progress::Task* task)
	{
		// left counts frames that are null or have no ROS encoding; these are skipped and the loop
		// goes on.
		int left = 0;
		bool cancelled = false;
		for (int i = 0; i < images.size(); ++i)
		{
			if (task)
			{
				// Cancellation is checked before each frame, so every frame before it has already
				// been written.
				if ((cancelled = task->wasCanceled()))
					break;
				task->incrementStep();
			}
			const MemImage* image = images.mem(i);
			auto message = image ? tryImageToROSImage(*image) : std::nullopt;
			if (!message)
			{
				++left;
				continue;
			}
			// The converted time is used for both the header stamp and the bag time.
			const auto time = secondsToBagTime(images.timestamp(i));
			message->header.stamp = toStamp(time);
			m_impl->writeMessage(topic, "sensor_msgs/Image", time, *message);
		}
		if (left > 0)
			Log::log(Log::Error, "ROSBagWriter",
				std::to_string(left) + " of " + std::to_string(images.size()) + " images of " + topic +
					" have no ROS encoding and were not written");
		// Example: 10 images with 2 unencodable gives 8 written and false.
		return left == 0 && !cancelled;
	}

	bool ROSBagWriter::writeTrackingSequence(const std::string& topic, const TrackingSequence& sequence, Progress::Task* task)
	{
		const auto* reference = sequence.components().get<ReferenceFrameDataComponent>();
		// Without a reference frame component, poses carry an empty frame_id.
		const std::string frameId = reference ? reference->frame() : std::string();
		for (int i = 0; i < sequence.size(); ++i)
		{
			if (task)
			{
				// Poses already written stay in the bag.
				if (task->wasCanceled())
					return false;
				task->incrementStep();
			}
			const auto time = secondsToBagTime(sequence.timestamp(i));
			m_impl->writeTopic<geometry_msgs::msg::PoseStamped>(topic, "geometry_msgs/PoseStamped", time, sequence.matrix(i),
				[&](const Eigen::Matrix4d& matrix) {
					geometry_msgs::msg::PoseStamped pose;
					pose.header.stamp = toStamp(time);
					pose.header.frame_id = frameId;
					pose.pose = isom3ToROSPose(Eigen::Isometry3d(matrix));
					return pose;
				});
		}
		return true;
	}

	bool ROSBagWriter::writeString(const std::string& topic, std::chrono::nanoseconds time, const std::string& text)
	{
		// Always answers true; failures of the bag library leave as exceptions.
		m_impl->writeTopic<std_msgs::msg::String>(topic, "std_msgs/String", time, text, [](const std::string& data) {
			std_msgs::msg::String message;
			message.data = data;
			return message;
		});
		return true;
	}

	bool ROSBagWriter::writeCameraCalibrationDataComponent(
		const std::string& topic, std::chrono::nanoseconds time, const CameraCalibrationDataComponent& calibration)
	{
		m_impl->writeTopic<sensor_msgs::msg::CameraInfo>(topic, "sensor_msgs/CameraInfo", time, calibration,
			[](const CameraCalibrationDataComponent& c) {
				sensor_msgs::msg::CameraInfo info;
				const Eigen::Vector2i size = c.imageSize.value();
				// A negative image size is clamped to 0 before the unsigned cast.
				info.width = static_cast<std::uint32_t>(std::max(0, size.x()));
				info.height = static_cast<std::uint32_t>(std::max(0, size.y()));
				// The model of the five coefficients, so that ROS tools apply them.
				info.distortion_model = "plumb_bob";
				const auto& d = c.distortion.value();
				// Copies the first five distortion coefficients, so the distortion vector must
				// hold at least five values.
				info.d.assign(d.data(), d.data() + 5);
				const Eigen::Matrix3d& K = c.K.value();
				// Identity rectification. P is zero-filled and K is copied into its first three
				// columns, giving P = [K | 0] with no translation column.
				info.r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
				info.p = {};
				for (int r = 0; r < 3; ++r)
					for (int col = 0; col < 3; ++col)
					{
						info.k[static_cast<size_t>(3 * r + col)] = K(r, col);
						info.p[static_cast<size_t>(4 * r + col)] = K(r, col);
					}
				return info;
			});
		return true;
	}
}
