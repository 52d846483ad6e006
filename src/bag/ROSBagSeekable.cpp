#include "bag/ROSBagSeekable.h"
#include "bag/ROSBagStorage.h"

#include <rosbag2_compression/zstd_decompressor.hpp>

#include <stdexcept>

namespace Tessaryn::ROS::detail
{
	namespace
	{
		// Messages further ahead than this are reached by a seek rather than by reading on.
		constexpr size_t kReadAheadLimit = 16;
	}

	BagTopicCursor::BagTopicCursor(const std::string& path, const std::string& topic, const ROSBagSelection& selection)
		: m_topic(topic), m_reader(std::make_unique<rosbag2_cpp::readers::SequentialReader>())
	{
		m_reader->open(bagStorageOptions(bagPathToOpen(path), storageIdForPath(Filesystem::Path(path))), bagConverterOptions());
		auto times = collectMessageTimes(*m_reader, {topic});
		for (const auto& t : times[topic])
			m_topicTimes.push_back(t.count());

		const auto* range = selection.indexRange();
		const size_t first = range ? static_cast<size_t>(range->first) : 0;
		for (size_t i = first; i < m_topicTimes.size(); ++i)
		{
			if (range && i > range->second)
				break;
			if (!selection.takesOffset(i - first))
				continue;
			m_rawIndex.push_back(i);
			// Whole milliseconds, then seconds.
			m_seconds.push_back(static_cast<double>(m_topicTimes[i] / 1'000'000) / 1000.0);
		}
		m_reader->set_filter(rosbag2_storage::StorageFilter{{topic}});
		m_reader->seek(0);
		m_nextRaw = 0;
	}

	BagTopicCursor::~BagTopicCursor() = default;

	std::shared_ptr<rosbag2_storage::SerializedBagMessage> BagTopicCursor::read(size_t index) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const size_t raw = m_rawIndex.at(index);
		if (m_nextRaw == SIZE_MAX || raw < m_nextRaw || raw - m_nextRaw > kReadAheadLimit)
		{
			// The reader starts at the first message at or after the stamp; messages of the
			// topic with the same stamp before this one are read past.
			const std::int64_t stamp = m_topicTimes[raw];
			m_nextRaw = SIZE_MAX; // until the seek is done
			m_reader->seek(stamp);
			size_t firstWithStamp = raw;
			while (firstWithStamp > 0 && m_topicTimes[firstWithStamp - 1] == stamp)
				--firstWithStamp;
			m_nextRaw = firstWithStamp;
		}
		std::shared_ptr<rosbag2_storage::SerializedBagMessage> message;
		while (m_nextRaw <= raw)
		{
			if (!m_reader->has_next())
			{
				m_nextRaw = SIZE_MAX;
				throw std::runtime_error("The bag ended before message " + std::to_string(raw) + " of topic " + m_topic);
			}
			// A payload that cannot be decompressed is passed: the reader has moved past it,
			// so the count goes on with it. After any other error where the reader stands is
			// unknown, and the next read seeks.
			const size_t reading = m_nextRaw;
			try
			{
				message = m_reader->read_next();
				++m_nextRaw;
			}
			catch (const rosbag2_compression::DecompressionError& e)
			{
				++m_nextRaw;
				if (reading == raw)
					throw std::runtime_error("Message " + std::to_string(raw) + " of topic " + m_topic +
						" could not be decompressed: " + e.what());
				message.reset();
			}
			catch (...)
			{
				m_nextRaw = SIZE_MAX;
				throw;
			}
		}
		if (!message || message->time_stamp != m_topicTimes[raw])
		{
			m_nextRaw = SIZE_MAX;
			throw std::runtime_error("The bag changed while message " + std::to_string(raw) + " of topic " + m_topic + " was read");
		}
		return message;
	}
}
