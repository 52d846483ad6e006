#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/exceptions.h"
#include "tf2/time.h"
#include "tf2/time_cache.h"
#include "tf2/transform_storage.h"

namespace tf2
{
	namespace detail
	{
		class RepeatFilter;
	}

	/// The transform tree: per frame, the history of its transform to its parent; lookups chain those
	/// transforms through the two frames' common ancestor. Safe for concurrent use (one lock inside).
	class BufferCore
	{
	public:
		static const int DEFAULT_CACHE_TIME = 10;
		/// A walk longer than this means the parent links form a loop.
		static const uint32_t MAX_GRAPH_DEPTH = 1000UL;

		explicit BufferCore(Duration cache_time = BUFFER_CORE_DEFAULT_CACHE_TIME);
		virtual ~BufferCore();

		BufferCore(const BufferCore&) = delete;
		BufferCore& operator=(const BufferCore&) = delete;

		/// Drops the history of every dynamic frame; static transforms and the frame names stay.
		void clear();

		/// Adds a transform (its child frame's pose in its header frame at its stamp) to the tree; see
		/// setTransformImpl for what is refused.
		bool setTransform(const geometry_msgs::msg::TransformStamped& transform, const std::string& authority, bool is_static = false);

		/// The transform mapping source_frame coordinates into target_frame, stamped with the time it holds for,
		/// header.frame_id target_frame and child_frame_id source_frame. Time zero asks for the latest common time.
		geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame, const std::string& source_frame,
		                                                     const TimePoint& time) const;
		/// Source at source_time carried through fixed_frame to target at target_time.
		geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame, const TimePoint& target_time,
		                                                     const std::string& source_frame, const TimePoint& source_time,
		                                                     const std::string& fixed_frame) const;

		/// Adds the transform of child_frame_id to frame_id (mapping child coordinates into the parent) at a stamp.
		/// Refused, with an error logged and false, for an empty or equal pair of frame ids, a non-finite value, a
		/// rotation that is not a unit quaternion, or a stamp older than the frame's cache keeps. A refusal that
		/// repeats (the same reason for the same pair of frames, whoever inserts it) is logged once per 10 s.
		bool setTransformImpl(const Quaternion& rotation, const Vector3& translation, const std::string& frame_id,
		                      const std::string& child_frame_id, TimePoint stamp, const std::string& authority, bool is_static);
		bool setTransformImpl(const Transform& transform_in, const std::string& frame_id, const std::string& child_frame_id,
		                      TimePoint stamp, const std::string& authority, bool is_static);

		/// The transform mapping source_frame coordinates into target_frame at a time (zero: the latest time at which
		/// every link of the chain has data), and the time it holds for. Throws LookupException, ConnectivityException,
		/// ExtrapolationException or InvalidArgumentException.
		void lookupTransformImpl(const std::string& target_frame, const std::string& source_frame, const TimePoint& time,
		                         Quaternion& rotation_out, Vector3& translation_out, TimePoint& time_out) const;
		void lookupTransformImpl(const std::string& target_frame, const std::string& source_frame, const TimePoint& time,
		                         Transform& transform_out, TimePoint& time_out) const;
		/// Source at source_time into fixed_frame, then fixed_frame at target_time into target_frame; the time given
		/// out is that of the second half.
		void lookupTransformImpl(const std::string& target_frame, const TimePoint& target_time, const std::string& source_frame,
		                         const TimePoint& source_time, const std::string& fixed_frame, Quaternion& rotation_out,
		                         Vector3& translation_out, TimePoint& time_out) const;
		void lookupTransformImpl(const std::string& target_frame, const TimePoint& target_time, const std::string& source_frame,
		                         const TimePoint& source_time, const std::string& fixed_frame, Transform& transform_out,
		                         TimePoint& time_out) const;

		/// Whether lookupTransform would succeed; never throws, the reason goes to error_msg when given.
		bool canTransform(const std::string& target_frame, const std::string& source_frame, const TimePoint& time,
		                  std::string* error_msg = nullptr) const;
		bool canTransform(const std::string& target_frame, const TimePoint& target_time, const std::string& source_frame,
		                  const TimePoint& source_time, const std::string& fixed_frame, std::string* error_msg = nullptr) const;

		/// One entry per frame with a parent: parent, broadcaster, rate, newest and oldest stamp, buffer length.
		std::string allFramesAsYAML(TimePoint current_time) const;
		std::string allFramesAsYAML() const;
		/// "Frame X exists with parent Y." per frame with a parent.
		std::string allFramesAsString() const;

		Duration getCacheLength() { return m_cacheTime; }

		/// Set by whoever fills the buffer from another thread; lookups with a timeout wait only then.
		void setUsingDedicatedThread(bool value);
		bool isUsingDedicatedThread() const;

		bool _frameExists(const std::string& frame_id_str) const;
		/// The parent of a frame at a time; false when the frame is unknown or has no parent then.
		bool _getParent(const std::string& frame_id, TimePoint time, std::string& parent) const;
		/// Every frame id the buffer has heard of, parents included, in the order first heard.
		void _getFrameStrings(std::vector<std::string>& ids) const;
		CompactFrameID _lookupFrameNumber(const std::string& frameid_str) const;
		CompactFrameID _lookupOrInsertFrameNumber(const std::string& frameid_str);
		TF2Error _getLatestCommonTime(CompactFrameID target_frame, CompactFrameID source_frame, TimePoint& time,
		                              std::string* error_string) const;

	private:
		/// The pose of a walk's start frame in one of its ancestors.
		struct Accumulated
		{
			CompactFrameID frame = 0;
			Quaternion rotation;
			Vector3 translation;
		};

		TimeCacheInterface* getFrame(CompactFrameID id) const;
		CompactFrameID lookupFrameNumber(const std::string& frameid_str) const;
		CompactFrameID lookupOrInsertFrameNumber(const std::string& frameid_str);
		const std::string& lookupFrameString(CompactFrameID id) const;
		CompactFrameID validateFrameId(const char* function_name_arg, const std::string& frame_id) const;
		TimeCacheInterfacePtr allocateFrame(CompactFrameID id, bool is_static);

		TF2Error walkToCommonAncestor(TimePoint time, CompactFrameID target_id, CompactFrameID source_id, Quaternion& rotation,
		                              Vector3& translation, TimePoint& time_out, std::string* error_string) const;
		TF2Error latestCommonTime(CompactFrameID target_id, CompactFrameID source_id, TimePoint& time, std::string* error_string) const;
		void lookupNoLock(const std::string& target_frame, const std::string& source_frame, const TimePoint& time, Quaternion& rotation_out,
		                  Vector3& translation_out, TimePoint& time_out) const;
		bool canTransformNoLock(CompactFrameID target_id, CompactFrameID source_id, const TimePoint& time, std::string* error_msg) const;
		bool frameIdUsable(const char* function_name_arg, const std::string& frame_id, std::string* error_msg) const;
		std::string connectivityError(CompactFrameID source_id, CompactFrameID target_id) const;
		std::string lookupSuffix(CompactFrameID source_id, CompactFrameID target_id) const;
		std::string loopError() const;
		std::string allFramesAsStringNoLock() const;

		mutable std::mutex m_frameMutex;
		/// Indexed by frame number; entry 0 and frames only ever named as parents have none.
		std::vector<TimeCacheInterfacePtr> m_frames;
		std::unordered_map<std::string, CompactFrameID> m_frameIds;
		std::vector<std::string> m_frameIdsReverse;
		std::map<CompactFrameID, std::string> m_frameAuthority;
		Duration m_cacheTime;
		std::atomic<bool> m_usingDedicatedThread{false};
		std::unique_ptr<detail::RepeatFilter> m_refusals;
	};
} // namespace tf2
