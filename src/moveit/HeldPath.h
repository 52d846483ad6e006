#pragma once

#include "moveit/JointStateRecord.h"

#include <moveit_msgs/msg/robot_trajectory.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Tessaryn
{
	class TrackingSequence;
	namespace Robotics
	{
		class RobotModel;
	}
}

namespace Tessaryn::ROS
{
	/// The one path a Move runs: the path shown last, whether it is our own plan or a path MoveIt
	/// displayed (also one another MoveIt client planned). A displayed path that is not the held
	/// one replaces it when a Move could run it; the display of the held path itself changes
	/// nothing. Each path held gets an id of its own, so that whoever shows it can ask to move
	/// exactly what it shows.
	///
	/// A path runs only when every joint it moves is drawn: a joint of the model (the planning
	/// group), or a mimic joint that a model joint leads, at the positions its leader gives it. Any
	/// other joint it lists must stay where the robot is at every waypoint. A held path runs at
	/// most once, only while the robot's state is current and from where the robot is, and one at
	/// a time; a motion given up on holds every further one back until its fate is known. `check`
	/// tells beforehand what `beginMove` will decide. Thread-safe.
	class HeldPath
	{
	public:
		using Path = moveit_msgs::msg::RobotTrajectory;
		using Clock = JointStateRecord::Clock;
		/// How far (radians or metres) a joint may be from a path's first waypoint for it to start.
		static constexpr double kStartTolerance = 0.01;
		/// How far (radians or metres) a joint the panel does not draw may go from where a path starts
		/// and not count as moving (it must also start where the robot is, within `kStartTolerance`),
		/// and how far a mimic joint a path lists may be from where its leader puts it.
		static constexpr double kStillTolerance = 0.001;
		/// How far (radians or metres) a position may lie beyond the joint's limits in the robot
		/// description and still count as within them: planners round.
		static constexpr double kLimitTolerance = 1e-6;
		/// How many executed or dropped paths are remembered, so that a late display of one of
		/// them is not taken for a new path.
		static constexpr size_t kRetiredPaths = 16;

		/// The held path as shown; id 0 and no trajectory while none is held.
		struct Shown
		{
			std::uint64_t id = 0;
			std::shared_ptr<TrackingSequence> trajectory;
		};

		enum class Verdict
		{
			/// The held path may go now.
			Go,
			/// No path is held.
			Nothing,
			/// Not now; the path stays held (it may go once the reason has passed).
			Wait,
			/// The path cannot go from where the robot is: it is dropped.
			Drop
		};

		struct Decision
		{
			Verdict verdict = Verdict::Nothing;
			/// Why it may not go; empty for Go and Nothing.
			std::string why;
		};

		enum class Display
		{
			/// A path run or dropped before: ignored.
			Old,
			/// The held path itself.
			Same,
			/// Held from now on, in place of the former path.
			New,
			/// Not held: a Move could not run it (the former path stays held).
			Refused
		};

		/// `model` tells which joints are drawn (its planning group's); null: none.
		explicit HeldPath(std::shared_ptr<const Robotics::RobotModel> model);

		/// Our own plan, shown as `shown`: held from now on in place of any other. Returns its id.
		std::uint64_t holdPlan(const Path& path, std::shared_ptr<TrackingSequence> shown);
		/// A path MoveIt displayed, shown as `shown`: refused, with `why` set, when a Move could not
		/// run it from where `joints` put the robot at `now` (see `whyNeverRuns`; a joint it moves,
		/// or one of the model, not heard lately).
		Display holdDisplayed(const Path& path, std::shared_ptr<TrackingSequence> shown, const JointStateRecord& joints,
			std::string* why = nullptr, Clock::time_point now = Clock::now());
		/// Why `path` describes no single motion the robot could make, whatever its state: waypoints
		/// for multi-DOF joints, no joints or waypoints, a waypoint of another count of positions than
		/// joints, a joint named twice, a position, velocity or acceleration that is not a number, a
		/// position beyond the joint's limits. Empty when it describes one.
		std::string whyMalformed(const Path& path) const;
		/// Why `path` can never run from where `joints` put the robot: `whyMalformed`, a joint the
		/// robot description lacks or whose position was never heard, a joint that is not drawn and
		/// moves, a mimic joint away from where its leader puts it, a start away from the robot.
		/// Empty when it can run.
		std::string whyNeverRuns(const Path& path, const JointStateRecord& joints) const;
		/// The joints `path` moves: all it names when its waypoints do not fit them, else those that do not stand
		/// still (see `standsStill`).
		std::vector<std::string> movedJoints(const trajectory_msgs::msg::JointTrajectory& path) const;
		/// How far apart two positions of `joint` are: a continuous joint's as angles (at most pi).
		double apart(const std::string& joint, double a, double b) const;
		/// Whether two paths are the same, a value that is not a number equal to itself.
		static bool same(const Path& a, const Path& b);
		/// Whether `path` was run or dropped before (its display is old news).
		bool retired(const Path& path) const;

		Shown shown() const;
		bool holds() const;
		/// Forgets the held path for good.
		void drop();

		/// After a motion given up on: no path goes while `pending` says that motion may still run.
		void holdBackWhile(std::function<bool()> pending);
		/// Lets paths go again whatever became of the motion given up on.
		void releaseHoldBack();

		/// What `beginMove` would decide now.
		Decision check(const JointStateRecord& joints, Clock::time_point now) const;
		/// Takes the held path for handing to MoveIt when it may go, and when `shownId` (0: any)
		/// is the held path's id: it is then retired and `path` set, and no other path goes until
		/// `endMove`. A path that does not start where the robot is, is dropped.
		Decision beginMove(const JointStateRecord& joints, Clock::time_point now, std::uint64_t shownId, Path& path);
		/// The handing over begun by `beginMove` has ended; a path MoveIt took is no longer held
		/// (unless another was shown meanwhile), one it did not take stays held.
		void endMove(bool taken);

	private:
		/// "names a, b, which the robot description does not have"; empty when it has all of them.
		std::string whyNotInDescription(const trajectory_msgs::msg::JointTrajectory& path) const;
		/// Why `path` cannot run now although it could run: the model's joints, or those it moves,
		/// not heard lately. Empty when they were.
		std::string whyNotNow(const trajectory_msgs::msg::JointTrajectory& path, const JointStateRecord& joints,
			Clock::time_point now) const;
		/// Whether joint `i` of a well-formed `path` stays within `kStillTolerance` of its first
		/// position (a continuous joint's as an angle) and of the waypoint before, at every waypoint.
		bool standsStill(const trajectory_msgs::msg::JointTrajectory& path, size_t i) const;
		/// The caller holds m_mutex.
		Decision checkLocked(const JointStateRecord& joints, Clock::time_point now) const;
		void retireLocked(const Path& path);
		bool retiredLocked(const Path& path) const;
		void clearLocked();

		/// A mimic joint that a model joint leads: position = multiplier x leader + offset.
		struct Follows
		{
			std::string leader;
			double multiplier = 1.0;
			double offset = 0.0;
		};

		const std::shared_ptr<const Robotics::RobotModel> m_model;
		/// The joints the panel draws: the model's, and the mimic joints those lead (`m_follows`).
		std::set<std::string> m_drawn;
		std::map<std::string, Follows> m_follows;

		mutable std::mutex m_mutex;
		std::optional<Path> m_path;
		std::shared_ptr<TrackingSequence> m_shown;
		std::uint64_t m_id = 0;
		std::uint64_t m_lastId = 0;
		/// The id of the path being handed to MoveIt, 0 when none is.
		std::uint64_t m_inFlight = 0;
		std::function<bool()> m_heldBackBy;
		std::deque<trajectory_msgs::msg::JointTrajectory> m_retired;
	};
}
