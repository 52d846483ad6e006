#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "tf2/time.h"
#include "tf2/transform_storage.h"

namespace tf2
{
	using P_TimeAndFrameID = std::pair<TimePoint, CompactFrameID>;

	/// How long a dynamic frame keeps its history unless the buffer is told otherwise.
	constexpr Duration BUFFER_CORE_DEFAULT_CACHE_TIME = std::chrono::seconds(10);

	/// The history of one frame's transform to its parent.
	class TimeCacheInterface
	{
	public:
		virtual ~TimeCacheInterface() = default;

		/// The transform at a time (the latest for time zero), interpolated between neighbouring stamps;
		/// false with a reason in error_str when the time is not covered.
		virtual bool getData(TimePoint time, TransformStorage& data_out, std::string* error_str = nullptr) const = 0;
		/// False when the data is refused (older than the cache keeps).
		virtual bool insertData(const TransformStorage& new_data) = 0;
		virtual void clearList() = 0;
		/// The parent at a time, 0 when the time is not covered.
		virtual CompactFrameID getParent(TimePoint time, std::string* error_str) const = 0;
		/// Latest stamp and parent; the parent is 0 when nothing is held.
		virtual P_TimeAndFrameID getLatestTimeAndParent() const = 0;
		virtual unsigned int getListLength() const = 0;
		virtual TimePoint getLatestTimestamp() const = 0;
		virtual TimePoint getOldestTimestamp() const = 0;
	};

	using TimeCacheInterfacePtr = std::shared_ptr<TimeCacheInterface>;

	/// A dynamic frame: transforms sorted by stamp, those older than the cache time behind the newest dropped.
	class TimeCache : public TimeCacheInterface
	{
	public:
		explicit TimeCache(Duration max_storage_time = BUFFER_CORE_DEFAULT_CACHE_TIME);

		bool getData(TimePoint time, TransformStorage& data_out, std::string* error_str = nullptr) const override;
		bool insertData(const TransformStorage& new_data) override;
		void clearList() override;
		CompactFrameID getParent(TimePoint time, std::string* error_str) const override;
		P_TimeAndFrameID getLatestTimeAndParent() const override;
		unsigned int getListLength() const override;
		TimePoint getLatestTimestamp() const override;
		TimePoint getOldestTimestamp() const override;

	private:
		/// Entries bracketing the time: one when it hits a stamp (or asks for the latest), two around it, none outside.
		int findClosest(const TransformStorage*& one, const TransformStorage*& two, TimePoint target_time, std::string* error_str) const;
		void pruneList();

		/// Oldest first, so that the usual in-order arrival appends.
		std::deque<TransformStorage> m_storage;
		Duration m_maxStorageTime;
	};

	/// A static frame: one transform valid at every time; clear() keeps it.
	class StaticCache : public TimeCacheInterface
	{
	public:
		bool getData(TimePoint time, TransformStorage& data_out, std::string* error_str = nullptr) const override;
		bool insertData(const TransformStorage& new_data) override;
		void clearList() override;
		CompactFrameID getParent(TimePoint time, std::string* error_str) const override;
		P_TimeAndFrameID getLatestTimeAndParent() const override;
		unsigned int getListLength() const override;
		TimePoint getLatestTimestamp() const override;
		TimePoint getOldestTimestamp() const override;

	private:
		TransformStorage m_storage;
	};
} // namespace tf2
