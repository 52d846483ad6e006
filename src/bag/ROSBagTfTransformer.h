#pragma once

// Replays a bag's TF tree: knows its edges and when each dynamic edge was updated, and
// answers lookups at past times from a tf2 buffer that holds only the transforms around the
// requested time.

#include "bag/ROSBagImportSpecification.h"

#include <Tessaryn/Core/Progress.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <geometry_msgs/msg/transform_stamped.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tf2_ros
{
	class Buffer;
}

namespace Tessaryn::ROS
{
	class ROSBagReaderImpl;

	class ROSBagTfTransformer
	{
	public:
		ROSBagTfTransformer();
		~ROSBagTfTransformer();
		ROSBagTfTransformer(const ROSBagTfTransformer&) = delete;
		ROSBagTfTransformer& operator=(const ROSBagTfTransformer&) = delete;

		/// Reads "/tf_static" and "/tf" of the bag once. Dynamic transforms are kept ordered
		/// by stamp (a recorder may write them out of order).
		void populateBufferFromBag(ROSBagReaderImpl& reader, Progress::Task* task);
		/// Loads transforms directly (static ones into the buffer); for callers that hold
		/// TF data from elsewhere. Replaces what was loaded before.
		void setTransforms(std::vector<geometry_msgs::msg::TransformStamped> staticTransforms,
			std::vector<geometry_msgs::msg::TransformStamped> dynamicTransforms);

		void computeTransformFrameVector();
		std::unordered_set<std::string> frames();

		/// Path from `stop` (or the top of the tree) down to `frame`. A recording whose edges
		/// form a cycle ends the walk at the first repeated frame.
		std::vector<std::string> frameAncestor(const std::string& frame, const std::string& stop) const;
		std::vector<std::string> chain(const std::string& a, const std::string& b) const;
		/// The hops between a and b in path order; a dynamic hop is given as its edge was
		/// recorded (parent first), whichever way the path runs through it.
		std::vector<FrameTransform> transformFrameChain(const std::string& a, const std::string& b, bool skipStatic) const;

		/// Update times (cut to whole milliseconds) of the dynamic edge between a and b, in
		/// either direction.
		std::vector<std::chrono::nanoseconds> directTransformUpdateTimes(std::string a, std::string b) const;
		/// Earliest time at or after `time` at which every dynamic hop between the frames has
		/// been updated; absent when there is none (also for equal frames without dynamic data).
		std::optional<std::chrono::nanoseconds> waitForTransform(
			const std::string& target, const std::string& source, std::optional<std::chrono::nanoseconds> time) const;
		/// Sample times of a TF tracking import: updates of the trigger edge (empty ids: the
		/// lookup edge) once the lookup transform is available, full resolution.
		std::vector<std::chrono::nanoseconds> transformUpdateTimes(const std::string& lookupDest, const std::string& lookupOrigin,
			std::string triggerDest, std::string triggerOrigin) const;
		/// The transform from `source` into `target` at `time` (none: the first time it is
		/// available); absent when tf2 cannot give it there. Every dynamic edge between the
		/// frames is interpolated between its updates on either side of the time, however far
		/// apart they are. Lookups of one frame pair at rising times load each update once.
		std::optional<geometry_msgs::msg::TransformStamped> lookupTransform(
			const std::string& target, const std::string& source, std::optional<std::chrono::nanoseconds> time);
		/// Lookups at each update time of the trigger edge within [from, to], from what the
		/// buffer holds now; times tf2 cannot answer are left out.
		std::vector<geometry_msgs::msg::TransformStamped> lookupAtTransformAtUpdate(const std::string& lookupDest,
			const std::string& lookupOrigin, const std::string& triggerDest, const std::string& triggerOrigin,
			std::optional<std::chrono::nanoseconds> from, std::optional<std::chrono::nanoseconds> to);
		/// The tracking a specification with TF tracking options asks for; null without such
		/// options or without sample times. Samples tf2 cannot answer are skipped ("Not found").
		/// The sequence is named after the options' instrument, or the looked-up frame without one.
		std::unique_ptr<TrackingSequence> readToTrackingSequence(const ROSBagImportSpecification& spec, Progress::Task* task);

		const std::vector<geometry_msgs::msg::TransformStamped>& staticTransforms() const { return m_staticTransforms; }
		const std::vector<geometry_msgs::msg::TransformStamped>& dynamicTransforms() const { return m_dynamicTransforms; }

	private:
		/// The dynamic edges of the last lookup, each with the position (in its list of
		/// transforms) of the next update not loaded yet.
		struct LookupWindow
		{
			bool active = false;
			std::string target, source;
			std::vector<std::pair<const std::vector<size_t>*, size_t>> edges;
			/// Sample time at which the buffer was last emptied, and of the last lookup.
			std::chrono::nanoseconds opened{0}, last{0};
		};

		/// Makes sure the buffer holds, for every dynamic hop between the frames, the last
		/// update at or before t and the first at or after it, so tf2 can interpolate. Moves
		/// on from the previous call when it looked up the same frames at an earlier time.
		void moveWindowTo(const std::string& target, const std::string& source, std::chrono::nanoseconds t);
		void setDynamic(const geometry_msgs::msg::TransformStamped& transform);

		std::unique_ptr<tf2_ros::Buffer> m_buffer;
		std::vector<geometry_msgs::msg::TransformStamped> m_staticTransforms;
		std::vector<geometry_msgs::msg::TransformStamped> m_dynamicTransforms;
		std::unordered_map<FrameTransform, std::vector<std::chrono::nanoseconds>, FrameTransform::Hash> m_updateTimes;
		std::unordered_set<FrameTransform, FrameTransform::Hash> m_transformFrames;
		/// Per dynamic edge, the positions of its transforms in m_dynamicTransforms.
		std::unordered_map<FrameTransform, std::vector<size_t>, FrameTransform::Hash> m_edgeTransforms;
		LookupWindow m_window;
	};
}
