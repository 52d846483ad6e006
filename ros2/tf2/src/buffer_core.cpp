/*
 * Keeps, for each frame number, a cache of that frame's transform to its parent, with
 * name-to-number maps that grow as new names arrive. setTransformImpl validates outside the lock
 * and then numbers the frames and inserts into the cache under m_frameMutex. Lookups and
 * canTransform run walkToCommonAncestor, which climbs from the source, then climbs from the target
 * until it meets the source's path, composing poses along the way. A zero time is first resolved
 * by latestCommonTime. Members ending in NoLock, together with the private helpers they call,
 * expect the caller to already hold m_frameMutex.
 */
#include "tf2/buffer_core.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <sstream>

#include "logging.h"

namespace tf2
{
	namespace
	{
		/// How far |q|^2 may stray from 1 before a rotation counts as not normalised.
		constexpr double QUATERNION_NORMALIZATION_TOLERANCE = 10e-3;

		// The empty check comes first, so frame_id[0] is never read on an empty string.
		bool startsWithSlash(const std::string& frame_id)
		{
			return !frame_id.empty() && frame_id[0] == '/';
		}

		std::string stripSlash(const std::string& frame_id)
		{
			// Removes only one slash, so "//a" becomes "/a". Setting strips a leading slash,
			// whereas lookups and canTransform reject frame ids that start with one.
			return startsWithSlash(frame_id) ? frame_id.substr(1) : frame_id;
		}

		/// Extends a walk by one link: the pose of the walk's start in the link's child becomes its pose in the parent.
		void compose(const TransformStorage& link, Quaternion& rotation, Vector3& translation)
		{
			// For a link with identity rotation and translation (1,0,0), a walk pose with
			// translation (0,2,0) becomes (1,2,0). The rotation is premultiplied so that the link
			// applies after the poses already accumulated.
			translation = quatRotate(link.rotation_, translation) + link.translation_;
			rotation = link.rotation_ * rotation;
		}

		// Formats values as "(1 2 3)" using the stream's default precision, for the refusal
		// messages.
		std::string numbers(std::initializer_list<double> values)
		{
			std::ostringstream out;
			out << '(';
			bool first = true;
			for (double v : values)
			{
				out << (first ? "" : " ") << v;
				first = false;
			}
			out << ')';
			return out.str();
		}
	} // namespace

	// Entry 0 of both vectors is reserved, which lets frame number 0 mean "no frame", and
	// lookupFrameString(0) gives "NO_PARENT".
	BufferCore::BufferCore(Duration cache_time) : m_cacheTime(cache_time), m_refusals(std::make_unique<detail::RepeatFilter>())
	{
		m_frameIdsReverse.push_back("NO_PARENT");
		m_frames.push_back(nullptr);
	}

	BufferCore::~BufferCore() = default;

	void BufferCore::clear()
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		// Only the caches' contents are cleared; the frame numbers, names and recorded authorities
		// stay in place.
		for (auto& frame : m_frames)
		{
			if (frame)
			{
				frame->clearList();
			}
		}
	}

	bool BufferCore::setTransformImpl(const Transform& transform_in, const std::string& frame_id, const std::string& child_frame_id,
	                                  TimePoint stamp, const std::string& authority, bool is_static)
	{
		return setTransformImpl(transform_in.getRotation(), transform_in.getOrigin(), frame_id, child_frame_id, stamp, authority,
		                        is_static);
	}

	bool BufferCore::setTransformImpl(const Quaternion& rotation, const Vector3& translation, const std::string& frame_id,
	                                  const std::string& child_frame_id, TimePoint stamp, const std::string& authority, bool is_static)
	{
		// Slashes are stripped before the checks, so "/a" and "a" count as the same frame and
		// trigger TF_SELF_TRANSFORM.
		const std::string parent = stripSlash(frame_id);
		const std::string child = stripSlash(child_frame_id);
		// A broadcaster that sends a bad transform sends it with every message: one line for the
		// reason and pair of frames, not one per message (nor one per buffer user inserting it).
		const auto refuse = [&](const char* reason, const std::string& text) {
			// The key joins reason, parent and child with NUL separators, so the pairs ("ab","c")
			// and ("a","bc") produce different keys. A message is logged only when pass returns
			// true.
			if (m_refusals->pass(std::string(reason) + '\0' + parent + '\0' + child))
			{
				detail::logError(std::string(reason) + ": " + text);
			}
		};
		// The checks do not return early, so one bad message can log several different reasons.
		bool valid = true;
		if (child == parent)
		{
			refuse("TF_SELF_TRANSFORM", "Ignoring transform from authority \"" + authority + "\" with frame_id and child_frame_id \"" +
			                                child + "\" because they are the same");
			valid = false;
		}
		if (child.empty())
		{
			refuse("TF_NO_CHILD_FRAME_ID", "Ignoring transform from authority \"" + authority + "\" because child_frame_id not set");
			valid = false;
		}
		if (parent.empty())
		{
			refuse("TF_NO_FRAME_ID", "Ignoring transform with child_frame_id \"" + child + "\" from authority \"" + authority +
			                             "\" because frame_id not set");
			valid = false;
		}
		const double values[] = {translation.x(), translation.y(), translation.z(), rotation.x(), rotation.y(), rotation.z(), rotation.w()};
		// The norm is checked only when all seven values are finite. With a tolerance of 0.01, q =
		// (0,0,0,0.995) has a squared length of 0.990025, which is off by 0.009975, so it is
		// accepted and then normalized on insert.
		if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); }))
		{
			refuse("TF_NAN_INPUT", "Ignoring transform for child_frame_id \"" + child + "\" from authority \"" + authority +
			                           "\" because of a nan or infinite value in the transform " +
			                           numbers({translation.x(), translation.y(), translation.z()}) + " " +
			                           numbers({rotation.x(), rotation.y(), rotation.z(), rotation.w()}));
			valid = false;
		}
		else if (std::abs(rotation.length2() - 1.0) >= QUATERNION_NORMALIZATION_TOLERANCE)
		{
			refuse("TF_DENORMALIZED_QUATERNION", "Ignoring transform for child_frame_id \"" + child + "\" from authority \"" +
			                                         authority + "\" because of an invalid quaternion in the transform " +
			                                         numbers({rotation.x(), rotation.y(), rotation.z(), rotation.w()}));
			valid = false;
		}
		if (!valid)
		{
			return false;
		}

		{
			// The lock is taken only after validation succeeds. It covers numbering, cache
			// replacement and the insert together, so lookups never see a half-added frame.
			std::lock_guard<std::mutex> lock(m_frameMutex);
			// The child is numbered before the parent, so when both names are new the child gets
			// the lower number.
			const CompactFrameID childId = lookupOrInsertFrameNumber(child);
			const CompactFrameID parentId = lookupOrInsertFrameNumber(parent);
			TimeCacheInterfacePtr frame = m_frames[childId];
			// A frame published the other way (static or not) than before starts afresh.
			if (!frame || (dynamic_cast<StaticCache*>(frame.get()) != nullptr) != is_static)
			{
				// allocateFrame stores the new cache in m_frames, discarding the frame's previous
				// history.
				frame = allocateFrame(childId, is_static);
			}
			// Interpolation and chaining assume unit quaternions; the tolerance above admits small drift.
			if (frame->insertData(TransformStorage(stamp, rotation.normalized(), translation, parentId, childId)))
			{
				// The authority is recorded only for accepted data, and the latest accepted
				// message overwrites it.
				m_frameAuthority[childId] = authority;
				return true;
			}
		}
		// Reached only when insertData refused the data. The warning is built after the lock is
		// released.
		if (m_refusals->pass("TF_OLD_DATA" + std::string(1, '\0') + parent + '\0' + child))
		{
			detail::logWarning("TF_OLD_DATA ignoring data from the past for frame " + child + " at time " + displayTimePoint(stamp) +
			                   " according to authority " + authority);
		}
		return false;
	}

	void BufferCore::lookupTransformImpl(const std::string& target_frame, const std::string& source_frame, const TimePoint& time,
	                                     Quaternion& rotation_out, Vector3& translation_out, TimePoint& time_out) const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		// The lock is held for the whole walk, so inserts cannot change the tree in the middle of
		// a lookup.
		lookupNoLock(target_frame, source_frame, time, rotation_out, translation_out, time_out);
	}

	void BufferCore::lookupTransformImpl(const std::string& target_frame, const std::string& source_frame, const TimePoint& time,
	                                     Transform& transform_out, TimePoint& time_out) const
	{
		Quaternion rotation;
		Vector3 translation;
		lookupTransformImpl(target_frame, source_frame, time, rotation, translation, time_out);
		transform_out = Transform(rotation, translation);
	}

	void BufferCore::lookupTransformImpl(const std::string& target_frame, const TimePoint& target_time, const std::string& source_frame,
	                                     const TimePoint& source_time, const std::string& fixed_frame, Quaternion& rotation_out,
	                                     Vector3& translation_out, TimePoint& time_out) const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		// All three frames are validated before either half runs. Unlike the shortcut in
		// lookupNoLock, this throws for an unknown frame even when two of the names are equal.
		validateFrameId("lookupTransform argument target_frame", target_frame);
		validateFrameId("lookupTransform argument source_frame", source_frame);
		validateFrameId("lookupTransform argument fixed_frame", fixed_frame);
		Quaternion sourceInFixedRotation, fixedInTargetRotation;
		Vector3 sourceInFixedTranslation, fixedInTargetTranslation;
		TimePoint sourceTimeOut;
		lookupNoLock(fixed_frame, source_frame, source_time, sourceInFixedRotation, sourceInFixedTranslation, sourceTimeOut);
		lookupNoLock(target_frame, fixed_frame, target_time, fixedInTargetRotation, fixedInTargetTranslation, time_out);
		// The fixed-frame pose of the source at source_time is carried into the target at
		// target_time: the rotations compose, and the source's translation is rotated and then
		// offset.
		rotation_out = fixedInTargetRotation * sourceInFixedRotation;
		translation_out = quatRotate(fixedInTargetRotation, sourceInFixedTranslation) + fixedInTargetTranslation;
	}

	void BufferCore::lookupTransformImpl(const std::string& target_frame, const TimePoint& target_time, const std::string& source_frame,
	                                     const TimePoint& source_time, const std::string& fixed_frame, Transform& transform_out,
	                                     TimePoint& time_out) const
	{
		Quaternion rotation;
		Vector3 translation;
		lookupTransformImpl(target_frame, target_time, source_frame, source_time, fixed_frame, rotation, translation, time_out);
		transform_out = Transform(rotation, translation);
	}

	void BufferCore::lookupNoLock(const std::string& target_frame, const std::string& source_frame, const TimePoint& time,
	                              Quaternion& rotation_out, Vector3& translation_out, TimePoint& time_out) const
	{
		// Equal names return the identity without validation, even for an empty or unknown name.
		if (target_frame == source_frame)
		{
			// The identity needs no data, not even a known frame.
			rotation_out = Quaternion::getIdentity();
			translation_out.setZero();
			time_out = time;
			if (time == TimePointZero)
			{
				// An unknown name maps to 0, which has no cache, so time_out stays zero.
				if (const TimeCacheInterface* cache = getFrame(lookupFrameNumber(target_frame)))
				{
					time_out = cache->getLatestTimestamp();
				}
			}
			return;
		}
		const CompactFrameID targetId = validateFrameId("lookupTransform argument target_frame", target_frame);
		const CompactFrameID sourceId = validateFrameId("lookupTransform argument source_frame", source_frame);
		std::string error;
		// Any other code, meaning a loop or an invalid frame number, becomes LookupException.
		switch (walkToCommonAncestor(time, targetId, sourceId, rotation_out, translation_out, time_out, &error))
		{
		case TF2Error::NO_ERROR:
			return;
		case TF2Error::CONNECTIVITY_ERROR:
			throw ConnectivityException(error);
		case TF2Error::EXTRAPOLATION_ERROR:
			throw ExtrapolationException(error);
		default:
			throw LookupException(error);
		}
	}

	bool BufferCore::canTransform(const std::string& target_frame, const std::string& source_frame, const TimePoint& time,
	                              std::string* error_msg) const
	{
		if (target_frame == source_frame)
		{
			return true;
		}
		// frameIdUsable overwrites error_msg, while the missing-frame text below is appended to
		// it.
		if (!frameIdUsable("canTransform argument target_frame", target_frame, error_msg) ||
		    !frameIdUsable("canTransform argument source_frame", source_frame, error_msg))
		{
			return false;
		}
		std::lock_guard<std::mutex> lock(m_frameMutex);
		const CompactFrameID targetId = lookupFrameNumber(target_frame);
		const CompactFrameID sourceId = lookupFrameNumber(source_frame);
		if (targetId == 0 || sourceId == 0)
		{
			if (error_msg)
			{
				std::string text;
				if (targetId == 0)
				{
					text = "canTransform: target_frame " + target_frame + " does not exist.";
				}
				if (sourceId == 0)
				{
					// When both frames are missing, the two sentences are joined with a space.
					text += (text.empty() ? "" : " ") + std::string("canTransform: source_frame ") + source_frame + " does not exist.";
				}
				*error_msg += text;
			}
			return false;
		}
		return canTransformNoLock(targetId, sourceId, time, error_msg);
	}

	bool BufferCore::canTransform(const std::string& target_frame, const TimePoint& target_time, const std::string& source_frame,
	                              const TimePoint& source_time, const std::string& fixed_frame, std::string* error_msg) const
	{
		if (!frameIdUsable("canTransform argument target_frame", target_frame, error_msg) ||
		    !frameIdUsable("canTransform argument source_frame", source_frame, error_msg) ||
		    !frameIdUsable("canTransform argument fixed_frame", fixed_frame, error_msg))
		{
			return false;
		}
		std::lock_guard<std::mutex> lock(m_frameMutex);
		const CompactFrameID targetId = lookupFrameNumber(target_frame);
		const CompactFrameID sourceId = lookupFrameNumber(source_frame);
		const CompactFrameID fixedId = lookupFrameNumber(fixed_frame);
		if (targetId == 0 || sourceId == 0 || fixedId == 0)
		{
			if (error_msg)
			{
				std::string text;
				const auto missing = [&text](const char* role, const std::string& frame)
				{ text += (text.empty() ? "" : " ") + std::string("canTransform: ") + role + " " + frame + " does not exist."; };
				if (targetId == 0)
				{
					missing("target_frame", target_frame);
				}
				if (sourceId == 0)
				{
					missing("source_frame", source_frame);
				}
				if (fixedId == 0)
				{
					missing("fixed_frame", fixed_frame);
				}
				*error_msg += text;
			}
			return false;
		}
		// Target to fixed at target_time, then fixed to source at source_time. Because &&
		// short-circuits, error_msg holds only the first failure.
		return canTransformNoLock(targetId, fixedId, target_time, error_msg) &&
		       canTransformNoLock(fixedId, sourceId, source_time, error_msg);
	}

	bool BufferCore::canTransformNoLock(CompactFrameID target_id, CompactFrameID source_id, const TimePoint& time,
	                                    std::string* error_msg) const
	{
		Quaternion rotation;
		Vector3 translation;
		TimePoint timeOut;
		std::string error;
		// Runs the same walk as a lookup, so the answer matches what lookupTransform would do; the
		// pose itself is discarded.
		if (walkToCommonAncestor(time, target_id, source_id, rotation, translation, timeOut, &error) == TF2Error::NO_ERROR)
		{
			return true;
		}
		if (error_msg)
		{
			*error_msg = error;
		}
		return false;
	}

	bool BufferCore::frameIdUsable(const char* function_name_arg, const std::string& frame_id, std::string* error_msg) const
	{
		std::string problem;
		if (frame_id.empty())
		{
			problem = std::string("Invalid argument passed to ") + function_name_arg + " in tf2 frame_ids cannot be empty";
		}
		else if (startsWithSlash(frame_id))
		{
			problem =
			    "Invalid argument \"" + frame_id + "\" passed to " + function_name_arg + " in tf2 frame_ids cannot start with a '/' like: ";
		}
		else
		{
			return true;
		}
		if (error_msg)
		{
			*error_msg = problem;
		}
		return false;
	}

	// Returns a nonzero frame number or throws: InvalidArgumentException for an empty or slash-led
	// id, LookupException for a name never heard of.
	CompactFrameID BufferCore::validateFrameId(const char* function_name_arg, const std::string& frame_id) const
	{
		std::string problem;
		if (!frameIdUsable(function_name_arg, frame_id, &problem))
		{
			throw InvalidArgumentException(problem);
		}
		const CompactFrameID id = lookupFrameNumber(frame_id);
		if (id == 0)
		{
			throw LookupException("\"" + frame_id + "\" passed to " + function_name_arg + " does not exist. ");
		}
		return id;
	}

	TF2Error BufferCore::walkToCommonAncestor(TimePoint time, CompactFrameID target_id, CompactFrameID source_id, Quaternion& rotation,
	                                          Vector3& translation, TimePoint& time_out, std::string* error_string) const
	{
		// The outputs are reset first, so the equal-id return below yields the identity.
		rotation = Quaternion::getIdentity();
		translation.setZero();
		if (target_id == source_id)
		{
			time_out = time;
			return TF2Error::NO_ERROR;
		}
		// A zero time is replaced by the latest common time, and that one time is then used for
		// every link on both sides.
		if (time == TimePointZero)
		{
			const TF2Error result = latestCommonTime(target_id, source_id, time, error_string);
			if (result != TF2Error::NO_ERROR)
			{
				return result;
			}
		}
		time_out = time;

		// Up from the source, remembering the source's pose in every frame passed.
		thread_local std::vector<Accumulated> sourceChain;
		sourceChain.clear();
		Accumulated current;
		current.frame = source_id;
		sourceChain.push_back(current);
		std::string sourceError;
		bool sourceStoppedForLackOfData = false;
		TransformStorage link;
		// The climb stops at the target, at a frame with no cache (a root or a name only seen as a
		// parent), or at a link with no data for the time.
		while (current.frame != target_id)
		{
			const TimeCacheInterface* cache = getFrame(current.frame);
			if (!cache)
			{
				break; // a root
			}
			if (!cache->getData(time, link, &sourceError))
			{
				// Maybe no harm: the target may still hang below this frame.
				sourceStoppedForLackOfData = true;
				break;
			}
			compose(link, current.rotation, current.translation);
			current.frame = link.frame_id_;
			sourceChain.push_back(current);
			// A chain longer than MAX_GRAPH_DEPTH can only come from parent links that loop back
			// on themselves.
			if (sourceChain.size() > MAX_GRAPH_DEPTH)
			{
				*error_string = loopError();
				return TF2Error::LOOKUP_ERROR;
			}
		}
		// The target is an ancestor of the source, so the accumulated pose is already the answer.
		if (current.frame == target_id)
		{
			rotation = current.rotation;
			translation = current.translation;
			return TF2Error::NO_ERROR;
		}

		// Up from the target until it meets the source's path: that frame is the common ancestor.
		Accumulated target;
		target.frame = target_id;
		uint32_t depth = 0;
		while (true)
		{
			// Entry 0 is the source itself with the identity pose, which covers the case where the
			// source is an ancestor of the target.
			for (const Accumulated& met : sourceChain)
			{
				if (met.frame == target.frame)
				{
					// Both poses are expressed in the common frame C: p_C = R_s p_s + t_s = R_t
					// p_t + t_t, so p_t = R_t^-1 (R_s p_s + t_s - t_t). The inverse undoes the
					// target's rotation, which is stored normalized.
					const Quaternion toTarget = target.rotation.inverse();
					rotation = toTarget * met.rotation;
					translation = quatRotate(toTarget, met.translation - target.translation);
					return TF2Error::NO_ERROR;
				}
			}
			const TimeCacheInterface* cache = getFrame(target.frame);
			if (!cache)
			{
				break;
			}
			std::string targetError;
			// Missing data on the target side fails immediately, because this climb cannot
			// continue past it.
			if (!cache->getData(time, link, &targetError))
			{
				*error_string = targetError + lookupSuffix(source_id, target_id);
				return TF2Error::EXTRAPOLATION_ERROR;
			}
			compose(link, target.rotation, target.translation);
			target.frame = link.frame_id_;
			if (++depth > MAX_GRAPH_DEPTH)
			{
				*error_string = loopError();
				return TF2Error::LOOKUP_ERROR;
			}
		}
		// The target side reached a root without meeting the source's path. If the source side was
		// cut short by missing data, the missing link might have connected the two, so the error
		// is extrapolation rather than connectivity.
		if (sourceStoppedForLackOfData)
		{
			*error_string = sourceError + lookupSuffix(source_id, target_id);
			return TF2Error::EXTRAPOLATION_ERROR;
		}
		*error_string = connectivityError(source_id, target_id);
		return TF2Error::CONNECTIVITY_ERROR;
	}

	TF2Error BufferCore::_getLatestCommonTime(CompactFrameID target_frame, CompactFrameID source_frame, TimePoint& time,
	                                          std::string* error_string) const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		std::string error;
		// The private version writes its error unconditionally, so a local string takes it and
		// error_string may be null here.
		const TF2Error result = latestCommonTime(target_frame, source_frame, time, &error);
		if (error_string)
		{
			*error_string = error;
		}
		return result;
	}

	TF2Error BufferCore::latestCommonTime(CompactFrameID target_id, CompactFrameID source_id, TimePoint& time,
	                                      std::string* error_string) const
	{
		// Rejects number 0 and numbers past the end before any cache is touched.
		if (source_id == 0 || target_id == 0 || source_id >= m_frames.size() || target_id >= m_frames.size())
		{
			*error_string = "Unknown frame number passed to getLatestCommonTime";
			return TF2Error::LOOKUP_ERROR;
		}
		if (source_id == target_id)
		{
			const TimeCacheInterface* cache = getFrame(source_id);
			// For a single frame, the result is its newest stamp, or zero when it has no cache.
			time = cache ? cache->getLatestTimestamp() : TimePointZero;
			return TF2Error::NO_ERROR;
		}
		const TimePoint none = TimePoint::max();
		// Zero stamps never narrow the result: earlier(none, 0) stays none, and earlier(5 s, 3 s)
		// gives 3 s. result turns an untouched none into time zero.
		const auto earlier = [](TimePoint a, TimePoint b) { return b != TimePointZero && b < a ? b : a; };
		const auto result = [&](TimePoint common)
		{
			time = common == none ? TimePointZero : common;
			return TF2Error::NO_ERROR;
		};

		// Up from the source: each frame reached with the newest stamp of the link that led to it.
		thread_local std::vector<P_TimeAndFrameID> sourceChain;
		sourceChain.clear();
		// The placeholder stamp marks that the source has no incoming link; it is excluded from
		// the minimum below.
		sourceChain.emplace_back(TimePointZero, source_id);
		CompactFrameID emptyFrame = 0;
		CompactFrameID frame = source_id;
		while (const TimeCacheInterface* cache = getFrame(frame))
		{
			const P_TimeAndFrameID latest = cache->getLatestTimeAndParent();
			// A parent of 0 means the cache holds nothing, and the first such frame is remembered
			// for the error text.
			if (latest.second == 0)
			{
				emptyFrame = frame;
				break;
			}
			// Entry k holds the frame reached and the newest stamp of the link that led into it.
			sourceChain.emplace_back(latest.first, latest.second);
			if (latest.second == target_id)
			{
				TimePoint common = none;
				for (const auto& hop : sourceChain)
				{
					common = earlier(common, hop.first);
				}
				// The target is an ancestor of the source, so the result is the oldest of the
				// source chain's newest stamps.
				return result(common);
			}
			frame = latest.second;
			if (sourceChain.size() > MAX_GRAPH_DEPTH)
			{
				*error_string = loopError();
				return TF2Error::LOOKUP_ERROR;
			}
		}

		// Up from the target until it meets the source's path.
		TimePoint targetCommon = none;
		frame = target_id;
		uint32_t depth = 0;
		while (true)
		{
			for (size_t met = 0; met < sourceChain.size(); ++met)
			{
				if (sourceChain[met].second == frame)
				{
					// The links below the common frame on the source side are those into entries 1..met.
					TimePoint common = targetCommon;
					// Example: source S→A→C gives entries [S,0], [A,t1], [C,t2]. If target T→C has
					// stamp t3, the walk meets at met = 2, and the result is the minimum of t3, t1
					// and t2.
					for (size_t k = 1; k <= met; ++k)
					{
						common = earlier(common, sourceChain[k].first);
					}
					return result(common);
				}
			}
			const TimeCacheInterface* cache = getFrame(frame);
			if (!cache)
			{
				break;
			}
			const P_TimeAndFrameID latest = cache->getLatestTimeAndParent();
			if (latest.second == 0)
			{
				// A frame found on the source side takes precedence in the message.
				emptyFrame = emptyFrame ? emptyFrame : frame;
				break;
			}
			targetCommon = earlier(targetCommon, latest.first);
			frame = latest.second;
			if (++depth > MAX_GRAPH_DEPTH)
			{
				*error_string = loopError();
				return TF2Error::LOOKUP_ERROR;
			}
		}
		// An empty frame on either climb is reported as missing data rather than as two separate
		// trees.
		if (emptyFrame != 0)
		{
			*error_string = "Lookup would require extrapolation: no data for frame [" + lookupFrameString(emptyFrame) +
			                "] is in the buffer" + lookupSuffix(source_id, target_id);
			return TF2Error::EXTRAPOLATION_ERROR;
		}
		*error_string = connectivityError(source_id, target_id);
		return TF2Error::CONNECTIVITY_ERROR;
	}

	std::string BufferCore::connectivityError(CompactFrameID source_id, CompactFrameID target_id) const
	{
		return "Could not find a connection between '" + lookupFrameString(target_id) + "' and '" + lookupFrameString(source_id) +
		       "' because they are not part of the same tree.Tf has two or more unconnected trees.";
	}

	std::string BufferCore::lookupSuffix(CompactFrameID source_id, CompactFrameID target_id) const
	{
		return ", when looking up transform from frame [" + lookupFrameString(source_id) + "] to frame [" + lookupFrameString(target_id) +
		       "]";
	}

	std::string BufferCore::loopError() const
	{
		// Calls the NoLock listing, so this must run with m_frameMutex already held, as it does
		// inside the walks.
		return "The tf tree is invalid because it contains a loop.\n" + allFramesAsStringNoLock();
	}

	TimeCacheInterface* BufferCore::getFrame(CompactFrameID id) const
	{
		// Out-of-range numbers, entry 0 and names only seen as parents all give null.
		return id < m_frames.size() ? m_frames[id].get() : nullptr;
	}

	CompactFrameID BufferCore::lookupFrameNumber(const std::string& frameid_str) const
	{
		const auto it = m_frameIds.find(frameid_str);
		return it == m_frameIds.end() ? 0 : it->second;
	}

	CompactFrameID BufferCore::lookupOrInsertFrameNumber(const std::string& frameid_str)
	{
		const CompactFrameID known = lookupFrameNumber(frameid_str);
		if (known != 0)
		{
			return known;
		}
		// New numbers equal the current size, so numbers stay dense, m_frames and
		// m_frameIdsReverse grow together, and 0 is never handed out because entry 0 already
		// exists.
		const auto id = static_cast<CompactFrameID>(m_frames.size());
		m_frames.push_back(nullptr);
		m_frameIds.emplace(frameid_str, id);
		m_frameIdsReverse.push_back(frameid_str);
		return id;
	}

	const std::string& BufferCore::lookupFrameString(CompactFrameID id) const
	{
		static const std::string unknown = "NO_PARENT";
		// Out-of-range numbers give the same "NO_PARENT" text that entry 0 holds.
		return id < m_frameIdsReverse.size() ? m_frameIdsReverse[id] : unknown;
	}

	TimeCacheInterfacePtr BufferCore::allocateFrame(CompactFrameID id, bool is_static)
	{
		TimeCacheInterfacePtr frame;
		if (is_static)
		{
			frame = std::make_shared<StaticCache>();
		}
		else
		{
			frame = std::make_shared<TimeCache>(m_cacheTime);
		}
		// Replaces any earlier cache for the frame. The caller holds the lock, so no walk sees the
		// swap happen partway.
		m_frames[id] = frame;
		return frame;
	}

	std::string BufferCore::allFramesAsString() const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		return allFramesAsStringNoLock();
	}

	// A frame with a cache but no data is listed with parent NO_PARENT, since 0 maps to entry 0.
	std::string BufferCore::allFramesAsStringNoLock() const
	{
		std::string text;
		TransformStorage latest;
		for (CompactFrameID id = 1; id < m_frames.size(); ++id)
		{
			const TimeCacheInterface* cache = getFrame(id);
			if (!cache)
			{
				continue;
			}
			// Time zero asks the cache for its latest entry.
			const CompactFrameID parent = cache->getData(TimePointZero, latest) ? latest.frame_id_ : 0;
			text += "Frame " + m_frameIdsReverse[id] + " exists with parent " + lookupFrameString(parent) + ".\n";
		}
		return text;
	}

	std::string BufferCore::allFramesAsYAML() const
	{
		return allFramesAsYAML(TimePointZero);
	}

	std::string BufferCore::allFramesAsYAML(TimePoint current_time) const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		std::ostringstream out;
		out.setf(std::ios::fixed, std::ios::floatfield);
		out.precision(3);
		// With only the reserved entry the output is "[]". When frames exist but none hold data,
		// the output is the empty string.
		if (m_frames.size() == 1)
		{
			out << "[]";
		}
		TransformStorage latest;
		for (CompactFrameID id = 1; id < m_frames.size(); ++id)
		{
			const TimeCacheInterface* cache = getFrame(id);
			if (!cache || !cache->getData(TimePointZero, latest))
			{
				continue;
			}
			const auto authority = m_frameAuthority.find(id);
			const Duration length = cache->getLatestTimestamp() - cache->getOldestTimestamp();
			// Rates over less than 0.1 ms would be meaningless, so the span is at least that.
			const Duration span = std::max<Duration>(length, std::chrono::microseconds(100));
			// Entries per second over the held span. Eleven entries over 1 s give 11.0, while one
			// entry has a span of 0, raised to 100 µs, which gives 1 * 1e9 / 100000 = 10000.
			const double rate = cache->getListLength() * 1e9 / static_cast<double>(span.count());
			out << m_frameIdsReverse[id] << ": \n";
			out << "  parent: '" << lookupFrameString(latest.frame_id_) << "'\n";
			out << "  broadcaster: '" << (authority == m_frameAuthority.end() ? "no recorded authority" : authority->second) << "'\n";
			out << "  rate: " << rate << "\n";
			out << "  most_recent_transform: " << displayTimePoint(cache->getLatestTimestamp()) << "\n";
			out << "  oldest_transform: " << displayTimePoint(cache->getOldestTimestamp()) << "\n";
			// The no-argument overload passes zero, so its output has no transform_delay lines.
			if (current_time != TimePointZero)
			{
				out << "  transform_delay: " << durationToSec(current_time - cache->getLatestTimestamp()) << "\n";
			}
			out << "  buffer_length: " << durationToSec(length) << "\n";
		}
		return out.str();
	}

	void BufferCore::setUsingDedicatedThread(bool value)
	{
		// The flag is atomic, so it is read and written without the mutex.
		m_usingDedicatedThread = value;
	}

	bool BufferCore::isUsingDedicatedThread() const
	{
		return m_usingDedicatedThread;
	}

	bool BufferCore::_frameExists(const std::string& frame_id_str) const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		return lookupFrameNumber(frame_id_str) != 0;
	}

	bool BufferCore::_getParent(const std::string& frame_id, TimePoint time, std::string& parent) const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		const TimeCacheInterface* cache = getFrame(lookupFrameNumber(frame_id));
		if (!cache)
		{
			return false;
		}
		// The parent at the given time; the cache reports 0 both for an uncovered time and for an
		// empty history.
		const CompactFrameID parentId = cache->getParent(time, nullptr);
		if (parentId == 0)
		{
			return false;
		}
		parent = lookupFrameString(parentId);
		return true;
	}

	void BufferCore::_getFrameStrings(std::vector<std::string>& ids) const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		// Skips the reserved entry 0.
		ids.assign(m_frameIdsReverse.begin() + 1, m_frameIdsReverse.end());
	}

	CompactFrameID BufferCore::_lookupFrameNumber(const std::string& frameid_str) const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		return lookupFrameNumber(frameid_str);
	}

	CompactFrameID BufferCore::_lookupOrInsertFrameNumber(const std::string& frameid_str)
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		return lookupOrInsertFrameNumber(frameid_str);
	}
} // namespace tf2
