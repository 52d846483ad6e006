#pragma once

// Random access, by index and by time, to the selected messages of one bag topic.

#include "bag/ROSBagImportSpecification.h"
#include "bag/ROSBagReaderImpl.h"

#include <Tessaryn/Data/Seekable.h>

#include <rclcpp/serialization.hpp>
#include <rosbag2_cpp/readers/sequential_reader.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	namespace detail
	{
		/// Where the selected messages of one topic are in the bag, and a reader that fetches
		/// one of them on demand. Only positions and times are kept, never payloads, so a long
		/// image topic costs a few bytes per message. Fetches are serialised by a lock: the
		/// host's replay thread and the creating thread may both ask.
		class BagTopicCursor
		{
		public:
			BagTopicCursor(const std::string& path, const std::string& topic, const ROSBagSelection& selection);
			~BagTopicCursor();

			std::uint64_t size() const { return m_rawIndex.size(); }
			/// Record time of selected message `index` in seconds, cut to whole milliseconds.
			double timeSeconds(size_t index) const { return m_seconds[index]; }
			/// The payload of selected message `index` (index < size()).
			std::shared_ptr<rosbag2_storage::SerializedBagMessage> read(size_t index) const;

		private:
			std::string m_topic;
			std::vector<std::int64_t> m_topicTimes; ///< every message of the topic, bag order
			std::vector<size_t> m_rawIndex;			///< selected message -> index within the topic
			std::vector<double> m_seconds;
			mutable std::mutex m_mutex;
			mutable std::unique_ptr<rosbag2_cpp::readers::SequentialReader> m_reader;
			mutable size_t m_nextRaw = SIZE_MAX; ///< topic index the reader yields next
		};
	}

	template <typename T, typename Msg>
	class ROSBagSeekable : public Seekable<T>
	{
	public:
		using Converter = std::function<std::unique_ptr<T>(Msg&&)>;

		ROSBagSeekable(const std::string& path, std::string topic, const Converter& converter, const ROSBagSelection& selection)
			: m_cursor(path, topic, selection), m_topic(std::move(topic)), m_converter(converter)
		{
		}

		std::unique_ptr<T> get(int index) const override
		{
			if (index < 0 || static_cast<std::uint64_t>(index) >= m_cursor.size())
				return nullptr;
			const auto message = m_cursor.read(static_cast<size_t>(index));
			const detail::BorrowedPayload payload(*message);
			Msg msg;
			rclcpp::Serialization<Msg>().deserialize_message(&payload.get(), &msg);
			return m_converter(std::move(msg));
		}

		/// The element nearest to `seconds` (the earlier on a tie); the first element for a time
		/// before it; null when there is none.
		std::unique_ptr<T> getByTime(double seconds) const override
		{
			const size_t n = m_cursor.size();
			if (n == 0)
				return nullptr;
			size_t lo = 0;
			if (seconds >= m_cursor.timeSeconds(n - 1))
				lo = n - 1;
			else if (seconds >= m_cursor.timeSeconds(0))
			{
				size_t hi = n - 1;
				while (hi - lo > 1)
				{
					const size_t mid = lo + (hi - lo) / 2;
					(m_cursor.timeSeconds(mid) <= seconds ? lo : hi) = mid;
				}
			}
			const size_t hi = lo + 1 < n ? lo + 1 : lo;
			const bool later = std::abs(seconds - m_cursor.timeSeconds(lo)) > std::abs(seconds - m_cursor.timeSeconds(hi));
			return get(static_cast<int>(later ? hi : lo));
		}

		bool getTimeStampInSeconds(int index, double& seconds) const override
		{
			if (index < 0 || static_cast<std::uint64_t>(index) >= m_cursor.size())
				return false;
			seconds = m_cursor.timeSeconds(static_cast<size_t>(index));
			return true;
		}

		std::uint64_t size() const override { return m_cursor.size(); }
		bool hasTimeStamps() const override { return true; }

		const std::string& topic() const { return m_topic; }

	private:
		detail::BagTopicCursor m_cursor;
		std::string m_topic;
		Converter m_converter;
	};
}
