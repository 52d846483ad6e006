// The host's robot drawing, goal editor and trajectory view: what they draw, how the goal
// follows the stream, and that goals arriving from another thread reach the widgets on the
// user-interface thread.

#include <gtest/gtest.h>

#include "QtTestEnvironment.h"
#include "robot_fixture.hpp"

#include <Tessaryn/Gui/View3D.h>
#include <Tessaryn/Robotics/JointTrajectoryVisualizationSubcontroller.h>
#include <Tessaryn/Robotics/RobotGoalSubcontroller.h>
#include <Tessaryn/Robotics/RobotStateStream.h>
#include <Tessaryn/Robotics/RobotVisualization.h>

#include <QCoreApplication>
#include <QDoubleSpinBox>

#include <thread>

using namespace Tessaryn;
using namespace Tessaryn::Robotics;
using test_support::robot_fixture;

namespace
{
	// A RobotStateStream of one group of a fixture robot, loaded from its URDF and SRDF texts;
	// publish() feeds it joint positions that the widgets then treat as the latest state.
	class ArmStream : public RobotStateStream
	{
	public:
		/// The group `group` of the fixture robot `robot`.
		explicit ArmStream(const std::string& robot = "tessaryn_arm", const std::string& group = "arm") : RobotStateStream("Test", 2, group)
		{
			std::shared_ptr<const RobotModel> model = RobotModel::loadFromBuffers(
				{}, robot_fixture(robot + ".urdf"), robot_fixture(robot + ".srdf"), group, {});
			init(std::make_shared<RobotInstance>(model));
		}
		using RobotStateStream::publishNewData;
		// Wraps q in a RobotState of this stream's robot instance and publishes it, as a real
		// stream would when new data arrives.
		void publish(const Eigen::VectorXd& q)
		{
			publishNewData(std::make_shared<RobotState>(robotInstance(), JointState(q), std::nullopt, 0, 0));
		}
	};

	// Largest z over both end points of every drawn line, so how high the drawn robot reaches; an
	// empty scene gives -1e9.
	double highestPoint(const std::vector<Line3D>& lines)
	{
		double z = -1e9;
		for (const auto& l : lines)
			z = std::max({z, l.a.z(), l.b.z()});
		return z;
	}
}

TEST(RobotVisualization, DrawsTheArmInTheStateItWasGiven)
{
	ArmStream stream;
	ImageView3D view;
	RobotVisualization robot(stream.robotInstance(), nullptr);
	robot.setOutputView(view.volumeView());
	EXPECT_TRUE(view.volumeView()->scene().empty()) << "nothing drawn before show()";
	robot.show();
	// Height of the top with the state the visualization starts with, as drawn by show().
	EXPECT_NEAR(highestPoint(view.volumeView()->scene()), 1260, 1e-6);
	Eigen::VectorXd q = Eigen::VectorXd::Zero(6);
	// Joint 1 at 90 degrees; setRobotState redraws without another show(), and the top drops to
	// 262.
	q[1] = M_PI / 2;
	robot.setRobotState(RobotState(stream.robotInstance(), JointState(q), std::nullopt, 0, 0));
	EXPECT_NEAR(highestPoint(view.volumeView()->scene()), 250 + 12, 1e-6);
	// grab() renders the widget into an image, so the scene is also painted, not only built.
	view.volumeView()->grab(); // paints without failing
}

TEST(RobotGoalSubcontroller, GoalFollowsTheStreamAndTheBoxes)
{
	ArmStream stream;
	ImageView3D view;
	RobotGoalSubcontroller goal(&stream, &view, nullptr, nullptr);
	int changes = 0;
	// Counts changed signals, so each goal change can be checked to fire exactly once.
	goal.changed.connect([&] { ++changes; });
	EXPECT_FALSE(goal.goalStateVisualization()->currentGoalState());
	ASSERT_EQ(goal.jointBoxes().size(), 6u);

	// setGoalToCurrent copies this published state into the goal; the boxes show degrees, so 0.5
	// rad reads as about 28.648.
	stream.publish(Eigen::VectorXd::Constant(6, 0.5));
	goal.setGoalToCurrent();
	ASSERT_TRUE(goal.goalStateVisualization()->currentGoalState());
	EXPECT_EQ(goal.goalStateVisualization()->currentGoalState()->jointPositions(), Eigen::VectorXd::Constant(6, 0.5));
	EXPECT_NEAR(goal.jointBoxes()[0]->value(), 0.5 * 180 / M_PI, 1e-3);
	EXPECT_EQ(changes, 1);

	// Editing box 2 to 90 degrees sets joint 2 of the goal to pi/2 rad and fires changed a second
	// time.
	goal.jointBoxes()[2]->setValue(90.0);
	EXPECT_NEAR(goal.goalStateVisualization()->currentGoalState()->jointPositions()[2], M_PI / 2, 1e-6);
	EXPECT_EQ(changes, 2);
}

TEST(RobotGoalSubcontroller, AGoalFromAnotherThreadIsAppliedOnTheUserInterfaceThread)
{
	ArmStream stream;
	ImageView3D view;
	RobotGoalSubcontroller goal(&stream, &view, nullptr, nullptr);
	std::thread::id appliedOn;
	goal.changed.connect([&] { appliedOn = std::this_thread::get_id(); });
	// The goal is set on a worker thread that is joined, so anything applied directly would
	// already show at the next check.
	std::thread([&] { goal.onNewJointGoal(Eigen::VectorXd::Constant(6, 0.25)); }).join();
	EXPECT_FALSE(goal.goalStateVisualization()->currentGoalState()) << "applied before the event loop ran";
	// Running the event loop delivers the queued goal; changed must then fire on this, the test's
	// own thread.
	QCoreApplication::processEvents();
	ASSERT_TRUE(goal.goalStateVisualization()->currentGoalState());
	EXPECT_EQ(appliedOn, std::this_thread::get_id());
	EXPECT_NEAR(goal.jointBoxes()[5]->value(), 0.25 * 180 / M_PI, 1e-3);
}

// Without a state of the stream there is no goal: Reset refuses and the boxes take no input, so no
// goal is ever made of default positions. A mimic joint's box shows where its leader puts it.
TEST(RobotGoalSubcontroller, NoGoalWithoutAStateAndMimicJointsFollowTheirLeaders)
{
	// The gripper group of the hand fixture has two joints; the numbers below show the second
	// mirrors the first (20 gives -20).
	ArmStream stream("tessaryn_arm_hand", "gripper");
	ImageView3D view;
	RobotGoalSubcontroller goal(&stream, &view, nullptr, nullptr);
	ASSERT_EQ(goal.jointBoxes().size(), 2u);
	auto* leader = goal.jointBoxes()[0];
	auto* follower = goal.jointBoxes()[1];
	// Before any publish there is no current state: reset fails, the leader box is disabled and a
	// value set on it makes no goal.
	EXPECT_FALSE(goal.setGoalToCurrent());
	EXPECT_FALSE(leader->isEnabled());
	leader->setValue(10.0);
	EXPECT_FALSE(goal.goalStateVisualization()->currentGoalState());

	// Once a state (5, -5) has arrived, the goal can be reset and the leader takes input, while
	// the follower stays read-only.
	stream.publish(Eigen::Vector2d(5.0, -5.0));
	ASSERT_TRUE(goal.setGoalToCurrent());
	EXPECT_TRUE(leader->isEnabled());
	EXPECT_TRUE(follower->isReadOnly());
	leader->setValue(20.0);
	// Setting the leader to 20 writes -20 into the follower box and into the goal.
	EXPECT_NEAR(follower->value(), -20.0, 1e-9);
	ASSERT_TRUE(goal.goalStateVisualization()->currentGoalState());
	EXPECT_EQ(goal.goalStateVisualization()->currentGoalState()->jointPositions(), Eigen::Vector2d(20.0, -20.0));
	// A goal from elsewhere is made consistent too.
	goal.onNewJointGoal(Eigen::Vector2d(30.0, 0.0));
	// Only the leader's 30 is kept; the follower's 0 is replaced by -30.
	EXPECT_EQ(goal.goalStateVisualization()->currentGoalState()->jointPositions(), Eigen::Vector2d(30.0, -30.0));
}

TEST(JointTrajectoryVisualization, ShowsAndClearsATrajectory)
{
	ArmStream stream;
	ImageView3D view;
	JointTrajectoryVisualizationSubcontroller panel(nullptr);
	panel.init(&stream, &view);
	Eigen::VectorXd a = Eigen::VectorXd::Zero(6), b = Eigen::VectorXd::Zero(6);
	b[0] = 1.0;
	// Two waypoints, joint 0 going from 0 to 1 rad over 2 s; the summary gives the count and the
	// duration with two decimals.
	panel.setTrajectory(stream.robotInstance()->createTrajectory({a, b}, {0.0, 2.0}));
	EXPECT_EQ(panel.summary(), "2 waypoints over 2.00 s");
	EXPECT_FALSE(view.volumeView()->scene().empty());
	// A null trajectory clears both the summary and the drawn path.
	panel.setTrajectory(nullptr);
	EXPECT_EQ(panel.summary(), "No trajectory");
	EXPECT_TRUE(view.volumeView()->scene().empty());
}
