// Robot descriptions with mimic joints, as an operator meets them: "Connect to MoveIt!" against
// the simulated move_group serving each description, then the management panel's goal, Plan and
// Move. What counts is what move_group executed and where the robot's own /joint_states say it
// went: the goal and the path shown agree with it, or the connect panel says why the robot
// cannot be used.

#include <gtest/gtest.h>

#include "MoveItTestSupport.h"
#include "third_finger.hpp"

#include "moveit/CreateMoveItControlStreamAlgorithm.h"
#include "moveit/CreateMoveItControlStreamController.h"
#include "moveit/ManageMoveItControlStreamController.h"
#include "moveit/MoveItControlStream.h"
#include "moveit/SuggestibleStringParamControl.h"
#include "plugin/ROSAlgorithmFactory.h"
#include "plugin/ROSControllerFactory.h"
#include "ui_ROSRobotStateController.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Robotics/JointTrajectoryVisualizationSubcontroller.h>
#include <Tessaryn/Robotics/RobotGoalSubcontroller.h>
#include <Tessaryn/Robotics/RobotInstance.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMainWindow>
#include <QPushButton>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace Tessaryn::ROS::test;
using namespace std::chrono_literals;

namespace
{
	/// Waits for `done` while the panels go on handling their events.
	bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
	{
		return waitUntil([&] {
			QApplication::processEvents();
			return done();
		}, timeout);
	}

	std::string allLinesOf(const Log::CapturingSink& log)
	{
		std::string out;
		for (const auto& r : log.records())
			out += r.text + "\n";
		return out;
	}

	/// Host units of a joint's box and goal per ROS unit: millimetres per metre for the fingers.
	double boxScale(const std::string& joint) { return joint.rfind("finger", 0) == 0 ? 1000.0 : 180.0 / M_PI; }
	double hostScale(const std::string& joint) { return joint.rfind("finger", 0) == 0 ? 1000.0 : 1.0; }

	/// The simulated move_group serving `robot` in the namespace `ns`, the robot's own joint
	/// states, and the application into which "Connect to MoveIt!" hands its stream and the
	/// management panel.
	struct MoveGroupWithRobot
	{
		std::string ns;
		MoveGroupPeer peer;
		RobotJointStates robot;
		QMainWindow window;
		ApplicationController application{&window};

		MoveGroupWithRobot(const std::string& name, const test_support::RobotDescription& description,
			std::vector<std::string> more = {})
			: ns("/" + name), peer([&] {
				  std::vector<std::string> args{"--namespace", "/" + name, "--urdf", writeTemporary(name + ".urdf", description.urdf),
					  "--srdf", writeTemporary(name + ".srdf", description.srdf)};
				  args.insert(args.end(), more.begin(), more.end());
				  return args;
			  }()),
			  robot("/" + name + "/joint_states")
		{
			static const bool registered = [] {
				FactoryRegistry::get().registerFactories(std::make_unique<ROSAlgorithmFactory>(),
					std::make_unique<ROSControllerFactory>(), nullptr, "Tessaryn.ROS");
				return true;
			}();
			(void)registered;
			waitUntil([&] { return MoveItControlStream::readRobotDescription(ns, "robot_description_semantic").has_value(); }, 60s);
		}

		/// Connects to the group "hand" as the operator does in the connect panel; the status the
		/// panel shows afterwards (empty when it connected).
		std::string connect()
		{
			CreateMoveItControlStreamAlgorithm algorithm;
			auto* panel = new CreateMoveItControlStreamController(&algorithm);
			panel->init();
			panel->namespaceControl()->comboBox()->setCurrentText(QString::fromStdString(ns));
			panel->planningGroupControl()->comboBox()->setCurrentText("hand");
			EXPECT_TRUE(processUntil([&] { return panel->computeButton()->isEnabled(); })) << "the descriptions are readable";
			panel->computeButton()->click();
			const std::string status = panel->statusText().toStdString();
			delete panel;
			return status;
		}

		/// The management panel that connecting opened, once its goal took the robot's state.
		ManageMoveItControlStreamController* managementPanel()
		{
			auto* panel = application.openAlgorithmCount() == 1 ? dynamic_cast<ManageMoveItControlStreamController*>(application.controller(0))
																: nullptr;
			if (panel)
			{
				EXPECT_TRUE(processUntil([&] { return panel->goalPanel()->goalStateVisualization()->currentGoalState().has_value(); }));
			}
			return panel;
		}

		/// The error codes of the executions move_group ran, in order.
		std::vector<std::string> executions()
		{
			std::vector<std::string> codes;
			const std::string out = peer.output();
			for (auto at = out.find("execute "); at != std::string::npos; at = out.find("execute ", at + 1))
			{
				const std::string line = out.substr(at, out.find('\n', at) - at);
				codes.push_back(line.substr(line.rfind(' ') + 1));
			}
			return codes;
		}
	};

	QDoubleSpinBox* box(ManageMoveItControlStreamController& panel, const std::string& joint)
	{
		for (auto* b : panel.goalPanel()->jointBoxes())
			if (b->objectName().toStdString() == joint)
				return b;
		return nullptr;
	}

	/// One robot description, what connecting to it gives and, when it connects, the goal the
	/// operator types (one box), where the goal's other boxes then stand and where the robot
	/// ends after Plan and Move (box units: degrees, millimetres).
	struct Description
	{
		const char* name;
		test_support::RobotDescription robot;
		std::vector<std::string> peerOptions;
		std::string refused;   ///< part of the connect panel's status; empty when it connects
		std::string warning;   ///< part of the line said when connecting
		std::string typedJoint;
		double typed = 0.0;
		std::map<std::string, double> goal; ///< every box of the group after typing
	};

	void PrintTo(const Description& d, std::ostream* out) { *out << d.name; }

	std::vector<Description> descriptions()
	{
		using test_support::third_finger_robot;
		const std::vector<std::string> hand{"finger_joint", "finger2_joint", "finger3_joint"};
		// finger2 = -finger, finger3 = finger2 + 5 mm.
		const std::map<std::string, double> chainAtTen{{"finger_joint", 10.0}, {"finger2_joint", -10.0}, {"finger3_joint", -5.0}};
		return {
			{"ChainListedFollowerFirst", third_finger_robot("finger2_joint", {"finger3_joint", "finger2_joint", "finger_joint"}), {}, "",
				"", "finger_joint", 10.0, chainAtTen},
			{"ChainListedLeaderFirst", third_finger_robot("finger2_joint", hand), {}, "", "", "finger_joint", 10.0, chainAtTen},
			{"JointMimicsItself", third_finger_robot("finger3_joint", hand), {}, "a joint that mimics itself: finger3_joint", "", "", 0.0,
				{}},
			{"JointsMimicEachOther", third_finger_robot("finger4_joint", hand, test_support::fourth_finger()), {},
				"in a circle: finger3_joint follows finger4_joint, which follows finger3_joint", "", "", 0.0, {}},
			// The robot's finger3 stands at 12 mm and stays there.
			{"MimicOfAMissingJoint", third_finger_robot("nosuch_joint", hand), {"--initial", "finger3_joint=0.012"}, "",
				"Joint finger3_joint mimics nosuch_joint, which the robot does not have", "finger_joint", 10.0,
				{{"finger_joint", 10.0}, {"finger2_joint", -10.0}, {"finger3_joint", 12.0}}},
			// The robot puts finger3 at its offset from the fixed joint.
			{"MimicOfAFixedJoint", third_finger_robot("tool0_joint", hand), {}, "", "Joint finger3_joint mimics tool0_joint, a fixed joint",
				"finger_joint", 10.0, {{"finger_joint", 10.0}, {"finger2_joint", -10.0}, {"finger3_joint", 5.0}}},
			// finger stands at 20 mm outside the group: finger3 at 25 mm, where it stays.
			{"LeaderOutsideTheGroup", third_finger_robot("finger_joint", {"elbow_joint", "finger3_joint"}),
				{"--initial", "finger_joint=0.02"}, "", "", "elbow_joint", 30.0, {{"elbow_joint", 30.0}, {"finger3_joint", 25.0}}},
			{"OnlyFollowersOfJointsOutsideTheGroup", third_finger_robot("finger2_joint", {"finger2_joint", "finger3_joint"}), {},
				"has no joint a goal can move: finger2_joint follows finger_joint, which is not in the group; finger3_joint follows "
				"finger2_joint",
				"", "", 0.0, {}},
		};
	}

	class RobotDescriptions : public ::testing::TestWithParam<Description>
	{
	};
}

TEST_P(RobotDescriptions, TheGoalAndThePathShownAreWhatTheRobotDoes)
{
	const Description& c = GetParam();
	Log::CapturingSink log;
	MoveGroupWithRobot moveGroup(c.name, c.robot, c.peerOptions);
	const std::string status = moveGroup.connect();

	if (!c.refused.empty())
	{
		EXPECT_NE(status.find(c.refused), std::string::npos) << status;
		EXPECT_EQ(moveGroup.application.dataModel().size(), 0);
		EXPECT_EQ(moveGroup.application.openAlgorithmCount(), 0);
		EXPECT_EQ(moveGroup.peer.count("move_action"), 0u) << moveGroup.peer.output();
		return;
	}
	ASSERT_TRUE(status.empty()) << status;
	if (!c.warning.empty())
	{
		EXPECT_EQ(log.count(c.warning, Log::Warning), 1u) << allLinesOf(log);
	}
	auto* panel = moveGroup.managementPanel();
	ASSERT_NE(panel, nullptr);
	auto& form = *panel->form();
	ASSERT_EQ(panel->goalPanel()->jointBoxes().size(), c.goal.size());

	// Only the joint a goal sets takes input; the others show where it and the robot put them.
	for (auto* b : panel->goalPanel()->jointBoxes())
		EXPECT_EQ(b->isReadOnly(), b->objectName().toStdString() != c.typedJoint) << b->objectName().toStdString();
	box(*panel, c.typedJoint)->setValue(c.typed);
	for (const auto& [joint, value] : c.goal)
		EXPECT_NEAR(box(*panel, joint)->value(), value, 1e-6) << joint;

	form.pushButton_plan->click();
	ASSERT_TRUE(panel->trajectoryPanel()->trajectory()) << panel->statusText().toStdString() << allLinesOf(log);
	auto* shown = dynamic_cast<Robotics::RobotTrajectory*>(panel->trajectoryPanel()->trajectory().get());
	ASSERT_NE(shown, nullptr);
	const auto* model = panel->goalPanel()->goalStateVisualization()->currentGoalState()->robotInstance()->robotModel().get();
	for (const auto& [joint, value] : c.goal)
		EXPECT_NEAR(shown->jointPositions().back()[model->jointIndex(joint)] * boxScale(joint) / hostScale(joint), value, 1e-4)
			<< "the path shown ends at the goal: " << joint;
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << form.pushButton_move->toolTip().toStdString();

	form.pushButton_move->click();
	const double target = c.typed / boxScale(c.typedJoint);
	ASSERT_TRUE(processUntil([&] { return std::abs(moveGroup.robot.position(c.typedJoint) - target) < 1e-6; }, 30s))
		<< moveGroup.robot.position(c.typedJoint) << "\n" << moveGroup.peer.output();
	for (const auto& [joint, value] : c.goal)
		EXPECT_NEAR(moveGroup.robot.position(joint), value / boxScale(joint), 1e-6) << "the robot is at the goal: " << joint;
	// move_group tells how the motion ended after its last joint state.
	EXPECT_TRUE(processUntil([&] { return !moveGroup.executions().empty(); }, 30s)) << moveGroup.peer.output();
	EXPECT_EQ(moveGroup.executions(), std::vector<std::string>{"1"}) << moveGroup.peer.output();
}

INSTANTIATE_TEST_SUITE_P(MimicJoints, RobotDescriptions, ::testing::ValuesIn(descriptions()),
	[](const ::testing::TestParamInfo<Description>& info) { return std::string(info.param.name); });

// The leader of a follower in the group is moved by someone else: the path move_group displays for
// it is not taken, the follower's box and the goal follow the robot, and a plan to that goal leaves
// the follower where the robot put it.
TEST(RobotDescriptions, AFollowerOfAJointOutsideTheGroupStaysWhereTheRobotIs)
{
	Log::CapturingSink log;
	MoveGroupWithRobot moveGroup("outside_leader_moves", test_support::third_finger_robot("finger_joint", {"elbow_joint", "finger3_joint"}),
		{"--initial", "finger_joint=0.02"});
	ASSERT_EQ(moveGroup.connect(), "");
	auto* panel = moveGroup.managementPanel();
	ASSERT_NE(panel, nullptr);
	auto* follower = box(*panel, "finger3_joint");
	EXPECT_NEAR(follower->value(), 25.0, 1e-6);

	// Another client moves the finger to 10 mm through the gripper group. The path move_group
	// displays for it moves finger3's leader, which is not in the group: the panel does not take
	// it (its Move would move a joint the panel does not draw). The goal follows the robot.
	auto gripper = MoveItControlStream::loadFromParameterServer(moveGroup.ns, "robot_description", "robot_description_semantic",
		"gripper", "gripper");
	ASSERT_TRUE(gripper->startAsync().get());
	ASSERT_TRUE(waitUntil([&] { return gripper->whyNoRobotState().empty(); }));
	Eigen::VectorXd fingers(2);
	fingers << 10.0, -10.0;
	ASSERT_EQ(gripper->requestPlan(fingers).status, MoveItControlStream::PlanStatus::Success) << allLinesOf(log);
	const std::string notTaken = "it moves finger_joint, which is outside the planning group hand; no path is held";
	ASSERT_TRUE(processUntil([&] { return log.count(notTaken, Log::Warning) > 0; })) << allLinesOf(log);
	EXPECT_EQ(log.count(notTaken, Log::Warning), 1u) << allLinesOf(log);
	EXPECT_FALSE(panel->trajectoryPanel()->trajectory());
	EXPECT_FALSE(panel->form()->pushButton_move->isEnabled());
	ASSERT_TRUE(gripper->requestMove());
	ASSERT_TRUE(processUntil([&] { return std::abs(moveGroup.robot.position("finger_joint") - 0.01) < 1e-6; }, 30s));
	EXPECT_TRUE(processUntil([&] { return std::abs(follower->value() - 15.0) < 1e-6; })) << follower->value();

	box(*panel, "elbow_joint")->setValue(20.0);
	EXPECT_NEAR(follower->value(), 15.0, 1e-6);
	panel->form()->pushButton_plan->click();
	ASSERT_TRUE(panel->trajectoryPanel()->trajectory()) << panel->statusText().toStdString() << allLinesOf(log);
	auto* shown = dynamic_cast<Robotics::RobotTrajectory*>(panel->trajectoryPanel()->trajectory().get());
	ASSERT_NE(shown, nullptr);
	EXPECT_NEAR(shown->jointPositions().back()[1], 15.0, 1e-6);
	panel->form()->pushButton_move->click();
	ASSERT_TRUE(processUntil([&] { return std::abs(moveGroup.robot.position("elbow_joint") - 20.0 * M_PI / 180.0) < 1e-6; }, 30s))
		<< moveGroup.peer.output();
	EXPECT_NEAR(moveGroup.robot.position("finger3_joint"), 0.015, 1e-9);
	EXPECT_TRUE(processUntil([&] { return moveGroup.executions().size() == 2; }, 30s)) << moveGroup.peer.output();
	EXPECT_EQ(moveGroup.executions(), (std::vector<std::string>{"1", "1"})) << moveGroup.peer.output();
}
