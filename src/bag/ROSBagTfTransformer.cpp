/*
 * Reads the /tf_static and /tf topics of a bag and answers frame-tree questions and transform
 * lookups over them, from the transforms kept in memory. setTransforms (also reached through
 * populateBufferFromBag) must run first: it sorts the dynamic transforms by stamp and indexes them
 * per edge (m_edgeTransforms positions, m_updateTimes) and builds a fresh tf2 buffer holding the
 * static transforms. chain and transformFrameChain find the hops between two frames.
 * lookupTransform moves a window (m_window) that loads into the buffer only the updates of those
 * hops around the asked time, and then asks tf2. readToTrackingSequence turns trigger-edge update
 * times into a tracking sequence.
 */
#include "bag/ROSBagTfTransformer.h"
#include "bag/ROSBagReaderImpl.h"

#include "runtime/ROSConversions.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <tf2/exceptions.h>
#include <tf2_msgs/msg/tf_message.hpp>
#include <tf2_ros/buffer.h>

#include <algorithm>

namespace Tessaryn::ROS
{
	namespace
	{
		using std::chrono::nanoseconds;
		// The buffer's cache time when no edge updates more slowly, and the longest stretch of
		// sample times one window covers before moveWindowTo empties it.
		constexpr nanoseconds kCacheTime{10'000'000'000LL};
		const std::string kAuthority = "default_authority";

		nanoseconds stampOf(const geometry_msgs::msg::TransformStamped& t)
		{
			// Joins seconds and nanoseconds into one count, e.g. sec 3 and nanosec 250'000'000
			// give 3'250'000'000 ns.
			return nanoseconds(static_cast<std::int64_t>(t.header.stamp.sec) * 1'000'000'000LL + t.header.stamp.nanosec);
		}

		nanoseconds cutToMilliseconds(nanoseconds t)
		{
			// Truncates to whole milliseconds: 1'234'567'890 ns becomes 1'234'000'000 ns.
			return std::chrono::duration_cast<nanoseconds>(std::chrono::duration_cast<std::chrono::milliseconds>(t));
		}

		FrameTransform dynamicEdge(const geometry_msgs::msg::TransformStamped& t)
		{
			// The parent frame goes in the destination slot and the child in the origin slot; this
			// is the key of m_edgeTransforms, m_updateTimes and m_transformFrames.
			return FrameTransform(t.header.frame_id, t.child_frame_id, false);
		}

		// First position in the (stamp-ordered) list whose stamp is at or after t.
		size_t firstAtOrAfter(const std::vector<geometry_msgs::msg::TransformStamped>& list, nanoseconds t)
		{
			// Needs the list sorted by stamp; gives list.size() when every stamp is earlier than
			// t.
			auto it = std::lower_bound(list.begin(), list.end(), t,
				[](const geometry_msgs::msg::TransformStamped& a, nanoseconds b) { return stampOf(a) < b; });
			return static_cast<size_t>(it - list.begin());
		}
	}

	namespace
	{
		// The manager's clock; a ROS clock of our own when ROS could not start (the replay
		// never waits on it, it only stamps).
		rclcpp::Clock::SharedPtr replayClock()
		{
			auto* manager = TessarynROSManager::instance();
			auto clock = manager ? manager->clock() : nullptr;
			return clock ? clock : std::make_shared<rclcpp::Clock>(RCL_ROS_TIME);
		}
	}

	namespace
	{
		std::unique_ptr<tf2_ros::Buffer> makeBuffer(nanoseconds cacheTime)
		{
			auto buffer = std::make_unique<tf2_ros::Buffer>(replayClock(), cacheTime);
			buffer->setUsingDedicatedThread(true);
			return buffer;
		}
	}

	// This default-cache buffer is replaced by setTransforms.
	ROSBagTfTransformer::ROSBagTfTransformer() : m_buffer(makeBuffer(kCacheTime)) {}

	ROSBagTfTransformer::~ROSBagTfTransformer() = default;

	void ROSBagTfTransformer::populateBufferFromBag(ROSBagReaderImpl& reader, Progress::Task* task)
	{
		// A closed reader leaves the transforms already held untouched.
		if (!reader.isOpen())
			return;
		using Function = std::function<tf2_msgs::msg::TFMessage(const tf2_msgs::msg::TFMessage&)>;
		// Copies each message out of the scan, so its transforms can be gathered once the scan is
		// done.
		const Function keep = [](const tf2_msgs::msg::TFMessage& m) { return m; };
		std::vector<geometry_msgs::msg::TransformStamped> statics, dynamics;
		// A topic absent from the bag is not scanned, so either list may stay empty.
		if (reader.topicMetadata().count("/tf_static"))
			for (const auto& message : reader.readTopicTyped("/tf_static", keep, ROSBagSelection(), task))
				statics.insert(statics.end(), message.transforms.begin(), message.transforms.end());
		if (reader.topicMetadata().count("/tf"))
			for (const auto& message : reader.readTopicTyped("/tf", keep, ROSBagSelection(), task))
				dynamics.insert(dynamics.end(), message.transforms.begin(), message.transforms.end());
		setTransforms(std::move(statics), std::move(dynamics));
	}

	void ROSBagTfTransformer::setTransforms(std::vector<geometry_msgs::msg::TransformStamped> staticTransforms,
		std::vector<geometry_msgs::msg::TransformStamped> dynamicTransforms)
	{
		// A fresh window makes the next lookup clear the buffer and reload its edges.
		m_window = LookupWindow();
		m_staticTransforms = std::move(staticTransforms);
		m_dynamicTransforms = std::move(dynamicTransforms);
		m_updateTimes.clear();
		m_edgeTransforms.clear();
		// Ordered by stamp so that windows and searches see time order; ties keep bag order.
		std::stable_sort(m_dynamicTransforms.begin(), m_dynamicTransforms.end(),
			[](const auto& a, const auto& b) { return stampOf(a) < stampOf(b); });
		// The largest gap between consecutive updates of one edge, e.g. an edge updated at 0 s and
		// 25 s gives 25 s and thus a 25 s cache.
		nanoseconds longestGap{0};
		for (size_t i = 0; i < m_dynamicTransforms.size(); ++i)
		{
			const auto edge = dynamicEdge(m_dynamicTransforms[i]);
			// Positions into m_dynamicTransforms; filled after the sort, so they are in stamp
			// order too.
			auto& positions = m_edgeTransforms[edge];
			if (!positions.empty())
				longestGap = std::max(longestGap, stampOf(m_dynamicTransforms[i]) - stampOf(m_dynamicTransforms[positions.back()]));
			// Cut to milliseconds here, while m_edgeTransforms keeps full stamps through its
			// positions.
			m_updateTimes[edge].push_back(cutToMilliseconds(stampOf(m_dynamicTransforms[i])));
			positions.push_back(i);
		}
		// tf2 refuses an update older than its cache time before the newest one of its edge:
		// a slowly updated edge needs both updates around a sample, however far apart.
		m_buffer = makeBuffer(std::max(kCacheTime, longestGap));
		for (const auto& t : m_staticTransforms)
			m_buffer->setTransform(t, kAuthority, true);
		// Rebuilt from the new lists; frames() rebuilds it too when it is empty.
		computeTransformFrameVector();
	}

	void ROSBagTfTransformer::computeTransformFrameVector()
	{
		m_transformFrames.clear();
		for (const auto& t : m_dynamicTransforms)
			m_transformFrames.insert(dynamicEdge(t));
		for (const auto& t : m_staticTransforms)
			m_transformFrames.insert(FrameTransform(t.header.frame_id, t.child_frame_id, true));
	}

	std::unordered_set<std::string> ROSBagTfTransformer::frames()
	{
		if (m_transformFrames.empty())
			computeTransformFrameVector();
		std::unordered_set<std::string> out;
		for (const auto& edge : m_transformFrames)
		{
			// Both ends of every edge, so a root frame that is never a child is listed as well.
			out.insert(edge.destFrameId.value());
			out.insert(edge.originFrameId.value());
		}
		return out;
	}

	// Walks upward by taking the first edge whose child is the current front, putting each parent
	// before it; the result runs from the topmost frame reached down to frame. It ends at stop, at
	// a frame with no parent, or before a repeat.
	std::vector<std::string> ROSBagTfTransformer::frameAncestor(const std::string& frame, const std::string& stop) const
	{
		std::vector<std::string> path{frame};
		while (path.front() != stop)
		{
			const FrameTransform* parentEdge = nullptr;
			for (const auto& edge : m_transformFrames)
				if (edge.originFrameId.value() == path.front())
				{
					parentEdge = &edge;
					break;
				}
			if (!parentEdge)
				break;
			const std::string& parent = parentEdge->destFrameId.value();
			// A cyclic recording would walk forever: stop before a frame already on the path.
			if (std::find(path.begin(), path.end(), parent) != path.end())
				break;
			path.insert(path.begin(), parent);
		}
		return path;
	}

	std::vector<std::string> ROSBagTfTransformer::chain(const std::string& a, const std::string& b) const
	{
		if (a == b)
			return {a};
		// When b is an ancestor of a, A already runs from b down to a.
		std::vector<std::string> A = frameAncestor(a, b);
		if (A.front() == b)
			return A;
		std::vector<std::string> B = frameAncestor(b, a);
		if (B.front() == a)
			return B;
		// Drops the shared ancestors but keeps the lowest one once: A=[r,x,a], B=[r,x,b] leave
		// A=[x,a], B=[b], giving [a,x,b]. With no shared root, both roots stay in the result.
		while (!B.empty() && !A.empty() && A.front() == B.front())
		{
			if (A.size() >= 2 && B.size() >= 2 && A[1] == B[1])
				A.erase(A.begin());
			B.erase(B.begin());
		}
		std::vector<std::string> out(A.rbegin(), A.rend());
		out.insert(out.end(), B.begin(), B.end());
		return out;
	}

	// Turns each consecutive pair of the chain into a hop: the dynamic edge in either direction,
	// or else a hop taken as static; skipStatic drops the static ones.
	std::vector<FrameTransform> ROSBagTfTransformer::transformFrameChain(const std::string& a, const std::string& b, bool skipStatic) const
	{
		const auto path = chain(a, b);
		std::vector<FrameTransform> out;
		for (size_t i = 0; i + 1 < path.size(); ++i)
		{
			FrameTransform hop(path[i], path[i + 1], false);
			if (!m_transformFrames.count(hop))
			{
				// A hop up the tree is the dynamic edge recorded the other way round.
				const FrameTransform up(path[i + 1], path[i], false);
				if (m_transformFrames.count(up))
					hop = up;
				else
					hop.isStatic = true;
			}
			if (hop.isStatic.value() && skipStatic)
				continue;
			out.push_back(hop);
		}
		return out;
	}

	std::vector<nanoseconds> ROSBagTfTransformer::directTransformUpdateTimes(std::string a, std::string b) const
	{
		// Tries the edge as named, then reversed, so either order of a and b finds a directly
		// recorded dynamic edge.
		auto it = m_updateTimes.find(FrameTransform(a, b, false));
		if (it == m_updateTimes.end() || it->second.empty())
			it = m_updateTimes.find(FrameTransform(b, a, false));
		if (it == m_updateTimes.end() || it->second.empty())
		{
			Log::log(Log::Error, "",
				"No update time for the input frames - make sure origFrame " + b + " and dstFrame " + a + " are directly connected");
			return {};
		}
		return it->second;
	}

	std::optional<nanoseconds> ROSBagTfTransformer::waitForTransform(
		const std::string& target, const std::string& source, std::optional<nanoseconds> time) const
	{
		// Without dynamic transforms there is no time, even for a chain of static transforms only.
		if (m_dynamicTransforms.empty())
			return std::nullopt;
		if (target == source)
			return stampOf(m_dynamicTransforms.front());
		// A time after the last stamp falls back to scanning from the first transform.
		size_t start = time ? firstAtOrAfter(m_dynamicTransforms, *time) : 0;
		if (start == m_dynamicTransforms.size())
			start = 0;
		// Each needed hop is struck off at its first update from start on, and the answer is the
		// latest of those stamps, e.g. hops updated first at 5.2 s and 6.0 s give 6.0 s. A hop
		// never updated from start on gives no time.
		auto needed = transformFrameChain(target, source, true);
		nanoseconds t = stampOf(m_dynamicTransforms[start]);
		if (needed.empty())
			return t;
		for (size_t i = start; i < m_dynamicTransforms.size(); ++i)
		{
			const auto edge = dynamicEdge(m_dynamicTransforms[i]);
			auto it = std::find(needed.begin(), needed.end(), edge);
			if (it == needed.end())
				continue;
			needed.erase(it);
			t = std::max(t, stampOf(m_dynamicTransforms[i]));
			if (needed.empty())
				return t;
		}
		return std::nullopt;
	}

	std::vector<nanoseconds> ROSBagTfTransformer::transformUpdateTimes(
		const std::string& lookupDest, const std::string& lookupOrigin, std::string triggerDest, std::string triggerOrigin) const
	{
		if (triggerDest.empty())
			triggerDest = lookupDest;
		if (triggerOrigin.empty())
			triggerOrigin = lookupOrigin;
		// A trigger pair given child first is swapped, so that triggerDest names the parent as in
		// the recorded edge.
		if (m_transformFrames.count(FrameTransform(triggerOrigin, triggerDest, false)))
			std::swap(triggerDest, triggerOrigin);
		// Trigger updates before the first time the whole lookup chain is available are dropped.
		const auto t0 = waitForTransform(lookupDest, lookupOrigin, std::nullopt);
		if (!t0)
			return {};
		std::vector<nanoseconds> out;
		auto edge = m_edgeTransforms.find(FrameTransform(triggerDest, triggerOrigin, false));
		if (edge != m_edgeTransforms.end())
			for (size_t i : edge->second)
				if (const auto stamp = stampOf(m_dynamicTransforms[i]); stamp >= *t0)
					out.push_back(stamp);
		if (out.empty())
			Log::log(Log::Error, "",
				"No update time for the input frames or trigger frames - make sure origFrame and dstFrame are connected, or "
				"triggerTargetFrame and triggerSourceFrame are directly connected");
		return out;
	}

	void ROSBagTfTransformer::setDynamic(const geometry_msgs::msg::TransformStamped& transform)
	{
		m_buffer->setTransform(transform, kAuthority, false);
	}

	void ROSBagTfTransformer::moveWindowTo(const std::string& target, const std::string& source, nanoseconds t)
	{
		// The window follows one target/source pair; m_window.edges holds, per dynamic hop, its
		// positions and how many of them are already loaded.
		const bool sameFrames = m_window.active && m_window.target == target && m_window.source == source;
		// Emptied for other frames, for a step back in time, and every 10 s of samples so that
		// the buffer does not grow with the recording; the static transforms stay.
		if (!sameFrames || t < m_window.last || t - m_window.opened > kCacheTime)
		{
			m_buffer->clear();
				if (!sameFrames)
			{
				m_window.target = target;
				m_window.source = source;
				m_window.edges.clear();
				for (const auto& hop : transformFrameChain(target, source, true))
					if (auto edge = m_edgeTransforms.find(hop); edge != m_edgeTransforms.end())
						m_window.edges.emplace_back(&edge->second, 0);
			}
			for (auto& edge : m_window.edges)
				edge.second = 0;
			m_window.opened = t;
			m_window.active = true;
		}
		m_window.last = t;
		// E.g. updates at 1, 2, 3 and 4 s with nothing loaded and t = 2.5 s load 2 s and 3 s (next
		// becomes 3); a later t = 3.5 s then loads only 4 s.
		for (auto& [positions, next] : m_window.edges)
		{
			// The first update at or after t is at the last one loaded or beyond.
			const auto after = std::lower_bound(positions->begin() + static_cast<std::ptrdiff_t>(next ? next - 1 : 0), positions->end(), t,
				[&](size_t i, nanoseconds time) { return stampOf(m_dynamicTransforms[i]) < time; });
			const size_t afterIndex = static_cast<size_t>(after - positions->begin());
			// Updates before the last one at or before t are never needed again.
			const size_t from = std::max(next, afterIndex == 0 ? size_t(0) : afterIndex - 1);
			const size_t to = std::min(afterIndex + 1, positions->size());
			for (size_t i = from; i < to; ++i)
				setDynamic(m_dynamicTransforms[(*positions)[i]]);
			next = std::max(next, to);
		}
	}

	std::optional<geometry_msgs::msg::TransformStamped> ROSBagTfTransformer::lookupTransform(
		const std::string& target, const std::string& source, std::optional<nanoseconds> time)
	{
		// Without a time, the earliest time at which every dynamic hop has an update is used.
		if (!time)
			time = waitForTransform(target, source, std::nullopt);
		if (!time)
			return std::nullopt;
		moveWindowTo(target, source, *time);
		try
		{
			// A zero timeout makes tf2 answer at once from what the window loaded, interpolating
			// between the updates around the time.
			return m_buffer->lookupTransform(target, source, tf2::TimePoint(*time), tf2::Duration(0));
		}
		catch (const tf2::TransformException& e)
		{
			Log::log(Log::Debug, "ROSBagTfTransformer", e.what());
			return std::nullopt;
		}
	}

	std::vector<geometry_msgs::msg::TransformStamped> ROSBagTfTransformer::lookupAtTransformAtUpdate(const std::string& lookupDest,
		const std::string& lookupOrigin, const std::string& triggerDest, const std::string& triggerOrigin,
		std::optional<nanoseconds> from, std::optional<nanoseconds> to)
	{
		std::vector<geometry_msgs::msg::TransformStamped> out;
		// Each time is looked up in the buffer as it stands; a time it cannot answer is left out
		// without a log line.
		for (const auto t : transformUpdateTimes(lookupDest, lookupOrigin, triggerDest, triggerOrigin))
		{
			if ((from && t < *from) || (to && t > *to))
				continue;
			try
			{
				out.push_back(m_buffer->lookupTransform(lookupDest, lookupOrigin, tf2::TimePoint(t), tf2::Duration(0)));
			}
			catch (const tf2::TransformException&)
			{
			}
		}
		return out;
	}

	std::unique_ptr<TrackingSequence> ROSBagTfTransformer::readToTrackingSequence(const ROSBagImportSpecification& spec, Progress::Task*)
	{
		// Only tracking imports whose source is a tf selection are handled; anything else logs and
		// gives null.
		const auto* options = std::get_if<ROSBagImportSpecification::TrackingImportOptions>(&spec.options);
		const auto* tf = options ? std::get_if<ROSBagTfSelection>(&options->trackingSource) : nullptr;
		if (!tf)
		{
			Log::log(Log::Error, "ROSBagTfTransformer", "No tracking options found for topic " + spec.selectedTopic.value());
			return nullptr;
		}
		const std::string& dest = tf->lookupTransform.destFrameId.value();
		const std::string& origin = tf->lookupTransform.originFrameId.value();
		const auto times = transformUpdateTimes(
			dest, origin, tf->triggeringTransform.destFrameId.value(), tf->triggeringTransform.originFrameId.value());
		if (times.empty())
			return nullptr;

		std::vector<nanoseconds> inRange;
		for (size_t i = 0; i < times.size(); ++i)
		{
			// The index range counts trigger updates, the time range compares raw nanosecond
			// stamps; both bounds are inclusive.
			if (const auto* r = spec.selection.indexRange(); r && (i < r->first || i > r->second))
				continue;
			if (const auto* r = spec.selection.timeRange(); r && (times[i].count() < r->first || times[i].count() > r->second))
				continue;
			inRange.push_back(times[i]);
		}
		auto sequence = std::make_unique<TrackingSequence>();
		// Named as the instrument it tracks; without one, after the frame it follows.
		sequence->setName(options->trackingInstrumentName.value().empty() ? origin : options->trackingInstrumentName.value());
		for (size_t i = 0; i < inRange.size(); ++i)
		{
			// The skip counts over the updates left in range, not over all updates.
			if (!spec.selection.takesOffset(i))
				continue;
			const auto found = lookupTransform(dest, origin, inRange[i]);
			if (!found)
			{
				Log::log(Log::Error, "", "Not found");
				continue;
			}
			// The time stored is the found transform's own stamp, in seconds.
			sequence->add(rosTransformToIsom3(found->transform).matrix(),
				static_cast<double>(stampOf(*found).count()) / 1e9, 1.0);
		}
		return sequence;
	}
}
