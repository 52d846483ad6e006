// Which path a Move runs and whether it may run now, without ROS: the held path against a record
// of joint states on the fixture arm with its mimic finger, at chosen times.

#include <gtest/gtest.h>

#include "CasterGroups.h"
#include "moveit/HeldPath.h"
#include "moveit/JointStateRecord.h"
#include "third_finger.hpp"

#include <Tessaryn/Robotics/RobotModel.h>

#include <cmath>
#include <limits>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace std::chrono_literals;
using Verdict = HeldPath::Verdict;

namespace
{
	std::shared_ptr<const Robotics::RobotModel> handModel()
	{
		std::string error;
		std::shared_ptr<const Robotics::RobotModel> model = Robotics::RobotModel::loadFromBuffers({},
			test_support::robot_fixture("tessaryn_arm_hand.urdf"), test_support::robot_fixture("tessaryn_arm_hand.srdf"),
			"arm_with_gripper", {}, &error);
		EXPECT_TRUE(model) << error;
		return model;
	}

	const std::vector<std::string> kArm{"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint",
		"wrist_2_joint", "wrist_3_joint"};

	/// A path of the arm from `from` (elbow; the other joints at 0) to `to`.
	HeldPath::Path elbowPath(double from, double to)
	{
		HeldPath::Path path;
		auto& joints = path.joint_trajectory;
		joints.joint_names = kArm;
		joints.points.emplace_back().positions = {0, 0, from, 0, 0, 0};
		auto& last = joints.points.emplace_back();
		last.positions = {0, 0, to, 0, 0, 0};
		last.time_from_start.sec = 1;
		return path;
	}

	struct Fixture
	{
		std::shared_ptr<const Robotics::RobotModel> model = handModel();
		JointStateRecord joints{model};
		HeldPath held{model};
		JointStateRecord::Clock::time_point t0 = JointStateRecord::Clock::now();

		/// The driver reports the arm at 0 and the finger at `t0 + after`.
		void driverReports(std::chrono::milliseconds after = 0ms)
		{
			std::vector<std::string> names = kArm;
			names.push_back("finger_joint");
			joints.hear(names, std::vector<double>(names.size(), 0.0), t0 + after);
		}
		HeldPath::Decision move(std::uint64_t shown, HeldPath::Path& path, std::chrono::milliseconds at = 0ms)
		{
			return held.beginMove(joints, t0 + at, shown, path);
		}
	};
}

// Move runs the path shown last: our plan until MoveIt displays another path (another client's
// plan), which then replaces it; the display of the held path itself changes nothing. The one
// that shows a path moves only what it shows.
TEST(HeldPath, AMoveRunsThePathShownLast)
{
	Fixture f;
	f.driverReports();
	const auto ours = elbowPath(0.0, 0.5), theirs = elbowPath(0.0, -0.5);
	EXPECT_EQ(f.held.check(f.joints, f.t0).verdict, Verdict::Nothing);

	const auto planned = f.held.holdPlan(ours, nullptr);
	EXPECT_EQ(f.held.holdDisplayed(ours, nullptr, f.joints), HeldPath::Display::Same);
	EXPECT_EQ(f.held.shown().id, planned);
	EXPECT_EQ(f.held.holdDisplayed(theirs, nullptr, f.joints), HeldPath::Display::New);
	const auto shown = f.held.shown().id;
	EXPECT_NE(shown, planned);

	HeldPath::Path path;
	auto refused = f.move(planned, path);
	EXPECT_EQ(refused.verdict, Verdict::Wait);
	EXPECT_NE(refused.why.find("no longer the one held"), std::string::npos) << refused.why;
	EXPECT_TRUE(f.held.holds());
	ASSERT_EQ(f.move(shown, path).verdict, Verdict::Go);
	EXPECT_EQ(path.joint_trajectory, theirs.joint_trajectory);
	f.held.endMove(true);
	EXPECT_FALSE(f.held.holds());
	// The display of the path run comes late: old news. Our plan, never run, is a path again.
	EXPECT_EQ(f.held.holdDisplayed(theirs, nullptr, f.joints), HeldPath::Display::Old);
	EXPECT_EQ(f.held.holdDisplayed(ours, nullptr, f.joints), HeldPath::Display::New);
	// Without an id to match, the held path goes.
	ASSERT_EQ(f.move(0, path).verdict, Verdict::Go);
	EXPECT_EQ(path.joint_trajectory, ours.joint_trajectory);
}

// A path shown while another is being handed over stays held once MoveIt took the first.
TEST(HeldPath, APathShownDuringAHandOverStaysHeld)
{
	Fixture f;
	f.driverReports();
	HeldPath::Path path;
	f.held.holdPlan(elbowPath(0.0, 0.5), nullptr);
	ASSERT_EQ(f.move(0, path).verdict, Verdict::Go);
	const auto during = f.move(0, path);
	EXPECT_EQ(during.verdict, Verdict::Wait);
	EXPECT_EQ(during.why, "a motion is being handed to MoveIt");
	EXPECT_EQ(f.held.holdDisplayed(elbowPath(0.0, -0.5), nullptr, f.joints), HeldPath::Display::New);
	f.held.endMove(true);
	ASSERT_TRUE(f.held.holds());
	ASSERT_EQ(f.move(0, path).verdict, Verdict::Go);
	EXPECT_EQ(path.joint_trajectory, elbowPath(0.0, -0.5).joint_trajectory);
}

// A state is current while each joint the model has, and each joint the path moves, was heard
// within the last second (half a second late at most); a mimic joint goes with its leader. The reason names the joints, and
// the names heard instead when the driver renamed its joints.
TEST(HeldPath, MovesOnlyOnACurrentState)
{
	const struct
	{
		const char* what;
		std::vector<std::string> heard; // at 2 s, beside the driver's report at 0 s
		std::vector<std::string> pathJoints;
		Verdict verdict;
		std::string why;
	} cases[] = {
		{"every joint heard", {"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint", "wrist_2_joint",
			"wrist_3_joint", "finger_joint"}, kArm, Verdict::Go, ""},
		{"driver silent", {}, kArm, Verdict::Wait, "no recent state of shoulder_pan_joint, shoulder_lift_joint, elbow_joint"},
		{"elbow dropped", {"shoulder_pan_joint", "shoulder_lift_joint", "wrist_1_joint", "wrist_2_joint", "wrist_3_joint",
			"finger_joint"}, kArm, Verdict::Wait, "(no recent state of elbow_joint)"},
		{"joints renamed", {"x_shoulder_pan_joint", "x_elbow_joint"}, kArm, Verdict::Wait,
			"finger_joint, finger2_joint; the joint states name x_elbow_joint, x_shoulder_pan_joint, which the robot description does not have)"},
		{"a joint outside the model never heard", {"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint",
			"wrist_2_joint", "wrist_3_joint", "finger_joint"}, {"elbow_joint", "caster_joint"}, Verdict::Wait,
			"(no recent state of caster_joint)"},
		{"the follower goes with its leader", {"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint",
			"wrist_2_joint", "wrist_3_joint", "finger_joint"}, {"finger_joint", "finger2_joint"}, Verdict::Go, ""},
	};
	for (const auto& c : cases)
	{
		Fixture f;
		f.driverReports();
		f.joints.hear(c.heard, std::vector<double>(c.heard.size(), 0.0), f.t0 + 2000ms);
		HeldPath::Path path;
		path.joint_trajectory.joint_names = c.pathJoints;
		path.joint_trajectory.points.emplace_back().positions.assign(c.pathJoints.size(), 0.0);
		f.held.holdPlan(path, nullptr);
		const auto decision = f.held.check(f.joints, f.t0 + 2000ms);
		EXPECT_EQ(decision.verdict, c.verdict) << c.what << ": " << decision.why;
		EXPECT_NE(decision.why.find(c.why), std::string::npos) << c.what << ": " << decision.why;
		HeldPath::Path taken;
		EXPECT_EQ(f.move(0, taken, 2000ms).verdict, c.verdict) << c.what;
		EXPECT_TRUE(f.held.holds()) << c.what << ": a path waiting for a current state stays held";
	}
	// Never heard of at all: no robot state, nothing to plan from.
	Fixture f;
	f.joints.hear(kArm, std::vector<double>(6, 0.0), f.t0);
	EXPECT_EQ(f.joints.whyNotCurrent(f.t0), "the robot's current state is not known (nothing heard of finger_joint, finger2_joint)");
	EXPECT_EQ(f.held.check(f.joints, f.t0).why, f.joints.whyNotCurrent(f.t0));
	EXPECT_EQ(f.joints.silentModelJoints(f.t0 + 2000ms), kArm) << "the finger was never heard: unknown, not silent";
}

// A gripper driver that publishes once a second beside a fast arm driver: its joint stays
// current while its messages come up to half a second late, so nothing says it is silent; once
// it has not been heard for longer, it is silent and named.
TEST(JointStateRecord, AJointPublishedOnceASecondStaysCurrent)
{
	Fixture f;
	f.driverReports();
	const struct
	{
		std::chrono::milliseconds at;
		bool current;
	} cases[] = {{1000ms, true}, {1003ms, true}, {1400ms, true}, {1500ms, true}, {1501ms, false}, {3000ms, false}};
	const std::vector<std::string> fingers{"finger_joint", "finger2_joint"};
	for (const auto& c : cases)
	{
		// The arm driver reports all the time; the finger was heard at 0 s only.
		f.joints.hear(kArm, std::vector<double>(kArm.size(), 0.0), f.t0 + c.at);
		const auto now = f.t0 + c.at;
		EXPECT_EQ(f.joints.whyNotCurrent(now).empty(), c.current) << c.at.count() << " ms: " << f.joints.whyNotCurrent(now);
		const std::vector<std::string> silent = c.current ? std::vector<std::string>() : fingers;
		EXPECT_EQ(f.joints.silentModelJoints(now), silent) << c.at.count() << " ms";
	}
}

// A path starts only where the robot is (within 0.01): one that does not is dropped for good.
TEST(HeldPath, APathThatDoesNotStartWhereTheRobotIsIsDropped)
{
	for (const double start : {0.005, -0.005, 0.02})
	{
		Fixture f;
		f.driverReports();
		const bool fits = std::abs(start) <= HeldPath::kStartTolerance;
		f.held.holdPlan(elbowPath(start, 0.5), nullptr);
		const auto decision = f.held.check(f.joints, f.t0);
		EXPECT_EQ(decision.verdict, fits ? Verdict::Go : Verdict::Drop) << start;
		HeldPath::Path path;
		const auto taken = f.move(0, path);
		EXPECT_EQ(taken.verdict, decision.verdict) << start;
		EXPECT_EQ(taken.why, decision.why);
		if (fits)
			continue;
		EXPECT_NE(taken.why.find("elbow_joint is at 0.000000, the motion starts at 0.020000"), std::string::npos) << taken.why;
		EXPECT_FALSE(f.held.holds());
		EXPECT_EQ(f.held.holdDisplayed(elbowPath(start, 0.5), nullptr, f.joints), HeldPath::Display::Old);
	}
}

// After a motion given up on nothing goes while it may still run; a refused one stays held.
TEST(HeldPath, AMotionGivenUpOnHoldsEveryPathBack)
{
	Fixture f;
	f.driverReports();
	HeldPath::Path path;
	f.held.holdPlan(elbowPath(0.0, 0.5), nullptr);
	ASSERT_EQ(f.move(0, path).verdict, Verdict::Go);
	bool pending = true;
	f.held.holdBackWhile([&] { return pending; });
	f.held.endMove(false);
	EXPECT_TRUE(f.held.holds());
	const auto waiting = f.held.check(f.joints, f.t0);
	EXPECT_EQ(waiting.verdict, Verdict::Wait);
	EXPECT_NE(waiting.why.find("restart move_group"), std::string::npos) << waiting.why;
	EXPECT_EQ(f.move(0, path).verdict, Verdict::Wait);
	pending = false;
	EXPECT_EQ(f.move(0, path).verdict, Verdict::Go);
	f.held.endMove(false);
	pending = true;
	f.held.holdBackWhile([&] { return pending; });
	f.held.releaseHoldBack();
	EXPECT_EQ(f.held.check(f.joints, f.t0).verdict, Verdict::Go);
	f.held.drop();
	EXPECT_EQ(f.held.check(f.joints, f.t0).verdict, Verdict::Nothing);
}

namespace
{
	std::shared_ptr<const Robotics::RobotModel> modelOf(const std::string& urdf, const std::string& srdf, const std::string& group)
	{
		std::string error;
		std::shared_ptr<const Robotics::RobotModel> model = Robotics::RobotModel::loadFromBuffers({}, urdf, srdf, group, {}, &error);
		EXPECT_TRUE(model) << error;
		return model;
	}

	HeldPath::Path pathOf(const std::vector<std::string>& names, const std::vector<double>& from, const std::vector<double>& to)
	{
		HeldPath::Path path;
		path.joint_trajectory.joint_names = names;
		path.joint_trajectory.points.emplace_back().positions = from;
		auto& last = path.joint_trajectory.points.emplace_back();
		last.positions = to;
		last.time_from_start.sec = 1;
		return path;
	}
}

// A displayed path takes the held one's place only when a Move could run it: every joint it moves
// is drawn (a joint of the planning group, or a mimic joint one of those leads, where its leader puts
// it), it starts where the robot is and the robot has every joint it names. Otherwise the held path
// stays and the reason is given; a joint listed that stays where the robot is does not count. Held as
// our own plan, the same path is dropped when Move is tried, for the same reason.
TEST(HeldPath, ADisplayedPathReplacesTheHeldOneOnlyWhenAMoveCouldRunIt)
{
	const std::string urdf = test_support::robot_fixture("tessaryn_arm_hand.urdf");
	const std::string srdf = test_support::robot_fixture("tessaryn_arm_hand.srdf");
	// finger3_joint follows finger_joint (offset 5 mm) and is in the group "hand"; its leader is not.
	const auto third = test_support::third_finger_robot("finger_joint", {"wrist_3_joint", "finger3_joint"});
	const auto arm = modelOf(urdf, srdf, "arm");
	const auto armWithGripper = modelOf(urdf, srdf, "arm_with_gripper");
	const auto hand = modelOf(third.urdf, third.srdf, "hand");
	const auto armAndBase = modelOf(urdf, test::casterGroupsSrdf(), "arm_and_base");
	ASSERT_TRUE(arm && armWithGripper && hand && armAndBase);
	const std::vector<std::string> fingers{"finger_joint", "finger2_joint"};
	// The group's own path with a mobile base's move beside it, as a multi-DOF part.
	auto withBase = pathOf({"elbow_joint"}, {0.0}, {0.5});
	withBase.multi_dof_joint_trajectory.joint_names = {"base_joint"};
	withBase.multi_dof_joint_trajectory.points.resize(2);
	withBase.multi_dof_joint_trajectory.points[0].transforms.resize(1);
	withBase.multi_dof_joint_trajectory.points[1].transforms.resize(1);
	withBase.multi_dof_joint_trajectory.points[1].transforms[0].translation.x = 1.0;
	auto unnamedBase = withBase;
	unnamedBase.multi_dof_joint_trajectory.joint_names.clear();
	const double inf = std::numeric_limits<double>::infinity(), nan = std::nan(""), turn = 2.0 * M_PI;
	// An elbow path of eight waypoints with `value` as `what` of the elbow at the fifth.
	auto elbowWith = [](const char* what, double value) {
		auto path = pathOf({"elbow_joint"}, {0.0}, {0.0});
		path.joint_trajectory.points.resize(8, path.joint_trajectory.points.back());
		for (auto& point : path.joint_trajectory.points)
			point.velocities = point.accelerations = {0.0};
		auto& fifth = path.joint_trajectory.points[4];
		(std::string(what) == "position" ? fifth.positions : std::string(what) == "velocity" ? fifth.velocities : fifth.accelerations)[0] = value;
		return path;
	};
	const struct
	{
		const char* what;
		std::shared_ptr<const Robotics::RobotModel> model;
		HeldPath::Path path;
		std::string why; // empty: taken
	} cases[] = {
		{"the group's own path", arm, pathOf({"elbow_joint"}, {0.0}, {0.5}), ""},
		{"another group's gripper", arm, pathOf(fingers, {0.01, -0.01}, {0.03, -0.03}),
			"moves finger_joint and finger2_joint, which are outside the planning group arm"},
		{"a second arm's shoulder", arm, pathOf({"arm2_shoulder_joint"}, {0.0}, {1.0}),
			"moves arm2_shoulder_joint, which is outside the planning group arm"},
		{"a caster in no group", arm, pathOf({"caster_joint"}, {0.0}, {3.0}), "moves caster_joint, which is outside the planning group arm"},
		{"the elbow and a second arm", arm, pathOf({"elbow_joint", "arm2_shoulder_joint"}, {0.0, 0.0}, {0.2, 1.0}),
			"moves arm2_shoulder_joint, which is outside the planning group arm"},
		{"a second arm's shoulder starting away", arm, pathOf({"elbow_joint", "arm2_shoulder_joint"}, {0.0, 0.3}, {0.2, 0.3}),
			"moves arm2_shoulder_joint, which is"},
		{"the elbow with a caster that stands", arm, pathOf({"elbow_joint", "caster_joint"}, {0.0, 0.005}, {0.2, 0.0055}), ""},
		{"the elbow with a caster that creeps", arm, pathOf({"elbow_joint", "caster_joint"}, {0.0, 0.005}, {0.2, 0.007}),
			"moves caster_joint, which is"},
		{"another group's finger by 10 mm", arm, pathOf({"finger_joint"}, {0.01}, {0.02}),
			"moves finger_joint, which is outside the planning group arm"},
		{"a start 0.3 rad away", arm, pathOf({"elbow_joint"}, {0.3}, {0.5}),
			"does not start at the robot's current state (elbow_joint is at 0.000000, the motion starts at 0.300000)"},
		{"a joint the robot lacks", arm, pathOf({"elbow_joint", "wheel_joint"}, {0.0, 0.0}, {0.2, 1.0}),
			"names wheel_joint, which the robot description does not have"},
		{"the gripper in its own group", armWithGripper, pathOf(fingers, {0.01, -0.01}, {0.03, -0.03}), ""},
		{"a follower the leader's way", armWithGripper, pathOf({"finger_joint"}, {0.01}, {0.03}), ""},
		{"a follower against its leader", armWithGripper, pathOf(fingers, {0.01, -0.01}, {0.03, -0.01}),
			"moves finger2_joint to -0.010000, where finger_joint (0.030000) puts it at -0.030000"},
		{"another group moves our follower's leader", hand, pathOf(fingers, {0.01, -0.01}, {0.03, -0.03}),
			"moves finger_joint and finger2_joint, which are outside the planning group hand"},
		{"the elbow and a mobile base", arm, withBase, "moves the multi-DOF joint base_joint, which the panel does not draw"},
		{"our follower's leader alone", hand, pathOf({"finger_joint"}, {0.01}, {0.03}),
			"moves finger_joint, which is outside the planning group hand"},
		{"a mobile base it does not name", arm, unnamedBase, "moves multi-DOF joints, which the panel does not draw"},
		{"no joint names", arm, pathOf({}, {}, {}), "names no joint"},
		// The panel draws a joint's first column, the controller runs its last.
		{"the elbow twice, the second moving", arm, pathOf({"elbow_joint", "elbow_joint"}, {0.0, 0.0}, {0.0, 0.5}),
			"names elbow_joint more than once"},
		{"the elbow twice, the first moving", arm, pathOf({"elbow_joint", "wrist_1_joint", "elbow_joint"}, {0.0, 0.0, 0.0}, {0.5, 0.0, 0.0}),
			"names elbow_joint more than once"},
		{"a standing caster twice", arm, pathOf({"elbow_joint", "caster_joint", "caster_joint"}, {0.0, 0.0, 0.0}, {0.5, 0.0, 0.0}),
			"names caster_joint more than once"},
		{"the elbow ends at +inf", arm, pathOf({"elbow_joint"}, {0.0}, {inf}),
			"gives elbow_joint the position inf at waypoint 2 of 2, which is not a finite number"},
		{"the elbow ends at -inf", arm, pathOf({"elbow_joint"}, {0.0}, {-inf}), "gives elbow_joint the position -inf at waypoint 2 of 2"},
		{"a position not a number", arm, elbowWith("position", nan), "gives elbow_joint the position nan at waypoint 5 of 8"},
		{"a velocity not a number", arm, elbowWith("velocity", nan), "gives elbow_joint the velocity nan at waypoint 5 of 8"},
		{"an infinite acceleration", arm, elbowWith("acceleration", -inf), "gives elbow_joint the acceleration -inf at waypoint 5 of 8"},
		{"the elbow to 9 rad, its limit 2.618", arm, pathOf({"elbow_joint"}, {0.0}, {9.0}),
			"moves elbow_joint to 9.000000 at waypoint 2 of 2, beyond its limits (-2.618000 to 2.618000)"},
		{"the elbow a planner's rounding past its limit", arm, pathOf({"elbow_joint"}, {0.0}, {-2.618 - 1e-9}), ""},
		{"the elbow 0.1 mrad past its limit", arm, pathOf({"elbow_joint"}, {0.0}, {-2.6181}), "moves elbow_joint to -2.618100"},
		{"a finger beyond its limit, in metres", armWithGripper, pathOf({"finger_joint"}, {0.01}, {0.05}),
			"moves finger_joint to 0.050000 at waypoint 2 of 2, beyond its limits (0.000000 to 0.040000)"},
		{"a standing caster beyond a limit it does not have", arm, pathOf({"elbow_joint", "caster_joint"}, {0.0, 5 * turn}, {0.2, 5 * turn}), ""},
		// Continuous joints compare as angles; revolute ones with limits do not.
		{"the caster from a turn on", armAndBase, pathOf({"caster_joint"}, {turn}, {turn + 0.5}), ""},
		{"the caster from a turn back", armAndBase, pathOf({"caster_joint"}, {-turn + 0.005}, {-turn + 0.5}), ""},
		{"the caster from a turn and 0.02 on", armAndBase, pathOf({"caster_joint"}, {turn + 0.02}, {turn + 0.5}),
			"does not start at the robot's current state (caster_joint is at 0.000000, the motion starts at 6.303185)"},
		{"a standing caster a turn back", arm, pathOf({"elbow_joint", "caster_joint"}, {0.0, -turn}, {0.2, -turn + 0.0005}), ""},
		{"a caster turning once round", arm, pathOf({"elbow_joint", "caster_joint"}, {0.0, 0.0}, {0.2, turn}),
			"moves caster_joint, which is outside the planning group arm"},
		{"the wrist a turn away", arm, pathOf({"wrist_3_joint"}, {turn}, {turn - 0.5}),
			"does not start at the robot's current state (wrist_3_joint is at 0.000000, the motion starts at 6.283185)"},
	};
	for (const auto& c : cases)
	{
		JointStateRecord joints{c.model};
		const auto t0 = JointStateRecord::Clock::now();
		std::vector<std::string> names = kArm;
		names.insert(names.end(), {"finger_joint", "caster_joint", "arm2_shoulder_joint"});
		std::vector<double> positions(names.size(), 0.0);
		positions[6] = 0.01;
		joints.hear(names, positions, t0);
		HeldPath held{c.model};
		const auto ours = pathOf({"wrist_3_joint"}, {0.0}, {-0.5});
		const auto planned = held.holdPlan(ours, nullptr);

		std::string why;
		const auto display = held.holdDisplayed(c.path, nullptr, joints, &why);
		HeldPath::Path taken;
		if (c.why.empty())
		{
			EXPECT_EQ(display, HeldPath::Display::New) << c.what << ": " << why;
			ASSERT_EQ(held.beginMove(joints, t0, held.shown().id, taken).verdict, Verdict::Go) << c.what;
			EXPECT_EQ(taken, c.path) << c.what;
			continue;
		}
		EXPECT_EQ(display, HeldPath::Display::Refused) << c.what;
		EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
		EXPECT_EQ(held.shown().id, planned) << c.what << ": the operator's path stays held";
		ASSERT_EQ(held.beginMove(joints, t0, planned, taken).verdict, Verdict::Go) << c.what;
		EXPECT_EQ(taken, ours) << c.what;
		held.endMove(true);

		held.holdPlan(c.path, nullptr);
		const auto decision = held.check(joints, t0);
		EXPECT_EQ(decision.verdict, Verdict::Drop) << c.what << ": " << decision.why;
		EXPECT_NE(decision.why.find(c.why), std::string::npos) << c.what << ": " << decision.why;
		EXPECT_EQ(held.beginMove(joints, t0, 0, taken).verdict, Verdict::Drop) << c.what;
		EXPECT_FALSE(held.holds()) << c.what;
	}
}

// A gripper driver that publishes only when the gripper moves, beside the arm's: a displayed path
// that lists the gripper standing still needs its known position, not a recent one, and runs; a
// display that a Move could not run now (the arm not heard lately) never replaces the held path.
TEST(HeldPath, AJointAPathOnlyHoldsNeedsAKnownPositionNotARecentOne)
{
	const auto arm = modelOf(test_support::robot_fixture("tessaryn_arm_hand.urdf"), test_support::robot_fixture("tessaryn_arm_hand.srdf"), "arm");
	ASSERT_TRUE(arm);
	std::vector<std::string> all = kArm;
	all.insert(all.end(), {"finger_joint", "finger2_joint", "caster_joint", "arm2_shoulder_joint"});
	std::vector<double> standing(all.size(), 0.0), elbowMoved = standing;
	elbowMoved[2] = 0.2;
	const struct
	{
		const char* what;
		std::chrono::milliseconds armLastHeard; // the rest of the robot last heard at 0 s
		std::string why;						// empty: taken and run at 3 s
	} cases[] = {
		{"the gripper standing, heard 3 s ago", 3000ms, ""},
		{"the arm moving, heard 3 s ago", 0ms,
			"cannot run from the robot's state as it is known now: the robot's current joint state is not known (no recent state of "
			"shoulder_pan_joint"},
	};
	for (const auto& c : cases)
	{
		JointStateRecord joints{arm};
		HeldPath held{arm};
		const auto t0 = JointStateRecord::Clock::now(), now = t0 + 3000ms;
		joints.hear(all, standing, t0);
		joints.hear(kArm, std::vector<double>(kArm.size(), 0.0), t0 + c.armLastHeard);
		const auto ours = pathOf({"wrist_3_joint"}, {0.0}, {-0.5});
		const auto planned = held.holdPlan(ours, nullptr);
		const auto path = pathOf(all, standing, elbowMoved);
		std::string why;
		const auto display = held.holdDisplayed(path, nullptr, joints, &why, now);
		HeldPath::Path taken;
		if (c.why.empty())
		{
			EXPECT_EQ(display, HeldPath::Display::New) << c.what << ": " << why;
			const auto decision = held.beginMove(joints, now, held.shown().id, taken);
			EXPECT_EQ(decision.verdict, Verdict::Go) << c.what << ": " << decision.why;
			EXPECT_EQ(taken, path) << c.what;
			continue;
		}
		EXPECT_EQ(display, HeldPath::Display::Refused) << c.what;
		EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
		EXPECT_EQ(held.shown().id, planned) << c.what << ": the operator's path stays held";
	}
}
