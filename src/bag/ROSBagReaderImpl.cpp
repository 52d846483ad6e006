#include "bag/ROSBagReaderImpl.h"
#include "bag/BagPixelArena.h"

#include <Tessaryn/Core/Log.h>

#include <rosbag2_compression/zstd_decompressor.hpp>
#include <rosbag2_storage/metadata_io.hpp>
#include <rosidl_runtime_cpp/type_support.hpp>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <stdexcept>

namespace Tessaryn::ROS
{
	namespace detail
	{
		namespace
		{
			rcl_serialized_message_t borrowed(const rcutils_uint8_array_t* data)
			{
				rcl_serialized_message_t view = rcutils_get_zero_initialized_uint8_array();
				if (data)
				{
					view.buffer = data->buffer;
					view.buffer_length = data->buffer_length;
					view.buffer_capacity = data->buffer_length;
				}
				return view;
			}
		}

		BorrowedPayload::BorrowedPayload(const rosbag2_storage::SerializedBagMessage& message)
			: m_message(borrowed(message.serialized_data.get()))
		{
		}

		BorrowedPayload::BorrowedPayload(const rcutils_uint8_array_t* data) : m_message(borrowed(data)) {}

		// The buffer belongs to the bag message: hand it back instead of freeing it.
		BorrowedPayload::~BorrowedPayload() { m_message.release_rcl_serialized_message(); }
	}

	ROSBagReaderImpl::ROSBagReaderImpl(const std::string& path)
		: m_path(Filesystem::Path(bagPathToOpen(path))),
		  m_reader(std::make_unique<rosbag2_cpp::readers::SequentialReader>()),
		  m_converterOptions(bagConverterOptions()),
		  m_storageOptions(bagStorageOptions(m_path.path().string(), storageIdForPath(Filesystem::Path(path))))
	{
		const Filesystem::Path original(path);
		if (!original.exists())
		{
			Log::log(Log::Error, "ROSBagReader", "File not found at path: " + path);
			return;
		}
		if (original.extension() == "bag")
		{
			Log::log(Log::Error, "ROSBagReader", "This bag is in ROS1 format, but this version of Tessaryn was compiled with ROS2 support instead");
			return;
		}
		m_reader->open(m_storageOptions, m_converterOptions);
		const auto& metadata = m_reader->get_metadata();
		m_storageIdentifier = metadata.storage_identifier.empty() ? m_storageOptions.storage_id : metadata.storage_identifier;
		m_startingTime = metadata.starting_time.time_since_epoch().count();
		m_duration = metadata.duration.count();
		for (const auto& entry : metadata.topics_with_message_count)
		{
			TopicMetadata topic;
			topic.type = ROSTypeName(entry.topic_metadata.type);
			topic.messageCount = entry.message_count;
			m_topics[entry.topic_metadata.name] = std::move(topic);
		}
		auto times = collectMessageTimes(*m_reader);
		for (auto& [name, topic] : m_topics)
		{
			auto it = times.find(name);
			if (it != times.end())
				topic.times = std::move(it->second);
		}
		const auto truncated = m_reader->get_truncated_files();
		// What the storage files say about themselves (a sqlite3 file short of what its
		// metadata.yaml lists, one without its write-ahead log, one with damaged pages).
		const auto& fileWarnings = m_reader->get_file_warnings();
		// A cut before the first message leaves nothing that shows this was a bag at all (a
		// file cut to its first bytes, or one that never was a recording).
		const bool anyMessage = std::any_of(m_topics.begin(), m_topics.end(), [](const auto& t) { return !t.second.times.empty(); });
		if (!truncated.empty() && !anyMessage)
		{
			std::string message = "The bag " + path + " is cut short before its first message: there is nothing to read";
			for (const auto& warning : fileWarnings)
				message += " (" + warning + ")";
			throw std::runtime_error(message);
		}
		for (const auto& warning : fileWarnings)
			Log::log(Log::Warning, "ROSBagReader", warning);
		// A file cut short that did not say so itself (an MCAP file without its footer).
		for (const auto& file : truncated)
			if (std::none_of(fileWarnings.begin(), fileWarnings.end(), [&](const std::string& w) { return w.rfind("The bag file " + file + " ", 0) == 0; }))
				Log::log(Log::Warning, "ROSBagReader", "The bag file " + file + " is cut short; the messages before the cut are read");
		// What the metadata.yaml lists against what is there: a bag folder's (a storage file in
		// its folder is read as the bag), or the one beside a storage file read on its own;
		// said here when no storage file said it already.
		std::uint64_t listed = 0, present = 0;
		for (const auto& [name, topic] : m_topics)
		{
			listed += topic.messageCount;
			present += topic.times.size();
		}
		if (!m_path.path().isDirectory())
			if (const auto listedForFile = rosbag2_storage::listed_message_count(path))
				listed = *listedForFile;
		if (listed > present && truncated.empty() && fileWarnings.empty())
			Log::log(Log::Warning, "ROSBagReader",
				"The bag " + path + " holds fewer messages than its metadata.yaml lists: " + std::to_string(present) + " of " + std::to_string(listed) +
					" messages are read");
		// A bag that holds less than it lists counts what it holds: progress and index ranges
		// go by that.
		for (auto& [name, topic] : m_topics)
			topic.messageCount = std::min<std::uint64_t>(topic.messageCount, topic.times.size());
		m_reader->seek(0);
		m_open = true;
	}

	ROSBagReaderImpl::~ROSBagReaderImpl() = default;

	ROSTypeName ROSBagReaderImpl::topicType(const std::string& topic) const
	{
		if (!m_open)
		{
			Log::log(Log::Error, "ROSBagReader", "Bag is not open");
			return ROSTypeName("");
		}
		auto it = m_topics.find(topic);
		return it == m_topics.end() ? ROSTypeName("") : it->second.type;
	}

	std::unordered_set<std::string> ROSBagReaderImpl::topicsOfTypeAmong(const std::vector<ROSTypeName>& types) const
	{
		std::unordered_set<std::string> out;
		for (const auto& [name, topic] : m_topics)
			for (const auto& type : types)
				if (topic.type == type)
					out.insert(name);
		return out;
	}

	std::int64_t ROSBagReaderImpl::startingTime() const { return m_open ? m_startingTime : 0; }

	std::int64_t ROSBagReaderImpl::duration() const { return m_open ? m_duration : 0; }

	void ROSBagReaderImpl::reset()
	{
		if (!m_open)
			return;
		if (m_storageIdentifier == "mcap")
			m_reader->open(m_storageOptions, m_converterOptions);
		else
			m_reader->seek(0);
	}

	void ROSBagReaderImpl::keepPayloads(bool keep)
	{
		const bool keeps = keep && m_storageIdentifier != "sqlite3";
		if (keeps != m_keepsPayloads)
			preparePixelMemoryAhead(keeps);
		m_keepsPayloads = keeps;
		if (!m_keepsPayloads)
		{
			m_reader->set_payload_allocator(nullptr);
			return;
		}
		m_reader->set_payload_allocator([](std::size_t size) -> std::shared_ptr<std::uint8_t> {
			const PixelBuffer memory = allocatePixels(size);
			if (!memory.data)
				return nullptr;
			return std::shared_ptr<std::uint8_t>(memory.owner, memory.data);
		});
	}

	void ROSBagReaderImpl::scanTopic(const std::string& topic, const ROSBagSelection& selection, Progress::Task* task,
		const std::function<void(const rosbag2_storage::SerializedBagMessage&)>& take)
	{
		const auto* range = selection.indexRange();
		const std::uint64_t first = range ? range->first : 0;
		const std::uint64_t skip = selection.skip.value();
		const int stepsPerTaken = skip >= static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(skip + 1);

		reset();
		// Only the topic's messages are read from storage; the rest are never loaded.
		m_reader->set_filter(rosbag2_storage::StorageFilter{{topic}});
		// Also when the scan ends by an error; one that resetting the filter raises as well is
		// met again by the next scan, which starts over with its own filter.
		struct FilterReset
		{
			rosbag2_cpp::readers::SequentialReader& reader;
			~FilterReset()
			{
				try
				{
					reader.reset_filter();
				}
				catch (const std::exception&)
				{
				}
			}
		} filterReset{*m_reader};
		std::uint64_t i = 0;
		std::uint64_t taken = 0;
		std::uint64_t skipped = 0;
		// One message that cannot be decompressed or decoded costs that message, not the rest
		// of the bag. Anything else (a damaged storage file, no memory, a consumer's own
		// error) ends the scan.
		auto lose = [&](std::int64_t recordedAt, const char* what, const std::string& reason) {
			++skipped;
			Log::log(Log::Error, "ROSBagReader",
				"Skipped message " + std::to_string(i) + " of topic " + topic + " (recorded at " + std::to_string(recordedAt) +
					" ns): it could not be " + what + ": " + reason);
		};
		while (m_reader->has_next())
		{
			if (task && task->wasCanceled())
				break;
			std::shared_ptr<rosbag2_storage::SerializedBagMessage> message;
			std::optional<rosbag2_compression::DecompressionError> compressed;
			try
			{
				message = m_reader->read_next();
			}
			catch (const rosbag2_compression::DecompressionError& e)
			{
				// The reader has moved past it; only its topic and time are known.
				compressed = e;
			}
			if ((message ? message->topic_name : compressed->topic_name()) != topic)
				continue;
			if (range && i > range->second)
				break;
			if (i >= first && selection.takesOffset(i - first))
			{
				if (compressed)
					lose(compressed->time_stamp(), "decompressed", compressed->what());
				else
				{
					try
					{
						take(*message);
						++taken;
					}
					catch (const rosidl_runtime_cpp::DeserializationError& e)
					{
						lose(message->time_stamp, "decoded", e.what());
					}
				}
				if (task)
					task->incrementStep(stepsPerTaken);
			}
			++i;
		}
		if (skipped == 0)
			return;
		const std::string count = std::to_string(skipped) + (skipped == 1 ? " message" : " messages");
		if (taken == 0 && !(task && task->wasCanceled()))
			throw std::runtime_error("None of the selected messages of topic " + topic + " could be read (" + count +
				" could not be decoded)");
		Log::log(Log::Warning, "ROSBagReader",
			"Skipped " + count + " of topic " + topic + " that could not be decoded; the other " + std::to_string(taken) +
				" selected were read");
	}
}
