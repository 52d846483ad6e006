/*
 * Keeps one frame's transforms sorted by stamp, spanning at most m_maxStorageTime back from the
 * newest entry. insertData places each entry in order, replaces one with an equal stamp, and
 * prunes the oldest. Lookups go through findClosest, which yields zero, one or two entries
 * bracketing a time, and getData interpolates between two. Stamp differences use elapsed, which
 * saturates rather than overflowing.
 */
#include "tf2/time_cache.h"

#include <algorithm>
#include <limits>

namespace tf2
{
	namespace
	{
		/// later - earlier, saturated, so that extreme stamps or cache times cannot overflow.
		Duration elapsed(TimePoint later, TimePoint earlier)
		{
			int64_t out = 0;
			// On overflow of the exact difference, the result is clamped toward the sign given by
			// comparing the stamps.
			if (__builtin_sub_overflow(later.time_since_epoch().count(), earlier.time_since_epoch().count(), &out))
			{
				return later > earlier ? Duration::max() : Duration::min();
			}
			return Duration(out);
		}

		void extrapolationAtOnlyTime(TimePoint requested, TimePoint only, std::string* error_str)
		{
			if (error_str)
			{
				*error_str = "Lookup would require extrapolation at time " + displayTimePoint(requested) + ", but only time " +
				             displayTimePoint(only) + " is in the buffer";
			}
		}

		void extrapolationIntoFuture(TimePoint requested, TimePoint latest, std::string* error_str)
		{
			if (error_str)
			{
				*error_str = "Lookup would require extrapolation into the future.  Requested time " + displayTimePoint(requested) +
				             " but the latest data is at time " + displayTimePoint(latest);
			}
		}

		void extrapolationIntoPast(TimePoint requested, TimePoint earliest, std::string* error_str)
		{
			if (error_str)
			{
				*error_str = "Lookup would require extrapolation into the past.  Requested time " + displayTimePoint(requested) +
				             " but the earliest data is at time " + displayTimePoint(earliest);
			}
		}

		bool olderStamp(const TransformStorage& a, const TimePoint& t)
		{
			return a.stamp_ < t;
		}
	} // namespace

	TimeCache::TimeCache(Duration max_storage_time) : m_maxStorageTime(max_storage_time) {}

	int TimeCache::findClosest(const TransformStorage*& one, const TransformStorage*& two, TimePoint target_time,
	                           std::string* error_str) const
	{
		if (m_storage.empty())
		{
			if (error_str)
			{
				*error_str = "Lookup would require extrapolation: no data is in the buffer";
			}
			return 0;
		}
		// A zero time asks for the newest entry, whatever its stamp.
		if (target_time == TimePointZero)
		{
			one = &m_storage.back();
			return 1;
		}
		// With one entry no bracket exists, so only an exact stamp match succeeds.
		if (m_storage.size() == 1)
		{
			if (m_storage.front().stamp_ == target_time)
			{
				one = &m_storage.front();
				return 1;
			}
			extrapolationAtOnlyTime(target_time, m_storage.front().stamp_, error_str);
			return 0;
		}
		const TimePoint earliest = m_storage.front().stamp_;
		const TimePoint latest = m_storage.back().stamp_;
		if (target_time > latest)
		{
			extrapolationIntoFuture(target_time, latest, error_str);
			return 0;
		}
		if (target_time < earliest)
		{
			extrapolationIntoPast(target_time, earliest, error_str);
			return 0;
		}
		// First entry at or after the time; it exists since target_time <= latest.
		auto after = std::lower_bound(m_storage.begin(), m_storage.end(), target_time, olderStamp);
		if (after->stamp_ == target_time)
		{
			one = &*after;
			return 1;
		}
		// after - 1 is valid here because a target_time equal to the earliest stamp was already
		// returned above as an exact match at begin.
		one = &*(after - 1);
		two = &*after;
		return 2;
	}

	bool TimeCache::getData(TimePoint time, TransformStorage& data_out, std::string* error_str) const
	{
		const TransformStorage* one = nullptr;
		const TransformStorage* two = nullptr;
		const int found = findClosest(one, two, time, error_str);
		if (found == 0)
		{
			return false;
		}
		// When found is 1, two stays null, and the short-circuit keeps it from being read.
		if (found == 1 || one->frame_id_ != two->frame_id_)
		{
			// Across a change of parent the older entry holds until the newer one's stamp.
			data_out = *one;
			return true;
		}
		// ratio is the fraction of the gap covered: entries at 10 s and 12 s with time 11 s give
		// 0.5; translation is blended linearly and rotation by slerp.
		const double ratio =
		    static_cast<double>(elapsed(time, one->stamp_).count()) / static_cast<double>(elapsed(two->stamp_, one->stamp_).count());
		data_out.translation_.setInterpolate3(one->translation_, two->translation_, ratio);
		data_out.rotation_ = slerp(one->rotation_, two->rotation_, ratio);
		data_out.stamp_ = time;
		data_out.frame_id_ = one->frame_id_;
		data_out.child_frame_id_ = one->child_frame_id_;
		return true;
	}

	bool TimeCache::insertData(const TransformStorage& new_data)
	{
		// Data older than the newest stamp by more than the storage time is refused, since pruning
		// would drop it at once; with 10 s of storage and the newest entry at 25 s, a stamp of 14
		// s fails and one of 15 s is kept.
		if (!m_storage.empty() && elapsed(m_storage.back().stamp_, new_data.stamp_) > m_maxStorageTime)
		{
			return false;
		}
		auto pos = std::lower_bound(m_storage.begin(), m_storage.end(), new_data.stamp_, olderStamp);
		if (pos != m_storage.end() && pos->stamp_ == new_data.stamp_)
		{
			// A second transform for the same stamp replaces the first.
			*pos = new_data;
		}
		else
		{
			m_storage.insert(pos, new_data);
		}
		pruneList();
		return true;
	}

	void TimeCache::clearList()
	{
		m_storage.clear();
	}

	CompactFrameID TimeCache::getParent(TimePoint time, std::string* error_str) const
	{
		const TransformStorage* one = nullptr;
		const TransformStorage* two = nullptr;
		if (findClosest(one, two, time, error_str) == 0)
		{
			// 0 stands for no parent when no entry covers the time; otherwise the older bracketing
			// entry's parent is returned, matching getData across a parent change.
			return 0;
		}
		return one->frame_id_;
	}

	P_TimeAndFrameID TimeCache::getLatestTimeAndParent() const
	{
		if (m_storage.empty())
		{
			// An empty cache reports zero time and parent 0.
			return {TimePoint(), 0};
		}
		return {m_storage.back().stamp_, m_storage.back().frame_id_};
	}

	unsigned int TimeCache::getListLength() const
	{
		return static_cast<unsigned int>(m_storage.size());
	}

	TimePoint TimeCache::getLatestTimestamp() const
	{
		return m_storage.empty() ? TimePoint() : m_storage.back().stamp_;
	}

	TimePoint TimeCache::getOldestTimestamp() const
	{
		return m_storage.empty() ? TimePoint() : m_storage.front().stamp_;
	}

	void TimeCache::pruneList()
	{
		// Called only after an insertion, so back() exists; drops from the front while the oldest
		// entry is more than the storage time behind the newest, keeping one exactly at the limit.
		const TimePoint latest = m_storage.back().stamp_;
		while (!m_storage.empty() && elapsed(latest, m_storage.front().stamp_) > m_maxStorageTime)
		{
			m_storage.pop_front();
		}
	}
} // namespace tf2
