#pragma once

// The process-wide TF buffer, filled from the ROS graph by a tf2 listener on its own thread.

#include <Eigen/Geometry>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tf2_ros
{
	class Buffer;
}

namespace Tessaryn::ROS
{
	/// One TF buffer (10 s of history) for the whole process, with lookups converted to host
	/// rigid transforms in millimetres.
	///
	/// Time points are used at their full nanosecond resolution: a lookup at a message's own
	/// stamp finds the transform stamped with it. A time point before the epoch is refused.
	class TessarynTfManager
	{
	public:
		using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

		struct TfTransform
		{
			std::string targetFrame; ///< as passed to the lookup
			std::string sourceFrame; ///< as passed to the lookup
			/// Stamp of the transform found; empty for a transform stamped zero (static ones).
			std::optional<TimePoint> timestamp;
			/// Maps source-frame coordinates to the target frame; translation in millimetres.
			Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
		};

		/// The one manager (creation is guarded against concurrent first callers). Creates
		/// the ROS manager if needed.
		static TessarynTfManager* instance();

		TessarynTfManager();
		~TessarynTfManager();
		TessarynTfManager(const TessarynTfManager&) = delete;
		TessarynTfManager& operator=(const TessarynTfManager&) = delete;

		/// Buffer and listener; true at once when the buffer exists, false without ROS.
		bool init();

		/// Null when ROS could not be initialised.
		tf2_ros::Buffer* tfBuffer() const;
		std::vector<std::string> listTfFrames() const;
		/// The transform at `time` (else the latest), waiting up to `timeout` (else not at all);
		/// empty after one log line when tf2 cannot give it.
		std::optional<TfTransform> lookupTransform(const std::string& target, const std::string& source,
			const std::optional<TimePoint>& time = std::nullopt,
			const std::optional<std::chrono::nanoseconds>& timeout = std::nullopt) const;
		/// The latest transform for a caller that needs it now while it may still be on its way (a
		/// camera just started, this process just joined): waits until it can be looked up, for
		/// `wait` counted from the call and again from the moment each TF publisher not seen
		/// before shows on the graph (its transforms come once the listener has matched it), and
		/// at least through the discovery window after the listener was made; never more than
		/// 10 s. Blocks the caller meanwhile: not for the ROS spin thread. Empty after one log
		/// line, as `lookupTransform`, when the transform does not come.
		std::optional<TfTransform> awaitTransform(const std::string& target, const std::string& source,
			std::chrono::nanoseconds wait) const;
		/// Whether the same lookup would succeed now; never waits or logs.
		bool checkTfCanLookupTransform(const std::string& target, const std::string& source,
			const std::optional<TimePoint>& time = std::nullopt) const;

	private:
		struct Impl;
		std::unique_ptr<Impl> m_impl;
	};
}
