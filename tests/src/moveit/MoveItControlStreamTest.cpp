// The MoveIt control stream against the simulated move_group in another process: reading the
// robot from the move group of a namespace, joint states as robot states, planning, moving,
// stopping, the paths MoveIt displays, and the failure paths (absent or silent move group,
// broken descriptions, unknown or ambiguous planning groups).

#include <gtest/gtest.h>

#include "MoveItTestSupport.h"

#include "moveit/MoveItControlStream.h"

#include <Tessaryn/Robotics/RobotStateStream.h>
#include <Tessaryn/Signals/SignalReceiver.h>

#include <atomic>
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
		}, 10s);
		return MoveItControlStream::loadFromParameterServer(ns, "robot_description", "robot_description_semantic", group, "arm");
	}

	std::string allLines(const Log::CapturingSink& log)
	{
		std::string out;
		for (const auto& r : log.records())
			out += r.text + "\n";
		return out;
	}

	bool start(MoveItControlStream& stream)
	{
		if (!stream.openAsync().get())
			return false;
		return stream.startAsync().get();
	}
}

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

TEST(MoveItControlStream, PlansMovesAndStopsTheArmOfTheRootNamespace)
{
	MoveGroupPeer peer;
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
	// Nothing runs in the root namespace.
	auto root = connect("/", "arm");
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

TEST(MoveItControlStream, PrismaticJointsAreMillimetresOnTheHostSide)
{
	MoveGroupPeer peer;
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
		EXPECT_EQ(log.count("Cannot use the planning group legs", Log::Error), 1u);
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

TEST(MoveItControlStream, AbsentSilentOrFailingMoveGroupIsReportedWithinBounds)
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
		MoveGroupPeer peer({"--move", "silent"});
		auto stream = connect("/", "arm");
		ASSERT_TRUE(start(*stream));
		const auto begin = std::chrono::steady_clock::now();
		auto plan = stream->requestPlan(Eigen::VectorXd::Constant(6, 0.1));
		EXPECT_EQ(plan.status, PlanStatus::PlanningFailed);
		EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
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
