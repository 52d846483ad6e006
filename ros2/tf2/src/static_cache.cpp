#include "tf2/time_cache.h"

namespace tf2
{
	bool StaticCache::getData(TimePoint time, TransformStorage& data_out, std::string*) const
	{
		data_out = m_storage;
		data_out.stamp_ = time;
		return true;
	}

	bool StaticCache::insertData(const TransformStorage& new_data)
	{
		m_storage = new_data;
		return true;
	}

	void StaticCache::clearList() {}

	CompactFrameID StaticCache::getParent(TimePoint, std::string*) const
	{
		return m_storage.frame_id_;
	}

	P_TimeAndFrameID StaticCache::getLatestTimeAndParent() const
	{
		// A static transform holds at every time, so it adds no bound to the latest common time.
		return {TimePoint(), m_storage.frame_id_};
	}

	unsigned int StaticCache::getListLength() const
	{
		return 1;
	}

	TimePoint StaticCache::getLatestTimestamp() const
	{
		return TimePoint();
	}

	TimePoint StaticCache::getOldestTimestamp() const
	{
		return TimePoint();
	}
} // namespace tf2
