#pragma once

#include "bag/ROSBagImportSpecification.h"
#include "bag/ROSBagStorage.h"
#include "runtime/ROSUtils.h"

#include <Tessaryn/Core/Progress.h>
#include <Tessaryn/Util/Filesystem.h>

#include <rclcpp/serialization.hpp>
#include <rclcpp/serialized_message.hpp>
#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_storage/serialized_bag_message.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tessaryn::ROS
{
	/// One topic of an open bag.
	struct TopicMetadata
	{
		ROSTypeName type{""};
		std::uint64_t messageCount = 0;
		/// Record time of every message of the topic, in bag order.
		std::vector<std::chrono::nanoseconds> times;
	};

	namespace detail
	{
		/// An rclcpp message referring to a bag message's payload without copying it; valid
		/// while the bag message lives.
		class BorrowedPayload
		{
		public:
			explicit BorrowedPayload(const rosbag2_storage::SerializedBagMessage& message);
			explicit BorrowedPayload(const rcutils_uint8_array_t* data);
			~BorrowedPayload();
			BorrowedPayload(const BorrowedPayload&) = delete;
			BorrowedPayload& operator=(const BorrowedPayload&) = delete;
			const rclcpp::SerializedMessage& get() const { return m_message; }

		private:
			rclcpp::SerializedMessage m_message;
		};

		template <typename F>
		struct FunctionTraits;
		template <typename R, typename Msg>
		struct FunctionTraits<std::function<R(const Msg&)>>
		{
			using Result = R;
			using Message = Msg;
		};
	}

	/// Deserialises one payload into a fresh `Msg` and converts it.
	template <typename T, typename Msg>
	T processROSBagMessage(const rclcpp::SerializedMessage& payload, const std::function<T(const Msg&)>& function)
	{
		Msg msg;
		rclcpp::Serialization<Msg>().deserialize_message(&payload, &msg);
		return function(msg);
	}

	/// Read access to one bag: the topic table and scans of one topic. Failures of the bag
	/// library (an unreadable or foreign file, a payload that does not deserialise) leave as
	/// exceptions.
	class ROSBagReaderImpl
	{
	public:
		explicit ROSBagReaderImpl(const std::string& path);
		~ROSBagReaderImpl();

		/// The bag as opened (a storage file listed by the metadata beside it is its folder).
		const Filesystem::File& path() const { return m_path; }
		bool isOpen() const { return m_open; }
		/// Whether data taken from this bag's payloads had better share them than copy them:
		/// true for sqlite3 bags, where each payload is a buffer of its own, and while
		/// payloads are kept (below); otherwise an MCAP payload may share its chunk's buffers,
		/// which sharing would keep alive.
		bool sharesPayloads() const { return m_storageIdentifier == "sqlite3" || m_keepsPayloads; }
		/// While on, scans place each large payload in memory of its own (huge-page slabs,
		/// `allocatePixels`) instead of the storage's reused buffers, so that data made from
		/// the payloads may keep them: for reads that keep most of what they read (image
		/// imports). Off again, reading goes back to reused buffers.
		void keepPayloads(bool keep);

		const std::unordered_map<std::string, TopicMetadata>& topicMetadata() const { return m_topics; }
		ROSTypeName topicType(const std::string& topic) const;
		std::unordered_set<std::string> topicsOfTypeAmong(const std::vector<ROSTypeName>& types) const;
		std::int64_t startingTime() const;
		std::int64_t duration() const;

		/// Back to the first message.
		void reset();

		/// Scans `topic` from the first message of the bag and hands every taken message to
		/// `take`. The index range and the skip of `selection` apply (see ROSBagSelection);
		/// its time range does not. A cancelled task ends the scan early. A message that cannot
		/// be decompressed, or that `take` cannot decode (it throws
		/// `rosidl_runtime_cpp::DeserializationError`), is skipped with one log line naming its
		/// topic and 0-based number, and the scan goes on; a last line says how many were
		/// skipped. When none of the selected messages could be read, the scan throws
		/// `std::runtime_error`. Every other exception (of the storage, of `take`) ends the scan.
		void scanTopic(const std::string& topic, const ROSBagSelection& selection, Progress::Task* task,
			const std::function<void(const rosbag2_storage::SerializedBagMessage&)>& take);

		template <typename T>
		std::vector<T> readTopic(const std::string& topic, std::function<T(const rclcpp::SerializedMessage&)> convert,
			const ROSBagSelection& selection, Progress::Task* task)
		{
			std::vector<T> result;
			scanTopic(topic, selection, task, [&](const rosbag2_storage::SerializedBagMessage& message) {
				const detail::BorrowedPayload payload(message);
				result.push_back(convert(payload.get()));
			});
			return result;
		}

		template <typename F>
		std::vector<typename detail::FunctionTraits<F>::Result> readTopicTyped(
			const std::string& topic, F function, const ROSBagSelection& selection, Progress::Task* task)
		{
			using R = typename detail::FunctionTraits<F>::Result;
			using Msg = typename detail::FunctionTraits<F>::Message;
			return readTopic<R>(
				topic, [&](const rclcpp::SerializedMessage& payload) { return processROSBagMessage<R, Msg>(payload, function); },
				selection, task);
		}

	private:
		Filesystem::File m_path;
		bool m_open = false;
		bool m_keepsPayloads = false;
		std::unordered_map<std::string, TopicMetadata> m_topics;
		std::unique_ptr<rosbag2_cpp::readers::SequentialReader> m_reader;
		rosbag2_cpp::ConverterOptions m_converterOptions;
		rosbag2_storage::StorageOptions m_storageOptions;
		std::string m_storageIdentifier;
		std::int64_t m_startingTime = 0;
		std::int64_t m_duration = 0;
	};
}
