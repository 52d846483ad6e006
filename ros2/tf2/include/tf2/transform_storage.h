#pragma once

#include <cstdint>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/time.h"

namespace tf2
{
	/// Frames are numbered in the order the buffer first hears of them; 0 means no frame.
	using CompactFrameID = uint32_t;

	/// One transform of a frame to its parent at one time, as the caches hold it.
	class TransformStorage
	{
	public:
		TransformStorage() = default;
		TransformStorage(const TimePoint& stamp, const Quaternion& q, const Vector3& t, CompactFrameID frame_id,
		                 CompactFrameID child_frame_id)
		    : rotation_(q), translation_(t), stamp_(stamp), frame_id_(frame_id), child_frame_id_(child_frame_id)
		{
		}

		bool operator==(const TransformStorage& o) const
		{
			return rotation_ == o.rotation_ && translation_ == o.translation_ && stamp_ == o.stamp_ && frame_id_ == o.frame_id_ &&
			       child_frame_id_ == o.child_frame_id_;
		}

		Quaternion rotation_;
		Vector3 translation_;
		TimePoint stamp_;
		/// The parent frame.
		CompactFrameID frame_id_ = 0;
		CompactFrameID child_frame_id_ = 0;
	};
} // namespace tf2
