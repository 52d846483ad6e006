// The MoveIt control stream against the simulated move_group in another process: reading the
// robot from the move group of a namespace, joint states as robot states, planning, moving,
// stopping, the paths MoveIt displays, and the failure paths (absent or silent move group,
// broken descriptions, unknown or ambiguous planning groups).

#include <gtest/gtest.h>

#include "MoveItTestSupport.h"

#include "communication/SimpleROSListener.h"
#include "communication/SimpleROSPublisher.h"
#include "communication/SimpleROSServiceCaller.h"
#include "moveit/MoveItControlStream.h"
#include "runtime/ROSManager.h"

#include <moveit_msgs/msg/display_trajectory.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <sensor_msgs/msg/joint_state.hpp>

#include <Tessaryn/Robotics/RobotStateStream.h>
#include <Tessaryn/Signals/SignalReceiver.h>

#include <atomic>
#include <future>
#include <cmath>
#include <mutex>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace Tessaryn::ROS::test;
using namespace std::chrono_literals;
using PlanStatus = MoveItControlStream::PlanStatus;

namespace
{
	/// The latest robot state a stream emitted.
	class LatestState : public SignalReceiver
	{
	public:
		explicit LatestState(Stream& stream)
		{
			stream.dataSignal.connect(this, [this](std::shared_ptr<const StreamData> data) {
				if (auto s = std::dynamic_pointer_cast<const Robotics::RobotStateStreamData>(data))
				{
					std::lock_guard<std::mutex> lock(m_mutex);
					m_state = s->state();
					++m_count;
				}
			});
		}
		~LatestState() override { disconnectAll(); }
		std::shared_ptr<const Robotics::RobotState> state() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_state;
		}
		int count() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_count;
		}
		bool near(const Eigen::VectorXd& goal, double tolerance = 1e-3) const
		{
			auto s = state();
			return s && s->jointPositions().size() == goal.size() && (s->jointPositions() - goal).cwiseAbs().maxCoeff() < tolerance;
		}

	private:
		mutable std::mutex m_mutex;
		std::shared_ptr<const Robotics::RobotState> m_state;
		int m_count = 0;
	};

	std::unique_ptr<MoveItControlStream> connect(const std::string& ns, const std::string& group)
	{
		// A move group that has just started may take longer to be discovered than one read waits.
		waitUntil([&] {
			return MoveItControlStream::readRobotDescription(ns, "robot_description_semantic").has_value() ||
				MoveItControlStream::readRobotDescription(ns, "robot_description").has_value();
		}, 60s);
		return MoveItControlStream::loadFromParameterServer(ns, "robot_description", "robot_description_semantic", group, "arm");
	}

	std::string allLines(const Log::CapturingSink& log)
	{
		std::string out;
		for (const auto& r : log.records())
			out += r.text + "\n";
		return out;
	}

	/// Starts the stream and waits until it knows the robot's state: MoveIt plans from it.
	bool start(MoveItControlStream& stream)
	{
		if (!stream.openAsync().get() || !stream.startAsync().get())
			return false;
		return waitUntil([&] { return stream.lastState() != nullptr; }, 20s);
	}
}

/// Tests on the fixture arm that share one simulated move_group per test process (starting one
/// and finding it is much of a test's time): each test finds the robot where it started, and sees
/// only what move_group prints during the test.
class MoveItControlStreamOnOneMoveGroup : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { s_peer = std::make_unique<MoveGroupPeer>(std::vector<std::string>{"--lifetime", "0"}); }
	static void TearDownTestSuite() { s_peer.reset(); }
	void SetUp() override
	{
		ASSERT_TRUE(s_peer->command("reset")) << s_peer->output();
		s_peer->forgetOutput();
	}
	static MoveGroupPeer& sharedPeer() { return *s_peer; }

private:
	static std::unique_ptr<MoveGroupPeer> s_peer;
};

std::unique_ptr<MoveGroupPeer> MoveItControlStreamOnOneMoveGroup::s_peer;

TEST(MoveItControlStreamNames, TopicsAndParameterPathsOfANamespace)
{
	struct Case
	{
		std::string ns, joints, path, parameter;
	} cases[] = {
		{"/", "/joint_states", "/move_group/display_planned_path", "/move_group/robot_description"},
		{"", "/joint_states", "/move_group/display_planned_path", "/move_group/robot_description"},
		{"/arm1", "/arm1/joint_states", "/arm1/move_group/display_planned_path", "/arm1/move_group/robot_description"},
		{"/arm1/", "/arm1/joint_states", "/arm1/move_group/display_planned_path", "/arm1/move_group/robot_description"},
		{"arm1", "/arm1/joint_states", "/arm1/move_group/display_planned_path", "/arm1/move_group/robot_description"},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(MoveItControlStream::jointStatesTopic(c.ns), c.joints) << c.ns;
		EXPECT_EQ(MoveItControlStream::displayedPathTopic(c.ns), c.path) << c.ns;
		EXPECT_EQ(MoveItControlStream::moveGroupParameterPath(c.ns, "/robot_description/"), c.parameter) << c.ns;
	}
}

TEST_F(MoveItControlStreamOnOneMoveGroup, PlansMovesAndStopsTheArmOfTheRootNamespace)
{
	auto& peer = sharedPeer();
	Log::CapturingSink log;
	auto stream = connect("/", "arm");
	ASSERT_TRUE(stream->robotModelRef());
	EXPECT_EQ(stream->robotModelRef()->jointCount(), 6);
	EXPECT_NE(stream->uuid(), connect("/", "arm")->uuid());

	// Before the start nothing can plan.
	EXPECT_EQ(stream->requestPlan(Eigen::VectorXd::Zero(6)).status, PlanStatus::MoveGroupNotInitialized);
	EXPECT_EQ(log.count("Move group not initialized", Log::Warning), 1u);
	EXPECT_FALSE(stream->requestMove());

	LatestState latest(*stream);
	std::atomic<int> goals{0}, paths{0};
	Eigen::VectorXd shownGoal;
	std::mutex shownMutex;
	stream->newJointGoal.connect([&](Eigen::VectorXd q) {
		std::lock_guard<std::mutex> lock(shownMutex);
		shownGoal = q;
		++goals;
	});
	stream->newPlannedTrajectory.connect([&](std::shared_ptr<TrackingSequence>) { ++paths; });

	ASSERT_TRUE(start(*stream));
	EXPECT_EQ(stream->planningGroup(), "arm");
	// The move group's kinematics settings were copied onto the stream's own node.
	EXPECT_EQ(TessarynROSManager::instance()
				  ->readParameter("/TessarynMoveGroupInterfaceNode/robot_description_kinematics.arm.kinematics_solver")
				  .value_or("(none)"),
		"kdl_kinematics_plugin/KDLKinematicsPlugin");
	ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));
	EXPECT_EQ(latest.state()->jointPositions().size(), 6);
	EXPECT_FALSE(stream->canMove());

	Eigen::VectorXd goal(6);
	goal << 0.3, -0.4, 0.5, 0.1, -0.2, 0.25;
	auto plan = stream->requestPlan(goal);
	ASSERT_EQ(plan.status, PlanStatus::Success);
	ASSERT_TRUE(plan.trajectory);
	ASSERT_GT(plan.trajectory->size(), 1);
	EXPECT_TRUE(stream->canMove());
	// The displayed path of the plan reaches the stream too.
	ASSERT_TRUE(waitUntil([&] { return goals > 0 && paths > 0; }));
	{
		std::lock_guard<std::mutex> lock(shownMutex);
		EXPECT_LT((shownGoal - goal).cwiseAbs().maxCoeff(), 1e-6);
	}

	ASSERT_TRUE(stream->requestMove());
	EXPECT_FALSE(stream->canMove());
	EXPECT_FALSE(stream->requestMove()) << "nothing held after a move";
	EXPECT_TRUE(waitUntil([&] { return latest.near(goal); }, 30s));

	// Stop: the plan and displayed path are forgotten.
	ASSERT_EQ(stream->requestPlan(Eigen::VectorXd::Zero(6)).status, PlanStatus::Success);
	EXPECT_TRUE(stream->requestStop());
	EXPECT_FALSE(stream->canMove());
	EXPECT_TRUE(peer.waitForOutput("event stop"));
	EXPECT_TRUE(stream->stopAsync().get());
}

TEST(MoveItControlStream, WorksWithTheMoveGroupOfANamespace)
{
	MoveGroupPeer peer({"--namespace", "/arm1"});
	Log::CapturingSink log;
	// Nothing runs in the root namespace (nothing to wait for there, unlike connect()).
	auto root = MoveItControlStream::loadFromParameterServer("/", "robot_description", "robot_description_semantic", "arm", "arm");
	EXPECT_FALSE(root->robotModelRef());
	EXPECT_EQ(log.count("cannot find the parameters on the ROS network", Log::Error), 1u);
	EXPECT_FALSE(root->openAsync().get());

	auto stream = connect("/arm1/", "arm");
	ASSERT_TRUE(stream->robotModelRef());
	LatestState latest(*stream);
	ASSERT_TRUE(start(*stream));
	ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));
	Eigen::VectorXd goal = Eigen::VectorXd::Constant(6, 0.2);
	ASSERT_EQ(stream->requestPlan(goal).status, PlanStatus::Success);
	EXPECT_TRUE(peer.waitForOutput("move_action arm 1"));
	ASSERT_TRUE(stream->requestMove());
	EXPECT_TRUE(waitUntil([&] { return latest.near(goal); }, 30s));
}

TEST_F(MoveItControlStreamOnOneMoveGroup, PrismaticJointsAreMillimetresOnTheHostSide)
{
	auto stream = connect("/", "gripper");
	ASSERT_TRUE(stream->robotModelRef());
	LatestState latest(*stream);
	ASSERT_TRUE(start(*stream));
	ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));
	Eigen::VectorXd goal(1);
	goal << 20.0; // 20 mm = 0.02 m, inside the finger's 0..0.04 m
	auto plan = stream->requestPlan(goal);
	ASSERT_EQ(plan.status, PlanStatus::Success);
	auto* trajectory = dynamic_cast<Robotics::RobotTrajectory*>(plan.trajectory.get());
	ASSERT_NE(trajectory, nullptr);
	EXPECT_NEAR(trajectory->jointPositions().back()[0], 20.0, 1e-6);
	ASSERT_TRUE(stream->requestMove());
	// Well above the 0.02 a metre reading would give.
	EXPECT_TRUE(waitUntil([&] { return latest.state()->jointPositions()[0] > 5.0; }, 30s)) << latest.state()->jointPositions();
	// A target outside the joint's range (60 mm) is refused by MoveIt.
	Eigen::VectorXd tooFar(1);
	tooFar << 60.0;
	EXPECT_EQ(stream->requestPlan(tooFar).status, PlanStatus::TargetRejected);
}

TEST(MoveItControlStream, ChoosesThePlanningGroup)
{
	Log::CapturingSink log;
	{
		MoveGroupPeer peer;
		// Three groups: an empty group is refused with the choices.
		auto ambiguous = connect("/", "");
		EXPECT_FALSE(ambiguous->robotModelRef());
		EXPECT_EQ(log.count("choose one of: arm, gripper, arm_with_gripper", Log::Error), 1u) << allLines(log);
		EXPECT_FALSE(ambiguous->openAsync().get());
		auto unknown = connect("/", "legs");
		EXPECT_FALSE(unknown->robotModelRef());
		EXPECT_EQ(log.count("Cannot use the planning group legs: it is not in the semantic description, whose groups are: arm, "
			"gripper, arm_with_gripper", Log::Error), 1u) << allLines(log);
		EXPECT_EQ(log.count("cannot find the parameters", Log::Error), 0u) << allLines(log);
	}
	// One group: an empty group takes it.
	const std::string srdf = writeTemporary("one-group.srdf",
		"<robot name='tessaryn_arm'><group name='arm'><chain base_link='base_link' tip_link='tool0'/></group></robot>");
	MoveGroupPeer peer({"--srdf", srdf});
	auto stream = connect("/", "");
	ASSERT_TRUE(stream->robotModelRef());
	EXPECT_EQ(stream->planningGroup(), "arm");
	ASSERT_TRUE(start(*stream));
	EXPECT_EQ(stream->requestPlan(Eigen::VectorXd::Constant(6, 0.1)).status, PlanStatus::Success);
}

TEST(MoveItControlStream, BrokenOrMissingDescriptions)
{
	{
		MoveGroupPeer peer({"--description", "invalid"});
		EXPECT_THROW(
			{
				try
				{
					connect("/", "arm");
				}
				catch (const std::runtime_error& e)
				{
					EXPECT_STREQ(e.what(), "Could not parse URDF");
					throw;
				}
			},
			std::runtime_error);
	}
	{
		MoveGroupPeer peer({"--semantic", "invalid"});
		EXPECT_THROW(connect("/", "arm"), std::runtime_error);
	}
	{
		MoveGroupPeer peer({"--description", "missing"});
		Log::CapturingSink log;
		auto stream = connect("/", "arm");
		EXPECT_FALSE(stream->robotModelRef());
		EXPECT_EQ(stream->name(), "arm");
		EXPECT_FALSE(stream->openAsync().get());
		EXPECT_EQ(log.count("Could not load model from parameter server", Log::Error), 1u);
	}
}

TEST(MoveItControlStream, AnAbsentOrSilentMoveGroupIsReportedWithinBounds)
{
	{
		MoveGroupPeer peer({"--move", "absent"});
		Log::CapturingSink log;
		auto stream = connect("/", "arm");
		ASSERT_TRUE(stream->robotModelRef());
		const auto begin = std::chrono::steady_clock::now();
		EXPECT_FALSE(start(*stream));
		EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
		EXPECT_EQ(log.count("MoveGroupInterface could not be created: ", Log::Error), 1u);
		EXPECT_EQ(stream->requestPlan(Eigen::VectorXd::Zero(6)).status, PlanStatus::MoveGroupNotInitialized);
	}
	{
		MoveGroupPeer peer({"--move", "silent"});
		auto stream = connect("/", "arm");
		ASSERT_TRUE(start(*stream));
		const auto begin = std::chrono::steady_clock::now();
		auto plan = stream->requestPlan(Eigen::VectorXd::Constant(6, 0.1));
		EXPECT_EQ(plan.status, PlanStatus::PlanningFailed);
		EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
	}
}

TEST(MoveItControlStream, AFailingOrRefusingMoveGroupIsReported)
{
	{
		MoveGroupPeer peer({"--move", "fail"});
		Log::CapturingSink log;
		auto stream = connect("/", "arm");
		ASSERT_TRUE(start(*stream));
		auto plan = stream->requestPlan(Eigen::VectorXd::Constant(6, 0.1));
		EXPECT_EQ(plan.status, PlanStatus::PlanningFailed);
		ASSERT_TRUE(plan.errorCode);
		EXPECT_EQ(plan.errorCode->val, moveit_msgs::msg::MoveItErrorCodes::PLANNING_FAILED);
		EXPECT_FALSE(plan.trajectory);
		EXPECT_FALSE(stream->canMove());
		EXPECT_EQ(log.count("Planning failed with code ", Log::Error), 1u);
	}
	{
		MoveGroupPeer peer({"--execute", "reject"});
		auto stream = connect("/", "arm");
		ASSERT_TRUE(start(*stream));
		ASSERT_EQ(stream->requestPlan(Eigen::VectorXd::Constant(6, 0.1)).status, PlanStatus::Success);
		EXPECT_FALSE(stream->requestMove());
		EXPECT_TRUE(stream->canMove()) << "a refused motion keeps the plan";
	}
}

TEST(MoveItControlStream, JointStatesAndDisplayedPathsAreMatchedToTheModelByName)
{
	MoveGroupPeer peer({"--namespace", "/arm3"});
	auto stream = connect("/arm3", "arm_with_gripper");
	ASSERT_TRUE(stream->robotModelRef());
	std::mutex mutex;
	std::vector<std::shared_ptr<const Robotics::RobotState>> states;
	SignalReceiver receiver;
	stream->dataSignal.connect(&receiver, [&](std::shared_ptr<const StreamData> data) {
		if (auto s = std::dynamic_pointer_cast<const Robotics::RobotStateStreamData>(data))
		{
			std::lock_guard<std::mutex> lock(mutex);
			states.push_back(s->state());
		}
	});
	std::atomic<int> paths{0};
	stream->newPlannedTrajectory.connect(&receiver, [&](std::shared_ptr<TrackingSequence>) { ++paths; });
	ASSERT_TRUE(start(*stream));

	// Our own joint state beside the robot's: another order, a joint missing, an extra one,
	// told apart by its stamp.
	Log::CapturingSink log;
	SimpleROSPublisher<sensor_msgs::msg::JointState> joints("/arm3/joint_states", "sensor_msgs/JointState", 10);
	ASSERT_TRUE(joints.start());
	sensor_msgs::msg::JointState message;
	message.header.stamp.sec = 12345;
	message.header.stamp.nanosec = 678000000;
	message.name = {"finger_joint", "wrist_3_joint", "extra_joint", "shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint",
		"wrist_1_joint"};
	message.position = {0.01, 0.6, 9.0, 0.1, 0.2, 0.3, 0.4};
	std::shared_ptr<const Robotics::RobotState> ours;
	ASSERT_TRUE(waitUntil([&] {
		joints.publish(message);
		std::lock_guard<std::mutex> lock(mutex);
		for (const auto& s : states)
			if (s->timestampDevice() == 12345678u)
				ours = s;
		return ours != nullptr;
	}));
	Eigen::VectorXd expected(7);
	// wrist_2 missing: its last known position, the robot's 0; finger 0.01 m = 10 mm
	expected << 0.1, 0.2, 0.3, 0.4, 0.0, 0.6, 10.0;
	EXPECT_LT((ours->jointPositions() - expected).cwiseAbs().maxCoeff(), 1e-9) << ours->jointPositions().transpose();
	// Our state is no robot's: once our publisher is gone, the robot's own (all at 0) is the
	// current state again, and the plans below start from it.
	joints.stop();
	ASSERT_TRUE(waitUntil([&] { return stream->currentJointPositions().isZero(); })) << stream->currentJointPositions().transpose();

	// A displayed path with no points shows nothing and is nothing to move (delivered many times
	// over to a listener of our own, so also to the stream's).
	EXPECT_FALSE(stream->canMove());
	SimpleROSPublisher<moveit_msgs::msg::DisplayTrajectory> display(
		"/arm3/move_group/display_planned_path", "moveit_msgs/DisplayTrajectory", 10);
	ASSERT_TRUE(display.start());
	moveit_msgs::msg::DisplayTrajectory shown;
	shown.trajectory.emplace_back();
	shown.trajectory.back().joint_trajectory.joint_names = {"elbow_joint"};
	std::atomic<int> delivered{0};
	SimpleROSListener<moveit_msgs::msg::DisplayTrajectory> watcher("/arm3/move_group/display_planned_path",
		"moveit_msgs/DisplayTrajectory", [&](const moveit_msgs::msg::DisplayTrajectory&) { ++delivered; }, 10);
	ASSERT_TRUE(watcher.start());
	ASSERT_TRUE(waitUntil([&] {
		display.publish(shown);
		std::this_thread::sleep_for(5ms);
		return delivered > 20;
	}));
	EXPECT_FALSE(stream->canMove());
	EXPECT_EQ(stream->heldPath().id, 0u);
	EXPECT_EQ(paths, 0);
	// One with points: joints it does not name keep the robot's current positions, which are
	// made far from 0 first, so that a path filled with zeros cannot pass.
	Eigen::VectorXd pose(7);
	pose << 0.4, -0.3, 0.5, -0.4, 0.3, -0.5, 5.0;
	ASSERT_EQ(stream->requestPlan(pose).status, PlanStatus::Success);
	ASSERT_TRUE(stream->requestMove());
	ASSERT_TRUE(waitUntil([&] { return (stream->currentJointPositions() - pose).cwiseAbs().maxCoeff() < 1e-9; }, 30s))
		<< stream->currentJointPositions().transpose();
	// It starts where the robot is: a path that cannot is not taken.
	shown.trajectory.back().joint_trajectory.points.emplace_back().positions = {pose[2]};
	auto& point = shown.trajectory.back().joint_trajectory.points.emplace_back();
	point.positions = {0.7};
	point.time_from_start.sec = 2;
	Eigen::VectorXd goal;
	stream->newJointGoal.connect(&receiver, [&](Eigen::VectorXd q) {
		std::lock_guard<std::mutex> lock(mutex);
		goal = q;
	});
	ASSERT_TRUE(waitUntil([&] {
		display.publish(shown);
		std::lock_guard<std::mutex> lock(mutex);
		return goal.size() == 7 && goal[2] == 0.7;
	}));
	// The slots take the mutex on the spin thread and a disconnect waits for a running slot:
	// the mutex is let go before the receiver disconnects.
	Eigen::VectorXd goalSeen;
	{
		std::lock_guard<std::mutex> lock(mutex);
		goalSeen = goal;
	}
	Eigen::VectorXd expectedGoal = pose;
	expectedGoal[2] = 0.7;
	EXPECT_LT((goalSeen - expectedGoal).cwiseAbs().maxCoeff(), 1e-9) << goalSeen.transpose();
	receiver.disconnectAll();
}

// Fixed joints have no variable: each target value must still reach the joint of its name,
// whether the group's fixed joint comes first (world_joint), in the middle (tool0_joint
// before the finger) or last (tool0_joint of the arm).
TEST(MoveItControlStream, PlanTargetsReachTheirJointsInGroupsWithFixedJoints)
{
	std::string srdf = test_support::robot_fixture("tessaryn_arm.srdf");
	srdf.insert(srdf.find("</robot>"), "<group name='world_arm'><chain base_link='world' tip_link='tool0'/></group>");
	MoveGroupPeer peer({"--srdf", writeTemporary("world-arm.srdf", srdf)});
	Eigen::VectorXd arm(6), armWithGripper(7);
	arm << 0.3, -0.4, 0.5, 0.1, -0.2, 0.25;
	armWithGripper << 0.3, -0.4, 0.5, 0.1, -0.2, 0.25, 20.0; // finger in mm
	const struct
	{
		std::string group;
		Eigen::VectorXd goal;
	} cases[] = {{"world_arm", arm}, {"arm_with_gripper", armWithGripper}, {"arm", arm}};
	for (const auto& c : cases)
	{
		auto stream = connect("/", c.group);
		ASSERT_TRUE(stream->robotModelRef()) << c.group;
		ASSERT_EQ(stream->robotModelRef()->jointCount(), c.goal.size()) << c.group;
		ASSERT_TRUE(start(*stream)) << c.group;
		auto plan = stream->requestPlan(c.goal);
		ASSERT_EQ(plan.status, PlanStatus::Success) << c.group;
		auto* trajectory = dynamic_cast<Robotics::RobotTrajectory*>(plan.trajectory.get());
		ASSERT_NE(trajectory, nullptr);
		const Eigen::VectorXd planned = trajectory->jointPositions().back();
		EXPECT_LT((planned - c.goal).cwiseAbs().maxCoeff(), 1e-6) << c.group << ": " << planned.transpose();
	}
}

// A target that leaves joints out is refused, never completed with values nobody gave.
TEST_F(MoveItControlStreamOnOneMoveGroup, AShortJointTargetIsRefused)
{
	auto& peer = sharedPeer();
	Log::CapturingSink log;
	auto stream = connect("/", "arm");
	ASSERT_TRUE(start(*stream));
	ASSERT_EQ(stream->requestPlan(Eigen::VectorXd::Constant(6, 0.1)).status, PlanStatus::Success);
	ASSERT_TRUE(peer.waitForOutput("move_action arm 1"));
	for (const Eigen::VectorXd& target : {Eigen::VectorXd(Eigen::Vector2d(0.1, 0.2)), Eigen::VectorXd()})
	{
		auto plan = stream->requestPlan(target);
		EXPECT_EQ(plan.status, PlanStatus::TargetRejected) << target.size();
		EXPECT_FALSE(plan.trajectory);
	}
	EXPECT_EQ(log.count("Could not set joint position target", Log::Error), 2u) << allLines(log);
	// A full plan after the refusals is the only further request move_group sees.
	ASSERT_EQ(stream->requestPlan(Eigen::VectorXd::Constant(6, 0.2)).status, PlanStatus::Success);
	auto requests = [&] {
		const std::string out = peer.output();
		size_t n = 0;
		for (auto at = out.find("move_action"); at != std::string::npos; at = out.find("move_action", at + 1))
			++n;
		return n;
	};
	ASSERT_TRUE(waitUntil([&] { return requests() >= 2; }));
	EXPECT_EQ(requests(), 2u) << peer.output();
}

// A path runs at most once and only from where it starts: the display of an executed plan
// that comes after the move does not offer it again, and a displayed path that starts away
// from the robot is not taken.
TEST_F(MoveItControlStreamOnOneMoveGroup, APathRunsOnceAndOnlyFromItsStart)
{
	Log::CapturingSink log;
	std::mutex mutex;
	std::optional<moveit_msgs::msg::DisplayTrajectory> shownByMoveIt;
	SimpleROSListener<moveit_msgs::msg::DisplayTrajectory> watcher("/move_group/display_planned_path",
		"moveit_msgs/DisplayTrajectory", [&](const moveit_msgs::msg::DisplayTrajectory& m) {
			std::lock_guard<std::mutex> lock(mutex);
			shownByMoveIt = m;
		}, 10);
	ASSERT_TRUE(watcher.start());
	auto stream = connect("/", "arm");
	LatestState latest(*stream);
	std::vector<Eigen::VectorXd> goals;
	SignalReceiver receiver;
	stream->newJointGoal.connect(&receiver, [&](Eigen::VectorXd q) {
		std::lock_guard<std::mutex> lock(mutex);
		goals.push_back(q);
	});
	ASSERT_TRUE(start(*stream));
	ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));

	Eigen::VectorXd goal(6);
	goal << 0.3, -0.4, 0.5, 0.1, -0.2, 0.25;
	ASSERT_EQ(stream->requestPlan(goal).status, PlanStatus::Success);
	ASSERT_TRUE(waitUntil([&] {
		std::lock_guard<std::mutex> lock(mutex);
		return shownByMoveIt.has_value();
	}));
	ASSERT_TRUE(stream->requestMove());
	ASSERT_TRUE(waitUntil([&] { return latest.near(goal); }, 30s));
	// Said by move_group once the motion has ended, which may come after the arm's last state.
	ASSERT_TRUE(sharedPeer().waitForOutput("execute ", 30s)) << sharedPeer().output();
	{
		std::lock_guard<std::mutex> lock(mutex);
		goals.clear();
	}

	// MoveIt's display of the executed plan comes late, followed by a path of our own that
	// starts away from the robot.
	moveit_msgs::msg::DisplayTrajectory away;
	auto& path = away.trajectory.emplace_back().joint_trajectory;
	path.joint_names = armJoints();
	auto& point = path.points.emplace_back();
	for (Eigen::Index i = 0; i < goal.size(); ++i)
		point.positions.push_back(goal[i] + 0.5);
	point.time_from_start.sec = 1;
	SimpleROSPublisher<moveit_msgs::msg::DisplayTrajectory> display(
		"/move_group/display_planned_path", "moveit_msgs/DisplayTrajectory", 10);
	ASSERT_TRUE(display.start());
	const std::string notTaken = "Not taking the path MoveIt displayed (1 waypoint of shoulder_pan_joint, shoulder_lift_joint, elbow_joint, "
								 "wrist_1_joint, wrist_2_joint, wrist_3_joint): it does not start at the robot's current state "
								 "(shoulder_pan_joint is at 0.300000, the motion starts at 0.800000); no path is held";
	ASSERT_TRUE(waitUntil([&] {
		std::lock_guard<std::mutex> lock(mutex);
		display.publish(*shownByMoveIt);
		display.publish(away);
		return log.count(notTaken) > 0;
	})) << allLines(log);
	// Neither is offered: the executed plan is old news, the other could never run from here
	// (said once, however often it is displayed).
	{
		std::lock_guard<std::mutex> lock(mutex);
		EXPECT_TRUE(goals.empty()) << goals.size() << " paths offered";
	}
	EXPECT_EQ(log.count(notTaken, Log::Warning), 1u) << allLines(log);
	EXPECT_FALSE(stream->canMove());
	EXPECT_EQ(stream->whyMoveUnavailable(), "") << "nothing is held";
	EXPECT_FALSE(stream->requestMove());
	EXPECT_EQ(stream->heldPath().id, 0u);
	EXPECT_EQ(sharedPeer().count("execute "), 1u) << sharedPeer().output();
	receiver.disconnectAll();
}

// A restart replaces the move-group interface on the stream's worker while a plan waits on
// the caller's thread: the plan ends with a result of its own, and the restarted stream is usable.
TEST(MoveItControlStream, RestartingWhileAPlanWaitsEndsThePlanCleanly)
{
	MoveGroupPeer peer({"--move", "silent"});
	auto stream = connect("/", "arm");
	ASSERT_TRUE(start(*stream));
	auto planning = std::async(std::launch::async, [&] { return stream->requestPlan(Eigen::VectorXd::Constant(6, 0.1)); });
	ASSERT_TRUE(peer.waitForOutput("move_action arm held"));
	ASSERT_TRUE(stream->stopAsync().get());
	ASSERT_TRUE(stream->startAsync().get());
	MoveItControlStream::PlanResult result;
	ASSERT_NO_THROW(result = planning.get());
	EXPECT_EQ(result.status, PlanStatus::PlanningFailed);
	EXPECT_FALSE(result.trajectory);
	EXPECT_EQ(stream->currentState(), Stream::Running);
	EXPECT_TRUE(stream->requestStop());
	EXPECT_TRUE(peer.waitForOutput("event stop"));
}

// A callback of the stream's own node that throws (here its parameter service, given a
// parameter without a name) is logged, and the node goes on serving.
TEST_F(MoveItControlStreamOnOneMoveGroup, AFailingCallbackOfItsNodeLeavesTheNodeServing)
{
	auto stream = connect("/", "arm");
	ASSERT_TRUE(start(*stream));
	Log::CapturingSink log;
	const std::string solver = "/TessarynMoveGroupInterfaceNode/robot_description_kinematics.arm.kinematics_solver";
	ASSERT_TRUE(TessarynROSManager::instance()->readParameter(solver).has_value());
	using SetParameters = rcl_interfaces::srv::SetParameters;
	SimpleROSServiceCaller<SetParameters> caller("/TessarynMoveGroupInterfaceNode/set_parameters", "rcl_interfaces/SetParameters");
	ASSERT_TRUE(caller.connect());
	ASSERT_TRUE(caller.waitForService(10000));
	SetParameters::Request request;
	request.parameters.emplace_back();
	auto response = caller.call(request);
	ASSERT_TRUE(response.has_value());
	ASSERT_TRUE(waitUntil([&] { return log.count("A callback of the MoveIt node failed", Log::Error) > 0; })) << allLines(log);
	EXPECT_EQ(TessarynROSManager::instance()->readParameter(solver).value_or("(none)"), "kdl_kinematics_plugin/KDLKinematicsPlugin");
}

// A motion the stream gave up on (move_group did not accept it in time) never runs, even when
// move_group accepts it after the stream is gone.
TEST(MoveItControlStream, AMotionGivenUpOnIsCanceledAfterTheStreamIsGone)
{
	MoveGroupPeer peer({"--execute", "late", "--late-by", "9"});
	auto stream = connect("/", "arm");
	LatestState latest(*stream);
	ASSERT_TRUE(start(*stream));
	ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));
	ASSERT_EQ(stream->requestPlan(Eigen::VectorXd::Constant(6, 0.2)).status, PlanStatus::Success);
	EXPECT_FALSE(stream->requestMove());
	stream.reset();
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	EXPECT_NE(peer.output().find(" " + std::to_string(moveit_msgs::msg::MoveItErrorCodes::PREEMPTED) + "\n"), std::string::npos)
		<< peer.output();
}

namespace
{
	const std::string kPreempted = " " + std::to_string(moveit_msgs::msg::MoveItErrorCodes::PREEMPTED) + "\n";

	/// The arm's elbow 0.3 rad away from where the fixture starts.
	Eigen::VectorXd elbowGoal()
	{
		Eigen::VectorXd goal = Eigen::VectorXd::Zero(6);
		goal[2] = 0.3;
		return goal;
	}

	/// Starts the stream, plans the elbow goal and moves, which move_group does not take in time.
	void moveUntilGivenUpOn(MoveItControlStream& stream, const LatestState& latest)
	{
		ASSERT_TRUE(start(stream));
		ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));
		ASSERT_EQ(stream.requestPlan(elbowGoal()).status, PlanStatus::Success);
		EXPECT_FALSE(stream.requestMove());
		EXPECT_FALSE(stream.canMove());
	}
}

// Move pressed again after MoveIt did not take the motion in time: no second goal goes out for
// the path until move_group settled the first (here: it accepts it late and it is canceled).
TEST(MoveItControlStream, APathGivenUpOnIsNotSentAgainUntilItsFateIsKnown)
{
	MoveGroupPeer peer({"--execute", "late", "--late-by", "8"});
	RobotJointStates robot;
	Log::CapturingSink log;
	auto stream = connect("/", "arm");
	LatestState latest(*stream);
	ASSERT_NO_FATAL_FAILURE(moveUntilGivenUpOn(*stream, latest));
	EXPECT_NE(stream->whyMoveUnavailable(), "");
	EXPECT_FALSE(stream->requestMove());
	EXPECT_EQ(log.count("Not moving: MoveIt has not answered the motion given up on yet", Log::Error), 1u) << allLines(log);
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	EXPECT_EQ(peer.count(kPreempted), 1u) << peer.output();
	// Settled: the path may go again (it still starts where the robot is).
	EXPECT_TRUE(waitUntil([&] { return stream->canMove(); }, 10s));
	EXPECT_EQ(stream->whyMoveUnavailable(), "");
	EXPECT_EQ(peer.count("execute "), 1u) << peer.output();
	EXPECT_LT(robot.farthest("elbow_joint"), 0.01);
}

// A Move that move_group did not take in time holds Move up only while that move_group may still
// run it: it is killed and another starts in its namespace; once the killed one has left the
// graph (no plan while both answer), a new plan moves the new move_group's robot. Meanwhile the reason says what can be done.
TEST(MoveItControlStream, AMotionGivenUpOnAtAMoveGroupThatLeftHoldsNothingUp)
{
	auto first = std::make_unique<MoveGroupPeer>(std::vector<std::string>{"--execute", "late", "--late-by", "120"});
	auto stream = connect("/", "arm");
	LatestState latest(*stream);
	ASSERT_NO_FATAL_FAILURE(moveUntilGivenUpOn(*stream, latest));
	EXPECT_NE(stream->whyMoveUnavailable().find("restart move_group"), std::string::npos) << stream->whyMoveUnavailable();

	// Killed, it says no goodbye: it leaves the graph when its lease runs out.
	first->signal(SIGKILL);
	first.reset();
	MoveGroupPeer second;
	RobotJointStates robot;
	const int heard = latest.count();
	ASSERT_TRUE(waitUntil([&] { return latest.count() > heard + 5; }));
	// Until its lease has run out, the killed one cannot be told from a frozen one that would take
	// goals too: nothing is planned meanwhile.
	if (!stream->whySeveralMoveGroups().empty())
		EXPECT_EQ(stream->requestPlan(elbowGoal()).status, PlanStatus::SeveralMoveGroups);
	ASSERT_TRUE(waitUntil([&] { return stream->whySeveralMoveGroups().empty(); }, 90s)) << stream->whySeveralMoveGroups();
	ASSERT_EQ(stream->requestPlan(elbowGoal()).status, PlanStatus::Success);
	EXPECT_TRUE(waitUntil([&] { return stream->canMove(); }, 90s)) << stream->whyMoveUnavailable();
	EXPECT_EQ(stream->whyMoveUnavailable(), "");
	EXPECT_TRUE(stream->requestMove());
	EXPECT_TRUE(waitUntil([&] { return std::abs(robot.position("elbow_joint") - elbowGoal()[2]) < 1e-3; }, 30s)) << second.output();
	EXPECT_TRUE(second.waitForOutput("execute ", 30s)) << second.output();
}

// Two callers move one path at once (move_group takes a moment to accept): one goal goes out,
// the other caller is refused.
TEST(MoveItControlStream, TwoCallersMovingOnePathSendOneGoal)
{
	MoveGroupPeer peer({"--execute", "late", "--late-by", "2"});
	auto stream = connect("/", "arm");
	LatestState latest(*stream);
	ASSERT_TRUE(start(*stream));
	ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));
	ASSERT_EQ(stream->requestPlan(elbowGoal()).status, PlanStatus::Success);
	auto first = std::async(std::launch::async, [&] { return stream->requestMove(); });
	auto second = std::async(std::launch::async, [&] { return stream->requestMove(); });
	const bool a = first.get(), b = second.get();
	EXPECT_NE(a, b);
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	EXPECT_TRUE(waitUntil([&] { return latest.near(elbowGoal()); }, 30s));
	EXPECT_EQ(peer.count("execute "), 1u) << peer.output();
}

// The start check asks for a recent position of every joint the path moves: another node that
// keeps publishing the finger alone does not vouch for a frozen arm driver.
TEST_F(MoveItControlStreamOnOneMoveGroup, EveryJointAPathMovesNeedsARecentState)
{
	auto& peer = sharedPeer();
	Log::CapturingSink log;
	auto stream = connect("/", "arm_with_gripper");
	LatestState latest(*stream);
	ASSERT_TRUE(start(*stream));
	ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));
	Eigen::VectorXd goal = Eigen::VectorXd::Zero(7);
	goal[2] = 0.3;
	ASSERT_EQ(stream->requestPlan(goal).status, PlanStatus::Success);
	peer.signal(SIGSTOP);
	SimpleROSPublisher<sensor_msgs::msg::JointState> finger("/joint_states", "sensor_msgs/JointState", 10);
	ASSERT_TRUE(finger.start());
	sensor_msgs::msg::JointState message;
	message.name = {"finger_joint"};
	message.position = {0.0};
	// The gripper keeps reporting until the frozen arm's last state is too old.
	ASSERT_TRUE(waitUntil([&] {
		finger.publish(message);
		std::this_thread::sleep_for(20ms);
		return !stream->whyNoRobotState().empty();
	}, 30s));
	EXPECT_FALSE(stream->requestMove());
	const int before = latest.count();
	peer.signal(SIGCONT);
	ASSERT_TRUE(waitUntil([&] { return latest.count() > before + 5; }, 10s)) << "joint states after SIGCONT";
	EXPECT_EQ(log.count("no recent state of shoulder_pan_joint", Log::Error), 1u) << allLines(log);
	EXPECT_EQ(log.count("finger_joint)", Log::Error), 0u) << allLines(log);
	// The arm driver back: the same path goes.
	bool moved = false;
	EXPECT_TRUE(waitUntil([&] { return moved || (moved = stream->requestMove()); }, 10s)) << allLines(log);
	EXPECT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
}

// A plan that describes no single motion (a faulty planner's: a joint named twice, a position that
// is not a number or beyond its joint's limits) is not offered, and its display by move_group is not
// taken: nothing is held, nothing runs.
TEST_F(MoveItControlStreamOnOneMoveGroup, APlanThatDescribesNoSingleMotionIsNotOffered)
{
	auto& peer = sharedPeer();
	RobotJointStates robot;
	Log::CapturingSink log;
	auto stream = connect("/", "arm");
	ASSERT_TRUE(start(*stream));
	const struct
	{
		std::string fault, why;
	} cases[] = {
		{"twice", "it names shoulder_pan_joint more than once"},
		{"inf", "it gives shoulder_pan_joint the position inf at waypoint "},
		{"beyond", "it moves shoulder_pan_joint to 100.000000 at waypoint "},
	};
	for (const auto& c : cases)
	{
		ASSERT_TRUE(peer.command("plans " + c.fault)) << c.fault;
		log.clear();
		Eigen::VectorXd goal = Eigen::VectorXd::Zero(6);
		goal[2] = 0.3;
		EXPECT_EQ(stream->requestPlan(goal).status, PlanStatus::PlanningFailed) << c.fault;
		EXPECT_EQ(log.count("Not offering the plan: " + c.why, Log::Error), 1u) << c.fault << ": " << allLines(log);
		// move_group displays what it planned: that is not taken either.
		EXPECT_TRUE(waitUntil([&] { return log.count("Not taking the path MoveIt displayed", Log::Warning) > 0; }))
			<< c.fault << ": " << allLines(log);
		EXPECT_NE(allLines(log).find("): " + c.why), std::string::npos) << c.fault << ": " << allLines(log);
		EXPECT_EQ(stream->heldPath().id, 0u) << c.fault;
		EXPECT_FALSE(stream->canMove()) << c.fault;
		EXPECT_FALSE(stream->requestMove()) << c.fault;
	}
	EXPECT_EQ(peer.count("execute"), 0u) << peer.output();
	for (const auto& joint : armJoints())
		EXPECT_LT(robot.farthest(joint), 1e-9) << joint;
}

// Several publishers on the joint-state topic (arm driver, gripper driver): a joint a message
// leaves out keeps its last known position in every robot state.
TEST_F(MoveItControlStreamOnOneMoveGroup, JointsLeftOutOfAJointStateKeepTheirLastPosition)
{
	auto& peer = sharedPeer();
	auto stream = connect("/", "arm_with_gripper");
	std::mutex mutex;
	std::vector<Eigen::VectorXd> states;
	SignalReceiver receiver;
	stream->dataSignal.connect(&receiver, [&](std::shared_ptr<const StreamData> data) {
		if (auto s = std::dynamic_pointer_cast<const Robotics::RobotStateStreamData>(data))
		{
			std::lock_guard<std::mutex> lock(mutex);
			states.push_back(s->state()->jointPositions());
		}
	});
	ASSERT_TRUE(start(*stream));
	Eigen::VectorXd goal = Eigen::VectorXd::Zero(7);
	goal[2] = 0.3;
	ASSERT_EQ(stream->requestPlan(goal).status, PlanStatus::Success);
	ASSERT_TRUE(stream->requestMove());
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	// move_group says so once the arm has arrived; its joint states on the way may still come in.
	ASSERT_TRUE(waitUntil([&] {
		std::lock_guard<std::mutex> lock(mutex);
		return !states.empty() && std::abs(states.back()[2] - 0.3) < 1e-9;
	}, 30s));
	{
		std::lock_guard<std::mutex> lock(mutex);
		states.clear();
	}
	SimpleROSPublisher<sensor_msgs::msg::JointState> gripper("/joint_states", "sensor_msgs/JointState", 10);
	ASSERT_TRUE(gripper.start());
	sensor_msgs::msg::JointState message;
	message.name = {"finger_joint"};
	message.position = {0.0};
	ASSERT_TRUE(waitUntil([&] {
		gripper.publish(message);
		std::this_thread::sleep_for(5ms);
		std::lock_guard<std::mutex> lock(mutex);
		return states.size() >= 200;
	}, 30s));
	receiver.disconnectAll();
	for (const auto& q : states)
		ASSERT_NEAR(q[2], 0.3, 1e-6) << q.transpose();
}

// Removing the stream that started a motion stops that motion: move_group cancels it.
TEST_F(MoveItControlStreamOnOneMoveGroup, RemovingTheStreamStopsTheMotionItStarted)
{
	auto& peer = sharedPeer();
	RobotJointStates robot;
	auto stream = connect("/", "arm");
	LatestState latest(*stream);
	ASSERT_TRUE(start(*stream));
	ASSERT_TRUE(waitUntil([&] { return latest.count() > 0; }));
	Eigen::VectorXd goal = Eigen::VectorXd::Zero(6);
	goal[2] = 1.5;
	ASSERT_EQ(stream->requestPlan(goal).status, PlanStatus::Success);
	std::string why;
	ASSERT_TRUE(stream->requestMove(&why)) << why;
	ASSERT_TRUE(waitUntil([&] { return robot.position("elbow_joint") > 0.05; }, 20s));
	stream.reset();
	ASSERT_TRUE(peer.waitForOutput("execute ", 20s)) << peer.output();
	EXPECT_EQ(peer.count(kPreempted), 1u) << peer.output();
	EXPECT_LT(robot.position("elbow_joint"), 1.0);
}

// A planning group given as links has the joints that carry those links.
TEST(MoveItControlStream, AGroupOfLinksHasTheJointsOfItsLinks)
{
	std::string srdf = test_support::robot_fixture("tessaryn_arm.srdf");
	srdf.insert(srdf.find("</robot>"), "<group name='upper'><link name='shoulder_link'/><link name='upper_arm_link'/>"
		"<link name='forearm_link'/></group>");
	MoveGroupPeer peer({"--srdf", writeTemporary("link-group.srdf", srdf)});
	auto stream = connect("/", "upper");
	ASSERT_TRUE(stream->robotModelRef());
	EXPECT_EQ(stream->robotModelRef()->jointNames(), (std::vector<std::string>{"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint"}));
	ASSERT_TRUE(start(*stream));
	const Eigen::Vector3d goal(0.1, -0.2, 0.3);
	auto plan = stream->requestPlan(goal);
	ASSERT_EQ(plan.status, PlanStatus::Success);
	auto* trajectory = dynamic_cast<Robotics::RobotTrajectory*>(plan.trajectory.get());
	ASSERT_NE(trajectory, nullptr);
	EXPECT_LT((trajectory->jointPositions().back() - goal).cwiseAbs().maxCoeff(), 1e-6);
}

// A mimic joint follows its leader and is no target: a value for it that its leader's value
// does not give is refused rather than dropped without a word; one typed at the goal panel's
// precision (0.001 degrees or millimetres) agrees. A revolute follower with a multiplier and an
// offset is added beside the fixture's sliding finger.
TEST(MoveItControlStream, AMimicJointIsNoTarget)
{
	std::string urdf = test_support::robot_fixture("tessaryn_arm_hand.urdf");
	urdf.insert(urdf.find("</robot>"), "<link name='twin_link'/><joint name='twin_joint' type='revolute'>"
		"<parent link='tool0'/><child link='twin_link'/><axis xyz='0 0 1'/>"
		"<limit lower='-3.1416' upper='3.1416' effort='20' velocity='1'/><mimic joint='wrist_3_joint' multiplier='0.5' offset='0.1'/></joint>");
	std::string srdf = test_support::robot_fixture("tessaryn_arm_hand.srdf");
	srdf.insert(srdf.find("</robot>"), "<group name='twin'><joint name='wrist_3_joint'/><joint name='twin_joint'/></group>");
	MoveGroupPeer peer({"--urdf", writeTemporary("mimic.urdf", urdf), "--srdf", writeTemporary("mimic.srdf", srdf)});
	auto degrees = [](double d) { return d * M_PI / 180.0; };
	// wrist_3 at 30.124 degrees puts the twin at 20.791577... degrees; the panel shows 20.792.
	const struct
	{
		std::string group;
		Eigen::Vector2d target;
		bool agrees;
	} cases[] = {
		{"gripper", {20.0, -20.0}, true},
		{"gripper", {20.0, -19.999}, true},
		{"gripper", {20.0, -5.0}, false},
		{"gripper", {20.0, -19.95}, false},
		{"twin", {degrees(30.124), degrees(20.792)}, true},
		{"twin", {degrees(30.124), degrees(20.84)}, false},
	};
	// One stream per group: each start costs discovery.
	std::map<std::string, std::unique_ptr<MoveItControlStream>> streams;
	for (const auto& c : cases)
	{
		Log::CapturingSink log;
		auto& stream = streams[c.group];
		if (!stream)
		{
			stream = connect("/", c.group);
			ASSERT_TRUE(stream->robotModelRef());
			ASSERT_EQ(stream->robotModelRef()->jointCount(), 2);
			ASSERT_TRUE(start(*stream)) << c.group;
		}
		const auto before = peer.count("move_action " + c.group);
		const auto status = stream->requestPlan(c.target).status;
		EXPECT_EQ(status, c.agrees ? PlanStatus::Success : PlanStatus::TargetRejected) << c.group << " " << c.target.transpose();
		const std::string follower = c.group == "gripper" ? "finger2_joint follows finger_joint" : "twin_joint follows wrist_3_joint";
		EXPECT_EQ(log.count(follower + " and is no target", Log::Error), c.agrees ? 0u : 1u) << allLines(log);
		EXPECT_EQ(peer.count("move_action " + c.group), before + (c.agrees ? 1u : 0u)) << peer.output();
	}
}

// A mimic joint nobody publishes follows its leader in the robot state, the shown path and the
// start check; it never makes the state unknown. A path that moves a joint of no group (the
// caster, never heard of) is not taken.
TEST(MoveItControlStream, AMimicJointNobodyPublishesFollowsItsLeader)
{
	MoveGroupPeer peer(handFixture({"--unpublished", "finger2_joint,caster_joint,arm2_shoulder_joint", "--initial", "finger_joint=0.01"}));
	RobotJointStates robot;
	Log::CapturingSink log;
	auto stream = connect("/", "arm_with_gripper");
	ASSERT_TRUE(stream->robotModelRef());
	ASSERT_EQ(stream->robotModelRef()->jointNames().back(), "finger2_joint");
	LatestState latest(*stream);
	ASSERT_TRUE(start(*stream)) << allLines(log);
	EXPECT_NEAR(latest.state()->jointPositions()[7], -10.0, 1e-9) << latest.state()->jointPositions().transpose();
	EXPECT_EQ(log.count("Could not find joint", Log::Error), 0u) << allLines(log);
	EXPECT_FALSE(robot.heard("finger2_joint"));

	Eigen::VectorXd goal = Eigen::VectorXd::Zero(8);
	goal << 0.0, 0.0, 0.3, 0.0, 0.0, 0.0, 20.0, -20.0;
	auto plan = stream->requestPlan(goal);
	ASSERT_EQ(plan.status, PlanStatus::Success) << allLines(log);
	auto* trajectory = dynamic_cast<Robotics::RobotTrajectory*>(plan.trajectory.get());
	ASSERT_NE(trajectory, nullptr);
	EXPECT_NEAR(trajectory->jointPositions().front()[7], -10.0, 1e-9);
	EXPECT_LT((trajectory->jointPositions().back() - goal).cwiseAbs().maxCoeff(), 1e-6) << trajectory->jointPositions().back().transpose();
	ASSERT_TRUE(stream->requestMove()) << allLines(log);
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	ASSERT_TRUE(waitUntil([&] { return latest.near(goal); }, 30s)) << latest.state()->jointPositions().transpose();
	// Our own listener of the robot's joint states may still be behind the stream's.
	EXPECT_TRUE(waitUntil([&] { return std::abs(robot.position("finger_joint") - 0.02) < 1e-9; }, 30s)) << robot.position("finger_joint");

	// A displayed path naming the follower starts where its leader puts it.
	SimpleROSPublisher<moveit_msgs::msg::DisplayTrajectory> display(
		"/move_group/display_planned_path", "moveit_msgs/DisplayTrajectory", 10);
	ASSERT_TRUE(display.start());
	const auto fingers = displayedPath({"finger_joint", "finger2_joint"}, {0.02, -0.02}, {0.03, -0.03});
	ASSERT_TRUE(waitUntil([&] {
		display.publish(fingers);
		return stream->canMove();
	}));
	ASSERT_TRUE(stream->requestMove()) << allLines(log);
	ASSERT_TRUE(waitUntil([&] { return std::abs(robot.position("finger_joint") - 0.03) < 1e-9; }, 30s)) << peer.output();
	ASSERT_TRUE(waitUntil([&] { return peer.count("execute ") == 2; }, 30s)) << peer.output();

	// The caster is in no group: a displayed path that moves it is not taken, whether or not it
	// was ever heard of.
	const auto caster = displayedPath({"elbow_joint", "caster_joint"}, {0.3, 0.0}, {0.4, 1.0});
	const std::string notTaken = "(2 waypoints of elbow_joint, caster_joint): it moves caster_joint, which is outside the planning "
								 "group arm_with_gripper; no path is held";
	ASSERT_TRUE(waitUntil([&] {
		display.publish(caster);
		return log.count(notTaken, Log::Warning) > 0;
	})) << allLines(log);
	EXPECT_FALSE(stream->canMove());
	EXPECT_EQ(stream->heldPath().id, 0u);
	EXPECT_FALSE(stream->requestMove());
	EXPECT_EQ(peer.count("execute "), 2u) << peer.output();
	EXPECT_FALSE(robot.heard("caster_joint"));
}

// Without the robot's current state (its driver leaves out a joint of the group) nothing is
// planned or moved: MoveIt would plan from a state nobody is shown. A plan made then used to be
// reported as a success without a path to show (planning right after the start, before the
// first joint state, did the same on a busy machine).
TEST(MoveItControlStream, WithoutARobotStateNothingIsPlannedOrMoved)
{
	MoveGroupPeer peer(handFixture({"--unpublished", "wrist_2_joint"}));
	RobotJointStates robot;
	Log::CapturingSink log;
	auto stream = connect("/", "arm_with_gripper");
	ASSERT_TRUE(stream->openAsync().get() && stream->startAsync().get());
	ASSERT_TRUE(waitUntil([&] { return log.count("Could not find joint wrist_2_joint", Log::Error) > 0; })) << allLines(log);
	EXPECT_FALSE(stream->lastState());
	EXPECT_NE(stream->whyNoRobotState().find("wrist_2_joint"), std::string::npos) << stream->whyNoRobotState();
	Eigen::VectorXd goal = Eigen::VectorXd::Zero(8);
	goal[3] = 0.1;
	auto plan = stream->requestPlan(goal);
	EXPECT_FALSE(plan.status == PlanStatus::Success && !plan.trajectory) << "a plan reported as success without a trajectory";
	EXPECT_EQ(plan.status, PlanStatus::RobotStateUnknown);
	EXPECT_FALSE(plan.trajectory);
	// A path MoveIt displays cannot be shown either, so it is not held.
	SimpleROSPublisher<moveit_msgs::msg::DisplayTrajectory> display(
		"/move_group/display_planned_path", "moveit_msgs/DisplayTrajectory", 10);
	ASSERT_TRUE(display.start());
	moveit_msgs::msg::DisplayTrajectory shown;
	auto& path = shown.trajectory.emplace_back().joint_trajectory;
	path.joint_names = armJoints();
	path.points.emplace_back().positions.assign(6, 0.0);
	auto& last = path.points.emplace_back();
	last.positions = {0.0, 0.0, 0.0, 0.1, 0.0, 0.0};
	last.time_from_start.sec = 1;
	std::atomic<int> shownPaths{0}, delivered{0};
	SignalReceiver receiver;
	stream->newPlannedTrajectory.connect(&receiver, [&](std::shared_ptr<TrackingSequence>) { ++shownPaths; });
	// Delivered many times over to a listener of our own, so also to the stream's.
	SimpleROSListener<moveit_msgs::msg::DisplayTrajectory> watcher("/move_group/display_planned_path",
		"moveit_msgs/DisplayTrajectory", [&](const moveit_msgs::msg::DisplayTrajectory&) { ++delivered; }, 10);
	ASSERT_TRUE(watcher.start());
	ASSERT_TRUE(waitUntil([&] {
		display.publish(shown);
		std::this_thread::sleep_for(5ms);
		return delivered > 20;
	}));
	EXPECT_FALSE(stream->canMove());
	EXPECT_FALSE(stream->requestMove());
	EXPECT_NE(stream->whyMoveUnavailable().find("wrist_2_joint"), std::string::npos) << stream->whyMoveUnavailable();
	EXPECT_EQ(shownPaths, 0);
	EXPECT_EQ(peer.count("move_action"), 0u) << peer.output();
	EXPECT_EQ(peer.count("execute"), 0u) << peer.output();
	receiver.disconnectAll();
}
