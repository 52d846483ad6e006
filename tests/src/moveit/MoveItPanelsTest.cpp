// The "Connect to MoveIt!" algorithm and panel and the MoveIt management panel, offscreen,
// against the simulated move_group: suggestions of namespaces and groups, computing into the
// data model, broken descriptions shown in the panel, planning, moving, stopping and the RViz
// toggle from the buttons. With TESSARYN_SCREENSHOT_DIR set, the panels are also saved there.

#include <gtest/gtest.h>

#include "CasterGroups.h"
#include "MoveItTestSupport.h"

#include "moveit/CreateMoveItControlStreamAlgorithm.h"
#include "moveit/CreateMoveItControlStreamController.h"
#include "moveit/ManageMoveItControlStreamAlgorithm.h"
#include "moveit/ManageMoveItControlStreamController.h"
#include "communication/SimpleROSListener.h"
#include "moveit/MoveItControlStream.h"
#include "moveit/MoveItRVizExternalComms.h"
#include "moveit/SuggestibleStringParamControl.h"
#include "plugin/ROSAlgorithmFactory.h"
#include "plugin/ROSControllerFactory.h"
#include "runtime/ROSManager.h"
#include "ui_ROSRobotStateController.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/View3D.h>
#include <Tessaryn/Robotics/JointTrajectoryVisualizationSubcontroller.h>
#include <Tessaryn/Robotics/RobotInstance.h>
#include <Tessaryn/Robotics/RobotGoalSubcontroller.h>
#include <Tessaryn/Util/String.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QMainWindow>
#include <QPushButton>

#include <moveit/move_group_interface/move_group_interface.h>
#include <moveit_msgs/msg/robot_state.hpp>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace Tessaryn::ROS::test;
using namespace std::chrono_literals;

namespace
{
	void registerPlugin()
	{
		static bool done = false;
		if (!done)
			FactoryRegistry::get().registerFactories(
				std::make_unique<ROSAlgorithmFactory>(), std::make_unique<ROSControllerFactory>(), nullptr, "Tessaryn.ROS");
		done = true;
	}

	bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (!done() && std::chrono::steady_clock::now() < end)
		{
			QApplication::processEvents();
			std::this_thread::sleep_for(10ms);
		}
		QApplication::processEvents();
		return done();
	}

	void saveScreenshot(QWidget& widget, const std::string& name)
	{
		const char* dir = std::getenv("TESSARYN_SCREENSHOT_DIR");
		if (!dir)
			return;
		widget.resize(widget.sizeHint().expandedTo(QSize(520, 640)));
		widget.show();
		QApplication::processEvents();
		widget.grab().save(QString::fromStdString(std::string(dir) + "/" + name));
	}

	std::vector<std::string> items(QComboBox* box)
	{
		std::vector<std::string> out;
		for (int i = 0; i < box->count(); ++i)
			out.push_back(box->itemText(i).toStdString());
		return out;
	}

	std::string allLinesOf(const Log::CapturingSink& log)
	{
		std::string out;
		for (const auto& r : log.records())
			out += r.text + "\n";
		return out;
	}

	void waitForMoveGroup(const std::string& ns)
	{
		waitUntil([&] { return MoveItControlStream::readRobotDescription(ns, "robot_description_semantic").has_value(); }, 60s);
	}
}

TEST(SuggestibleStringParamControl, ReadOnlyAttributeAndValues)
{
	struct Case
	{
		const char* value;
		bool locked;
	} cases[] = {{"TRUE", true}, {"1", true}, {"7", true}, {" -2", true}, {"false", false}, {"0", false}, {"abc", false},
		{"99999999999", false}};
	SuggestibleStringParamControl control("x", nullptr, 1);
	control.m_suggester = [] { return std::vector<std::string>{"/a", "/b"}; };
	control.updateWidget();
	EXPECT_EQ(items(control.comboBox()), (std::vector<std::string>{"/a", "/b"}));
	for (const auto& c : cases)
	{
		control.updateValue("/typed", {{"read-only", c.value}, {"tooltip", "tip"}});
		EXPECT_EQ(control.comboBox()->isEnabled(), !c.locked) << c.value;
		EXPECT_EQ(control.comboBox()->currentText(), "/typed");
		EXPECT_EQ(control.comboBox()->toolTip(), "tip");
	}
	Properties p;
	control.retrieveValue(&p);
	EXPECT_EQ(p.paramText("x").value_or(""), "/typed");
}

TEST(CreateMoveItControlStreamAlgorithm, MadeOnlyWithoutInputAndFailsOnBrokenDescriptions)
{
	EXPECT_TRUE(CreateMoveItControlStreamAlgorithm::createCompatible(DataList(), nullptr));
	{
		MoveItControlStream stream(nullptr, "/", "a", "b");
		EXPECT_FALSE(CreateMoveItControlStreamAlgorithm::createCompatible(DataList{&stream}, nullptr));
	}

	MoveGroupPeer peer({"--semantic", "invalid"});
	waitForMoveGroup("/");
	CreateMoveItControlStreamAlgorithm algorithm;
	algorithm.planningGroupName = "arm";
	EXPECT_NO_THROW(algorithm.compute());
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_EQ(algorithm.lastError(), "Could not parse SRDF");
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST(CreateMoveItControlStreamAlgorithm, MakesAndStartsTheStreamOrReportsWhyNot)
{
	MoveGroupPeer peer;
	waitForMoveGroup("/");
	CreateMoveItControlStreamAlgorithm algorithm;
	algorithm.planningGroupName = "arm";
	algorithm.start = false;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	auto output = algorithm.takeOutput();
	auto stream = output.extractFirst<MoveItControlStream>();
	ASSERT_TRUE(stream);
	EXPECT_EQ(stream->currentState(), Stream::Closed);
	EXPECT_EQ(algorithm.takeOutput().size(), 0) << "taken once";

	algorithm.start = true;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	stream = algorithm.takeOutput().extractFirst<MoveItControlStream>();
	ASSERT_TRUE(stream);
	EXPECT_TRUE(stream->isRunning());

	// A stream that can never open (three groups, none chosen) is a failed connect, started
	// or not: no output, and the reason.
	algorithm.planningGroupName = "";
	for (bool start : {false, true})
	{
		algorithm.start = start;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), CreateMoveItControlStreamAlgorithm::StartFailed) << start;
		EXPECT_NE(algorithm.lastError().find("choose one of: arm, gripper, arm_with_gripper"), std::string::npos)
			<< algorithm.lastError();
		EXPECT_EQ(algorithm.takeOutput().size(), 0) << start;
	}
}

TEST(CreateMoveItControlStreamController, SuggestsReachableMoveGroupsAndHandsTheStreamOver)
{
	registerPlugin();
	MoveGroupPeer root;
	MoveGroupPeer arm1({"--namespace", "/arm1"});
	MoveGroupPeer broken({"--namespace", "/broken", "--semantic", "invalid"});
	waitForMoveGroup("/");
	waitForMoveGroup("/arm1");
	waitForMoveGroup("/broken");

	QMainWindow window;
	ApplicationController application(&window);
	auto algorithm = std::make_unique<CreateMoveItControlStreamAlgorithm>();
	auto* controller = new CreateMoveItControlStreamController(algorithm.get());
	controller->init();
	auto namespaces = controller->moveItNamespaces();
	std::sort(namespaces.begin(), namespaces.end());
	EXPECT_EQ(namespaces, (std::vector<std::string>{"/", "/arm1", "/broken"}));
	const std::vector<std::string> groups{"arm", "gripper", "arm_with_gripper"};
	ASSERT_TRUE(controller->planningGroups().count("/arm1"));
	EXPECT_EQ(controller->planningGroups().at("/arm1"), groups);
	EXPECT_EQ(controller->planningGroups().count("/broken"), 0u);
	EXPECT_TRUE(controller->statusText().contains("/broken")) << controller->statusText().toStdString();
	EXPECT_TRUE(processUntil([&] { return controller->computeButton()->isEnabled(); })) << "the root move group is readable";

	// The group suggestions follow the namespace typed.
	controller->namespaceControl()->comboBox()->setCurrentText("/arm1");
	EXPECT_EQ(items(controller->planningGroupControl()->comboBox()), groups);
	// Typing a namespace where no move group runs does not wait there for the network: the
	// button follows once the check made elsewhere has answered.
	controller->namespaceControl()->comboBox()->setCurrentText("/nowhere");
	EXPECT_TRUE(items(controller->planningGroupControl()->comboBox()).empty());
	EXPECT_TRUE(controller->computeButton()->isEnabled());
	EXPECT_TRUE(processUntil([&] { return !controller->computeButton()->isEnabled(); }));
	controller->namespaceControl()->comboBox()->setCurrentText("/arm1");
	saveScreenshot(*controller, "connect-panel.png");

	// A broken description is shown in the panel; nothing escapes the slot.
	controller->namespaceControl()->comboBox()->setCurrentText("/broken");
	controller->planningGroupControl()->comboBox()->setCurrentText("arm");
	EXPECT_NO_THROW(controller->onCompute());
	EXPECT_EQ(controller->statusText(), "Could not parse SRDF");
	EXPECT_EQ(application.dataModel().size(), 0);

	// So is the reason a robot could not be used.
	controller->namespaceControl()->comboBox()->setCurrentText("/arm1");
	controller->planningGroupControl()->comboBox()->setCurrentText("");
	controller->onCompute();
	EXPECT_TRUE(controller->statusText().contains("choose one of: arm, gripper, arm_with_gripper"))
		<< controller->statusText().toStdString();
	EXPECT_EQ(application.dataModel().size(), 0);

	controller->planningGroupControl()->comboBox()->setCurrentText("arm");
	controller->onCompute();
	ASSERT_EQ(application.dataModel().size(), 1);
	auto* stream = dynamic_cast<MoveItControlStream*>(application.dataModel().item(0));
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->moveItNamespace(), "/arm1");
	EXPECT_TRUE(stream->isRunning());
	EXPECT_EQ(application.openAlgorithmCount(), 1);
	EXPECT_TRUE(controller->closeWasRequested());
	delete controller;
}

namespace
{
	struct ManagedStream
	{
		std::unique_ptr<MoveItControlStream> stream;
		std::unique_ptr<ManageMoveItControlStreamAlgorithm> algorithm;
		std::unique_ptr<ManageMoveItControlStreamController> controller;

		explicit ManagedStream(const std::string& ns, const std::string& group = "arm")
		{
			waitForMoveGroup(ns);
			stream = MoveItControlStream::loadFromParameterServer(ns, "robot_description", "robot_description_semantic", group, "arm");
			algorithm = std::make_unique<ManageMoveItControlStreamAlgorithm>(stream.get());
			controller = std::make_unique<ManageMoveItControlStreamController>(algorithm.get());
			controller->init();
		}
		~ManagedStream()
		{
			controller.reset();
			stream.reset();
		}
		Ui_ROSRobotStateController& form() { return *controller->form(); }
	};
}

TEST(ManageMoveItControlStreamController, PlansMovesAndStopsFromTheButtons)
{
	MoveGroupPeer peer;
	ManagedStream managed("/");
	auto& form = managed.form();
	EXPECT_TRUE(managed.controller->isEnabled());
	EXPECT_FALSE(form.groupBox_trajectory->isEnabled());
	EXPECT_FALSE(form.pushButton_move->isEnabled());
	EXPECT_TRUE(managed.controller->display()->is3DViewShown());

	ASSERT_TRUE(managed.stream->startAsync().get());
	// The goal starts at the robot's first state.
	auto* goal = managed.controller->goalPanel();
	ASSERT_TRUE(processUntil([&] { return goal->goalStateVisualization()->currentGoalState().has_value(); }));

	// A goal a quarter turn away at the elbow.
	goal->jointBoxes()[2]->setValue(60.0);
	form.pushButton_plan->click();
	EXPECT_TRUE(form.groupBox_trajectory->isEnabled());
	EXPECT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); }));
	ASSERT_TRUE(managed.controller->trajectoryPanel()->trajectory());
	EXPECT_GT(managed.controller->trajectoryPanel()->trajectory()->size(), 1);
	saveScreenshot(*managed.controller, "management-panel.png");

	form.pushButton_move->click();
	EXPECT_FALSE(form.groupBox_trajectory->isEnabled());
	EXPECT_FALSE(managed.controller->trajectoryPanel()->trajectory());
	// The displayed path of the plan may arrive after the click and makes Move possible again.
	ASSERT_TRUE(processUntil([&] {
		auto s = managed.stream->lastState();
		return s && std::abs(s->jointPositions()[2] - M_PI / 3) < 1e-3;
	}, 30s));
	saveScreenshot(*managed.controller, "management-panel-moved.png");
	form.pushButton_stop->click();
	EXPECT_FALSE(form.pushButton_move->isEnabled());

	// Without a goal nothing is planned.
	ASSERT_TRUE(peer.waitForOutput("event stop"));
	goal->goalStateVisualization()->clearGoalState();
	const std::string before = peer.output();
	form.pushButton_plan->click();
	EXPECT_EQ(managed.controller->statusText(), "Set a goal before planning");
	std::this_thread::sleep_for(300ms);
	EXPECT_EQ(peer.output(), before) << "no request reached the move group";

	// Reset takes the robot's current state as the goal.
	form.pushButton_reset->click();
	ASSERT_TRUE(goal->goalStateVisualization()->currentGoalState());
	EXPECT_NEAR(goal->goalStateVisualization()->currentGoalState()->jointPositions()[2], M_PI / 3, 1e-3);
}

TEST(ManageMoveItControlStreamController, RVizToggleAndStreamsWithoutRobot)
{
	MoveGroupPeer peer;
	ManagedStream managed("/");
	auto& form = managed.form();
	std::mutex mutex;
	std::vector<moveit_msgs::msg::RobotState> received;
	SimpleROSListener<moveit_msgs::msg::RobotState> rviz(MoveItRVizExternalComms::Topic, "moveit_msgs/RobotState",
		[&](const moveit_msgs::msg::RobotState& m) {
			std::lock_guard<std::mutex> lock(mutex);
			received.push_back(m);
		}, 10);
	ASSERT_TRUE(rviz.start());
	ASSERT_TRUE(managed.stream->startAsync().get());
	ASSERT_TRUE(processUntil([&] { return managed.controller->goalPanel()->goalStateVisualization()->currentGoalState().has_value(); }));
	form.checkBox_externalComms->setChecked(true);
	EXPECT_TRUE(managed.controller->hasRVizStream());
	// Every goal change goes to RViz (repeated until the subscription is matched; the goal
	// published when the toggle went on may arrive too).
	auto* elbow = managed.controller->goalPanel()->jointBoxes()[2];
	auto editedGoalArrived = [&] {
		std::lock_guard<std::mutex> lock(mutex);
		for (const auto& m : received)
		{
			if (m.joint_state.name.size() != 6u || m.joint_state.name[2] != "elbow_joint")
				continue;
			const double degrees = m.joint_state.position[2] * 180.0 / M_PI;
			if (std::abs(degrees - 40.0) < 1e-6 || std::abs(degrees - 45.0) < 1e-6)
				return true;
		}
		return false;
	};
	EXPECT_TRUE(processUntil([&] {
		elbow->setValue(elbow->value() > 44.0 ? 40.0 : 45.0);
		return editedGoalArrived();
	}));
	form.checkBox_externalComms->setChecked(false);
	EXPECT_FALSE(managed.controller->hasRVizStream());

	EXPECT_TRUE(ManageMoveItControlStreamAlgorithm::createCompatible(DataList{managed.stream.get()}, nullptr));
	EXPECT_FALSE(ManageMoveItControlStreamAlgorithm::createCompatible(DataList(), nullptr));
	EXPECT_FALSE(ManageMoveItControlStreamAlgorithm::createCompatible(DataList{managed.stream.get(), managed.stream.get()}, nullptr));

	Log::CapturingSink log;
	MoveItControlStream robotless(nullptr, "/", "robot_description", "robot_description_semantic");
	ManageMoveItControlStreamAlgorithm algorithm(&robotless);
	ManageMoveItControlStreamController controller(&algorithm);
	controller.init();
	EXPECT_EQ(log.count("No robot model, can't initialize", Log::Error), 1u);
	EXPECT_FALSE(controller.form()->groupBox_targets->isEnabled());
	controller.form()->pushButton_plan->click(); // does nothing, and does not crash
}

// The data model may delete the stream while its panel is open: the panel lets go of it and
// disables itself, and no button or redraw reaches the deleted stream.
TEST(ManageMoveItControlStreamController, AStreamRemovedFromTheDataModelDisablesThePanel)
{
	MoveGroupPeer peer;
	waitForMoveGroup("/");
	QMainWindow window;
	ApplicationController application(&window);
	auto* stream = static_cast<MoveItControlStream*>(application.dataModel().add(
		MoveItControlStream::loadFromParameterServer("/", "robot_description", "robot_description_semantic", "arm", "arm")));
	ASSERT_TRUE(stream->startAsync().get());
	ManageMoveItControlStreamAlgorithm algorithm(stream);
	ManageMoveItControlStreamController controller(&algorithm);
	controller.init();
	auto& form = *controller.form();
	ASSERT_TRUE(processUntil([&] { return controller.goalPanel()->goalStateVisualization()->currentGoalState().has_value(); }));
	form.checkBox_externalComms->setChecked(true);
	controller.goalPanel()->jointBoxes()[2]->setValue(30.0);
	form.pushButton_plan->click();
	ASSERT_TRUE(controller.trajectoryPanel()->trajectory());

	ASSERT_TRUE(application.dataModel().remove(stream));
	EXPECT_TRUE(processUntil([&] { return !form.groupBox_targets->isEnabled(); }));
	EXPECT_FALSE(controller.goalPanel()->isEnabled());
	EXPECT_FALSE(controller.trajectoryPanel()->trajectory());
	EXPECT_FALSE(controller.hasRVizStream());
	EXPECT_EQ(controller.statusText(), "The stream was removed");
	for (QPushButton* button : {form.pushButton_reset, form.pushButton_plan, form.pushButton_move, form.pushButton_stop})
		button->click();
	form.checkBox_externalComms->setChecked(true);
	EXPECT_FALSE(controller.hasRVizStream());
	controller.goalPanel()->jointBoxes()[2]->setValue(10.0);
	controller.display()->update();
	QApplication::processEvents();
}

// Discovery shows what is there: two move groups in one namespace are suggested twice, and
// a semantic description without any element gives no groups and no error.
TEST(CreateMoveItControlStreamController, SuggestsTwoMoveGroupsOfANamespaceTwiceAndAnEmptyDescriptionQuietly)
{
	registerPlugin();
	MoveGroupPeer first({"--namespace", "/twice"});
	MoveGroupPeer second({"--namespace", "/twice"});
	MoveGroupPeer empty({"--namespace", "/empty", "--semantic", "empty"});
	waitForMoveGroup("/twice");
	waitForMoveGroup("/empty");
	auto discovered = [] {
		auto nodes = TessarynROSManager::instance()->listNodes();
		return nodes ? std::count(nodes->begin(), nodes->end(), "/twice/move_group") : 0;
	};
	ASSERT_TRUE(waitUntil([&] { return discovered() == 2; }));

	QMainWindow window;
	ApplicationController application(&window);
	CreateMoveItControlStreamAlgorithm algorithm;
	CreateMoveItControlStreamController controller(&algorithm);
	controller.init();
	auto namespaces = controller.moveItNamespaces();
	std::sort(namespaces.begin(), namespaces.end());
	EXPECT_EQ(namespaces, (std::vector<std::string>{"/empty", "/twice", "/twice"}));
	EXPECT_EQ(controller.planningGroups().count("/twice"), 1u);
	EXPECT_EQ(controller.planningGroups().count("/empty"), 0u);
	EXPECT_TRUE(controller.statusText().isEmpty()) << controller.statusText().toStdString();
}

namespace
{
	/// The goal panel's box of a joint.
	QDoubleSpinBox* box(ManageMoveItControlStreamController& controller, const std::string& joint)
	{
		for (auto* b : controller.goalPanel()->jointBoxes())
			if (b->objectName().toStdString() == joint)
				return b;
		return nullptr;
	}
}

namespace
{
	/// The fixture arm with a mimic finger standing at elbow 60 degrees, whose driver leaves
	/// `unpublished` out of its joint states, and a panel on its group arm_with_gripper.
	struct HandAtSixtyDegrees
	{
		MoveGroupPeer peer;
		RobotJointStates robot;
		Log::CapturingSink log;
		ManagedStream managed;
		bool started;

		explicit HandAtSixtyDegrees(const std::string& unpublished)
			: peer(handFixture({"--initial", "elbow_joint=1.0471975512", "--unpublished", unpublished})), managed("/", "arm_with_gripper"),
			  started(managed.stream->startAsync().get())
		{
		}
	};
}

// The robot stands at elbow 60 degrees and its driver leaves out a joint of the group: there is no
// current robot state. Reset refuses (it never takes the model's defaults), nothing can be typed
// into a goal, Plan and Move send nothing and say why; the robot never moves.
TEST(ManageMoveItControlStreamController, WithoutARobotStateTheOperatorCannotPlanOrMove)
{
	HandAtSixtyDegrees hand("wrist_2_joint");
	auto& [peer, robot, log, managed, started] = hand;
	ASSERT_TRUE(started);
	ASSERT_TRUE(processUntil([&] { return robot.heard("elbow_joint") && log.count("Could not find joint wrist_2_joint") > 0; }));
	auto& form = managed.form();
	auto* goal = managed.controller->goalPanel()->goalStateVisualization();

	form.pushButton_reset->click();
	EXPECT_FALSE(goal->currentGoalState()) << "a goal made of the model's defaults";
	EXPECT_EQ(log.count("Not resetting the goal", Log::Warning), 1u);
	EXPECT_TRUE(managed.controller->statusText().contains("wrist_2_joint")) << managed.controller->statusText().toStdString();
	EXPECT_FALSE(box(*managed.controller, "wrist_1_joint")->isEnabled());
	box(*managed.controller, "wrist_1_joint")->setValue(5.0);
	EXPECT_FALSE(goal->currentGoalState());

	form.pushButton_plan->click();
	EXPECT_FALSE(managed.controller->trajectoryPanel()->trajectory());
	EXPECT_FALSE(form.pushButton_move->isEnabled());
	EXPECT_TRUE(form.pushButton_move->toolTip().contains("wrist_2_joint")) << form.pushButton_move->toolTip().toStdString();
	// Move, were it reached another way, sends nothing either and does not blame MoveIt.
	managed.controller->onMove();
	EXPECT_TRUE(managed.controller->statusText().contains("wrist_2_joint")) << managed.controller->statusText().toStdString();
	EXPECT_FALSE(managed.controller->statusText().contains("did not take")) << managed.controller->statusText().toStdString();
	EXPECT_EQ(peer.count("move_action"), 0u) << peer.output();
	EXPECT_EQ(peer.count("execute"), 0u) << peer.output();
	EXPECT_NEAR(robot.position("elbow_joint"), M_PI / 3, 1e-6);
	EXPECT_LT(robot.farthest("wrist_1_joint"), 1e-9);
}

// The driver does not publish the mimic finger: the robot state is still known (the finger
// follows its leader), Reset takes the robot where it stands, the follower is no input and shows
// where its leader puts it, and the robot moves along the path shown from the state shown: the
// elbow stays at 60 degrees while wrist_1 and the fingers move.
TEST(ManageMoveItControlStreamController, TheRobotMovesAlongThePathShownFromTheStateShown)
{
	HandAtSixtyDegrees hand("finger2_joint");
	auto& [peer, robot, log, managed, started] = hand;
	ASSERT_TRUE(started);
	auto& form = managed.form();
	auto* goal = managed.controller->goalPanel();
	// The goal takes the robot's first state by itself.
	ASSERT_TRUE(processUntil([&] { return goal->goalStateVisualization()->currentGoalState().has_value(); })) << allLinesOf(log);
	EXPECT_NEAR(box(*managed.controller, "elbow_joint")->value(), 60.0, 1e-3);

	auto* follower = box(*managed.controller, "finger2_joint");
	ASSERT_NE(follower, nullptr);
	EXPECT_TRUE(follower->isReadOnly());
	box(*managed.controller, "finger_joint")->setValue(20.0);
	EXPECT_NEAR(follower->value(), -20.0, 1e-9);
	box(*managed.controller, "wrist_1_joint")->setValue(5.0);
	form.pushButton_plan->click();
	ASSERT_TRUE(managed.controller->trajectoryPanel()->trajectory()) << managed.controller->statusText().toStdString() << allLinesOf(log);
	auto* shown = dynamic_cast<Robotics::RobotTrajectory*>(managed.controller->trajectoryPanel()->trajectory().get());
	ASSERT_NE(shown, nullptr);
	EXPECT_NEAR(shown->jointPositions().front()[2], M_PI / 3, 1e-6);
	EXPECT_NEAR(shown->jointPositions().back()[2], M_PI / 3, 1e-4);
	EXPECT_NEAR(shown->jointPositions().back()[3], 5.0 * M_PI / 180.0, 1e-6);
	EXPECT_NEAR(shown->jointPositions().back()[7], -20.0, 1e-6);
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); }));

	form.pushButton_move->click();
	EXPECT_TRUE(managed.controller->statusText().isEmpty()) << managed.controller->statusText().toStdString();
	ASSERT_TRUE(processUntil([&] { return std::abs(robot.position("wrist_1_joint") - 5.0 * M_PI / 180.0) < 1e-6; }, 30s))
		<< robot.position("wrist_1_joint");
	EXPECT_NEAR(robot.position("elbow_joint"), M_PI / 3, 1e-4);
	EXPECT_LT(std::abs(robot.farthest("elbow_joint") - M_PI / 3), 1e-4) << "the elbow swung";
	EXPECT_NEAR(robot.position("finger_joint"), 0.02, 1e-9);
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	const std::string out = peer.output();
	const auto at = out.find("execute ");
	const std::string line = out.substr(at, out.find('\n', at) - at);
	EXPECT_EQ(line.substr(line.rfind(' ')), " 1") << out;
	EXPECT_EQ(peer.count("execute "), 1u) << out;
}

namespace
{
	/// The position (degrees) of the model's joint `index` at the end of the path the trajectory panel
	/// shows; NaN for none.
	double shownEnd(ManageMoveItControlStreamController& controller, Eigen::Index index)
	{
		auto* shown = dynamic_cast<Robotics::RobotTrajectory*>(controller.trajectoryPanel()->trajectory().get());
		return shown && shown->size() > 0 ? shown->jointPositions().back()[index] * 180.0 / M_PI : std::nan("");
	}

	double shownElbowEnd(ManageMoveItControlStreamController& controller) { return shownEnd(controller, 2); }

	/// Starts the panel's stream and waits for the goal to take the robot's first state.
	bool startWithGoal(ManagedStream& managed)
	{
		return managed.stream->startAsync().get() &&
			processUntil([&] { return managed.controller->goalPanel()->goalStateVisualization()->currentGoalState().has_value(); });
	}
}

// Move runs the path shown when it is clicked. Our plan (elbow +30 degrees) is shown; then another
// MoveIt client on the same move_group (as MoveIt's own planning panel beside ours) plans elbow -30
// degrees, which move_group displays: the panel shows that path and its goal, and Move runs it.
TEST(ManageMoveItControlStreamController, MoveRunsThePathShownAlsoWhenAnotherClientPlannedIt)
{
	MoveGroupPeer peer;
	RobotJointStates robot;
	ManagedStream managed("/");
	auto& form = managed.form();
	ASSERT_TRUE(startWithGoal(managed));
	box(*managed.controller, "elbow_joint")->setValue(30.0);
	form.pushButton_plan->click();
	ASSERT_NEAR(shownElbowEnd(*managed.controller), 30.0, 1e-3) << managed.controller->statusText().toStdString();
	// move_group displays our own plan as well: that changes nothing.
	ASSERT_TRUE(peer.waitForOutput("move_action arm 1"));
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << form.pushButton_move->toolTip().toStdString();

	using moveit::planning_interface::MoveGroupInterface;
	auto node = std::make_shared<rclcpp::Node>("motion_planning_panel");
	MoveGroupInterface other(node, MoveGroupInterface::Options("arm", MoveGroupInterface::ROBOT_DESCRIPTION, "/"));
	ASSERT_TRUE(other.setJointValueTarget("elbow_joint", -30.0 * M_PI / 180.0));
	MoveGroupInterface::Plan theirs;
	ASSERT_EQ(other.plan(theirs).val, moveit_msgs::msg::MoveItErrorCodes::SUCCESS);
	ASSERT_TRUE(processUntil([&] { return std::abs(shownElbowEnd(*managed.controller) + 30.0) < 1e-3; }))
		<< shownElbowEnd(*managed.controller);
	EXPECT_NEAR(box(*managed.controller, "elbow_joint")->value(), -30.0, 1e-3);
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << form.pushButton_move->toolTip().toStdString();

	form.pushButton_move->click();
	EXPECT_TRUE(managed.controller->statusText().isEmpty()) << managed.controller->statusText().toStdString();
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	EXPECT_TRUE(waitUntil([&] { return std::abs(robot.position("elbow_joint") + 30.0 * M_PI / 180.0) < 1e-3; }))
		<< robot.position("elbow_joint") << "\n" << peer.output();
	EXPECT_EQ(peer.count("execute "), 1u) << peer.output();
}

// The joint states stop telling where the robot is now: its driver goes silent, drops the elbow or
// renames its joints. Move turns unavailable and says which joints are not heard (and what is heard
// instead), Plan refuses, nothing moves; once the driver reports again, the path shown goes.
TEST(ManageMoveItControlStreamController, MoveAndPlanFollowHowRecentTheJointStatesAre)
{
	MoveGroupPeer peer;
	RobotJointStates robot;
	Log::CapturingSink log;
	ManagedStream managed("/");
	auto& form = managed.form();
	ASSERT_TRUE(startWithGoal(managed));
	box(*managed.controller, "elbow_joint")->setValue(30.0);
	form.pushButton_plan->click();
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << managed.controller->statusText().toStdString();

	auto setMode = [&](const std::string& mode) { return peer.command("joint_states " + mode); };
	const std::string arm = "shoulder_pan_joint, shoulder_lift_joint, elbow_joint, wrist_1_joint, wrist_2_joint, wrist_3_joint";
	const struct
	{
		std::string mode, why, line;
	} cases[] = {
		{"silent", "(no recent state of " + arm + ")", ""},
		{"drop elbow_joint", "(no recent state of elbow_joint)",
			"The joint states no longer carry elbow_joint, which the robot model expects; nothing is planned or moved"},
		{"rename x_", "(no recent state of " + arm + "; the joint states name x_elbow_joint",
			"The joint states no longer carry " + arm + ", which the robot model expects (they name x_elbow_joint"},
	};
	for (const auto& c : cases)
	{
		ASSERT_TRUE(setMode(c.mode)) << c.mode;
		EXPECT_TRUE(processUntil([&] { return !form.pushButton_move->isEnabled(); }, 10s)) << c.mode;
		EXPECT_TRUE(form.pushButton_move->toolTip().contains(QString::fromStdString(c.why)))
			<< c.mode << ": " << form.pushButton_move->toolTip().toStdString();
		managed.controller->onMove();
		EXPECT_TRUE(managed.controller->statusText().contains(QString::fromStdString(c.why)))
			<< c.mode << ": " << managed.controller->statusText().toStdString();
		form.pushButton_plan->click();
		EXPECT_TRUE(managed.controller->statusText().startsWith("Not planning: "))
			<< c.mode << ": " << managed.controller->statusText().toStdString();
		EXPECT_TRUE(managed.controller->statusText().contains(QString::fromStdString(c.why)))
			<< c.mode << ": " << managed.controller->statusText().toStdString();
		// Said with the next joint state that lacks them, once.
		if (!c.line.empty())
		{
			EXPECT_TRUE(waitUntil([&] { return log.count(c.line, Log::Error) > 0; })) << c.mode << ": " << allLinesOf(log);
			EXPECT_EQ(log.count(c.line, Log::Error), 1u) << c.mode << ": " << allLinesOf(log);
		}
		ASSERT_TRUE(setMode("all")) << c.mode;
		EXPECT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); }, 10s))
			<< c.mode << ": " << form.pushButton_move->toolTip().toStdString();
	}
	EXPECT_EQ(peer.count("move_action"), 1u) << peer.output();
	EXPECT_EQ(peer.count("execute"), 0u) << peer.output();
	EXPECT_LT(robot.farthest("elbow_joint"), 1e-9);

	// The path shown all along goes once the robot's state is current again.
	EXPECT_NEAR(shownElbowEnd(*managed.controller), 30.0, 1e-3);
	form.pushButton_move->click();
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	EXPECT_TRUE(waitUntil([&] { return std::abs(robot.position("elbow_joint") - 30.0 * M_PI / 180.0) < 1e-3; }))
		<< robot.position("elbow_joint");
}

namespace
{
	/// A gripper driver beside the arm's: publishes finger_joint at 0 about once a second (a second
	/// after its last message plus the 40 ms its loop spends reading the hardware), while `running`.
	class SlowGripperDriver
	{
	public:
		SlowGripperDriver() : m_publisher("/joint_states", "sensor_msgs/JointState", 10)
		{
			m_publisher.start();
			m_thread = std::thread([this] {
				while (!m_end)
				{
					if (m_running)
					{
						sensor_msgs::msg::JointState message;
						message.name = {"finger_joint"};
						message.position = {0.0};
						m_publisher.publish(message);
						++m_sent;
					}
					std::unique_lock<std::mutex> lock(m_mutex);
					m_wake.wait_for(lock, 1040ms, [this] { return m_end.load(); });
				}
			});
		}
		~SlowGripperDriver()
		{
			m_end = true;
			m_wake.notify_all();
			m_thread.join();
		}
		void setRunning(bool running) { m_running = running; }
		int sent() const { return m_sent; }

	private:
		SimpleROSPublisher<sensor_msgs::msg::JointState> m_publisher;
		std::atomic<bool> m_running{true};
		std::atomic<bool> m_end{false};
		std::atomic<int> m_sent{0};
		std::mutex m_mutex;
		std::condition_variable m_wake;
		std::thread m_thread;
	};
}

// Joint states from two drivers: the arm's many times a second, the gripper's once a second. Move
// stays available and nothing says the finger is not heard. Once the gripper driver is silent for
// longer than the rule allows, Move says so and one line names the finger, however many arm
// messages come meanwhile; heard again, Move is back, and a second silence is a second line.
TEST(ManageMoveItControlStreamController, AJointPublishedOnceASecondIsNotReportedSilent)
{
	MoveGroupPeer peer(handFixture({"--unpublished", "finger_joint"}));
	SlowGripperDriver gripper;
	RobotJointStates robot;
	Log::CapturingSink log;
	ManagedStream managed("/", "arm_with_gripper");
	auto& form = managed.form();
	ASSERT_TRUE(startWithGoal(managed)) << allLinesOf(log);
	box(*managed.controller, "elbow_joint")->setValue(30.0);
	form.pushButton_plan->click();
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << managed.controller->statusText().toStdString() << allLinesOf(log);

	const std::string line = "The joint states no longer carry finger_joint";
	bool moveWentOff = false;
	const int first = gripper.sent();
	ASSERT_TRUE(processUntil([&] {
		moveWentOff = moveWentOff || !form.pushButton_move->isEnabled();
		return gripper.sent() >= first + 6;
	}, 30s));
	EXPECT_FALSE(moveWentOff) << form.pushButton_move->toolTip().toStdString();
	EXPECT_EQ(log.count(line), 0u) << allLinesOf(log);

	for (size_t episode = 1; episode <= 2; ++episode)
	{
		gripper.setRunning(false);
		ASSERT_TRUE(processUntil([&] { return !form.pushButton_move->isEnabled(); }, 10s)) << episode;
		EXPECT_TRUE(form.pushButton_move->toolTip().contains("no recent state of finger_joint")) << form.pushButton_move->toolTip().toStdString();
		ASSERT_TRUE(waitUntil([&] { return log.count(line, Log::Error) >= episode; })) << allLinesOf(log);
		// The arm's messages keep coming without the finger for another second and more.
		const int heard = robot.count();
		ASSERT_TRUE(waitUntil([&] { return robot.count() > heard + 50; }));
		EXPECT_EQ(log.count(line, Log::Error), episode) << allLinesOf(log);
		gripper.setRunning(true);
		EXPECT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); }, 10s)) << form.pushButton_move->toolTip().toStdString();
	}
	EXPECT_EQ(peer.count("execute"), 0u) << peer.output();

	// The path shown goes once the finger is heard again.
	form.pushButton_move->click();
	ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << peer.output();
	EXPECT_TRUE(waitUntil([&] { return std::abs(robot.position("elbow_joint") - 30.0 * M_PI / 180.0) < 1e-3; }))
		<< robot.position("elbow_joint");
}

namespace
{
	/// The error code of the last execution `peer` printed (" 1" for success), or "".
	std::string lastExecutionCode(MoveGroupPeer& peer)
	{
		const std::string out = peer.output();
		const auto at = out.rfind("execute ");
		if (at == std::string::npos)
			return {};
		const std::string line = out.substr(at, out.find('\n', at) - at);
		return line.substr(line.rfind(' '));
	}
}

// Goals reach every server of an action's name. A move_group freezes during a Move, which is given
// up on; the operator starts a second move_group of the same name, presses Stop and plans: Plan is
// refused, naming the action and how many answer. Continued, the frozen one cancels the motion given
// up on and runs nothing else. Once it has ended, the new move_group plans; a third one started
// beside it turns Move off with the reason, and Move sends nothing until it has ended. Then the path
// shown runs once, on the one move_group left.
TEST(ManageMoveItControlStreamController, NoGoalGoesWhileTwoMoveGroupsAnswerToOneName)
{
	const std::string preempted = " " + std::to_string(moveit_msgs::msg::MoveItErrorCodes::PREEMPTED);
	// Frozen, it stays on the graph for as long as its lease: longer than a loaded machine takes here.
	auto frozen = std::make_unique<MoveGroupPeer>(std::vector<std::string>{"--lease", "300"});
	RobotJointStates robot;
	Log::CapturingSink log;
	ManagedStream managed("/");
	auto& form = managed.form();
	ASSERT_TRUE(startWithGoal(managed));
	EXPECT_EQ(managed.stream->whySeveralMoveGroups(), "") << "a single move_group";
	box(*managed.controller, "elbow_joint")->setValue(30.0);
	form.pushButton_plan->click();
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << managed.controller->statusText().toStdString();

	frozen->signal(SIGSTOP);
	form.pushButton_move->click();
	EXPECT_TRUE(managed.controller->statusText().contains("end that one first")) << managed.controller->statusText().toStdString();
	auto fresh = std::make_unique<MoveGroupPeer>();
	form.pushButton_stop->click();
	const QString twoAnswer = "2 servers answer /move_action";
	ASSERT_TRUE(processUntil([&] { return !managed.stream->whySeveralMoveGroups().empty(); }))
		<< "the frozen move_group left the graph before the test got here";
	box(*managed.controller, "elbow_joint")->setValue(20.0);
	form.pushButton_plan->click();
	EXPECT_TRUE(managed.controller->statusText().startsWith("Not planning: " + twoAnswer)) << managed.controller->statusText().toStdString();
	EXPECT_NEAR(shownElbowEnd(*managed.controller), 30.0, 1e-3) << "the path shown before";
	EXPECT_EQ(log.count("Not planning: 2 servers answer /move_action", Log::Error), 1u) << allLinesOf(log);

	// Continued, it cancels the motion given up on; nothing else reaches it or the new one.
	frozen->signal(SIGCONT);
	ASSERT_TRUE(frozen->waitForOutput("execute ", 30s)) << frozen->output();
	EXPECT_EQ(lastExecutionCode(*frozen), preempted) << frozen->output();
	form.pushButton_plan->click();
	EXPECT_TRUE(managed.controller->statusText().startsWith("Not planning: " + twoAnswer)) << managed.controller->statusText().toStdString();
	EXPECT_EQ(frozen->count("move_action"), 1u) << "only the plan before the freeze\n" << frozen->output();
	EXPECT_EQ(frozen->count("execute "), 1u) << frozen->output();
	EXPECT_EQ(fresh->count("move_action"), 0u) << fresh->output();
	frozen.reset();
	ASSERT_TRUE(processUntil([&] { return managed.stream->whySeveralMoveGroups().empty(); }));
	form.pushButton_plan->click();
	ASSERT_NEAR(shownElbowEnd(*managed.controller), 20.0, 1e-3) << managed.controller->statusText().toStdString();
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << form.pushButton_move->toolTip().toStdString();

	{
		MoveGroupPeer third;
		ASSERT_TRUE(processUntil([&] { return !form.pushButton_move->isEnabled(); }));
		EXPECT_TRUE(form.pushButton_move->toolTip().contains(twoAnswer)) << form.pushButton_move->toolTip().toStdString();
		managed.controller->onMove();
		EXPECT_TRUE(managed.controller->statusText().startsWith("Not moving: " + twoAnswer)) << managed.controller->statusText().toStdString();
		EXPECT_EQ(third.count("execute"), 0u) << third.output();
	}
	EXPECT_EQ(fresh->count("execute"), 0u) << fresh->output();
	ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << form.pushButton_move->toolTip().toStdString();
	form.pushButton_move->click();
	ASSERT_TRUE(fresh->waitForOutput("execute ", 30s)) << fresh->output();
	EXPECT_TRUE(waitUntil([&] { return std::abs(robot.position("elbow_joint") - 20.0 * M_PI / 180.0) < 1e-3; })) << robot.position("elbow_joint");
	EXPECT_EQ(fresh->count("execute "), 1u) << fresh->output();
	EXPECT_EQ(lastExecutionCode(*fresh), " 1") << fresh->output();
}

// The panel is open for the group arm of the arm with a hand, a second arm's shoulder and a caster,
// the operator's plan (elbow +10 degrees) shown. move_group then displays paths a Move could not run
// as they are drawn (the panel draws the arm only): another client's gripper plan, a joint of no
// group of the panel, the elbow together with the second arm, a start 0.3 rad away, a joint the robot
// does not have. None of them is held or shown: the operator's path stays shown with Move available,
// one line says what was displayed and why it was not taken, and Move runs the operator's path; the
// robot moves no other joint. A path that lists a joint of no group standing where the robot is, is
// taken and runs.
TEST(ManageMoveItControlStreamController, ADisplayedPathThatMovesJointsNotDrawnOrCannotRunIsNotTaken)
{
	MoveGroupPeer peer(handFixture());
	RobotJointStates robot;
	Log::CapturingSink log;
	ManagedStream managed("/");
	auto& form = managed.form();
	ASSERT_TRUE(startWithGoal(managed));
	SimpleROSPublisher<moveit_msgs::msg::DisplayTrajectory> display(
		"/move_group/display_planned_path", "moveit_msgs/DisplayTrajectory", 10);
	ASSERT_TRUE(display.start());
	using moveit::planning_interface::MoveGroupInterface;
	auto node = std::make_shared<rclcpp::Node>("gripper_client");
	MoveGroupInterface gripper(node, MoveGroupInterface::Options("gripper", MoveGroupInterface::ROBOT_DESCRIPTION, "/"));
	// A display of move_group's own (another client's plan), or one published until it is heard.
	auto publishing = [&](moveit_msgs::msg::DisplayTrajectory shown) {
		return std::function<void()>([&display, shown] { display.publish(shown); });
	};
	const auto arm = armJoints();
	std::vector<double> elbowAway(6, 0.0), elbowFurther(6, 0.0);
	elbowAway[2] = 0.3;
	elbowFurther[2] = 0.5;
	const double elbowTaken = -0.2;
	bool gripperPlanned = false;
	const double inf = std::numeric_limits<double>::infinity();
	// The arm from where it stands with `joint` at `value` at waypoint `at` of eight (`what`: its
	// position, velocity or acceleration), the elbow to elbowTaken.
	auto armWith = [&](const std::string& joint, double value, size_t at = 1, const std::string& what = "position") {
		auto shown = displayedPath(arm, std::vector<double>(6, 0.0), std::vector<double>(6, 0.0));
		auto& points = shown.trajectory.front().joint_trajectory.points;
		points.resize(8, points.back());
		for (size_t k = 0; k < points.size(); ++k)
		{
			points[k].positions[2] = elbowTaken * static_cast<double>(k) / 7.0;
			points[k].velocities = points[k].accelerations = std::vector<double>(6, 0.0);
			points[k].time_from_start.nanosec = static_cast<uint32_t>(k * 100'000'000);
		}
		const auto index = static_cast<size_t>(std::find(arm.begin(), arm.end(), joint) - arm.begin());
		auto& point = points[at];
		(what == "position" ? point.positions : what == "velocity" ? point.velocities : point.accelerations)[index] = value;
		return shown;
	};
	// The arm with `twice` named a second time, one of the two columns moving by `by`.
	auto twice = [&](const std::string& joint, double by, bool secondMoves) {
		auto names = arm;
		names.push_back(joint);
		std::vector<double> to(7, 0.0);
		const auto first = static_cast<size_t>(std::find(arm.begin(), arm.end(), joint) - arm.begin());
		to[secondMoves ? 6 : first] = by;
		return displayedPath(names, std::vector<double>(7, 0.0), to);
	};
	std::vector<std::string> wholeRobot = arm;
	wholeRobot.insert(wholeRobot.end(), {"finger_joint", "finger2_joint", "caster_joint", "arm2_shoulder_joint"});
	std::vector<double> wholeEnd(wholeRobot.size(), 0.0);
	wholeEnd[2] = elbowTaken;
	auto inTwo = displayedPath(arm, std::vector<double>(6, 0.0), elbowFurther);
	inTwo.trajectory.push_back(inTwo.trajectory.front());
	inTwo.trajectory.front().joint_trajectory.points.back().positions[2] = elbowTaken;
	auto baseUnnamed = displayedPath(arm, std::vector<double>(6, 0.0), elbowFurther);
	baseUnnamed.trajectory.front().multi_dof_joint_trajectory.points.resize(2);
	baseUnnamed.trajectory.front().multi_dof_joint_trajectory.points[1].transforms.resize(1);
	auto noNames = displayedPath({}, {}, {});
	// The gripper's driver publishes only when the gripper moves: not heard for 3 s.
	auto gripperOnChange = [&] {
		ASSERT_TRUE(peer.command("joint_states drop finger_joint,finger2_joint"));
		ASSERT_TRUE(waitUntil([&] { return robot.silentFor("finger_joint") > 3s; }, 20s));
	};
	const struct
	{
		const char* what;
		std::function<void()> display; // repeated until the line is said (or the path is shown)
		std::string line;				// empty: the path is taken and runs
		std::function<void()> prepare = [] {};
	} cases[] = {
		{"another client's gripper plan", [&] {
			 if (gripperPlanned)
				 return;
			 gripperPlanned = true;
			 MoveGroupInterface::Plan theirs;
			 ASSERT_TRUE(gripper.setJointValueTarget("finger_joint", 0.03));
			 ASSERT_EQ(gripper.plan(theirs).val, moveit_msgs::msg::MoveItErrorCodes::SUCCESS);
		 }, "waypoints of finger_joint): it moves finger_joint, which is outside the planning group arm"},
		{"the second arm's shoulder", publishing(displayedPath({"arm2_shoulder_joint"}, {0.0}, {1.0})),
			"(2 waypoints of arm2_shoulder_joint): it moves arm2_shoulder_joint, which is outside the planning group arm"},
		{"the caster, in no group", publishing(displayedPath({"caster_joint"}, {0.0}, {3.0})),
			"it moves caster_joint, which is outside the planning group arm"},
		{"the elbow and the second arm", publishing(displayedPath({"elbow_joint", "arm2_shoulder_joint"}, {0.0, 0.0}, {0.2, 1.0})),
			"(2 waypoints of elbow_joint, arm2_shoulder_joint): it moves arm2_shoulder_joint, which is outside the planning group arm"},
		{"a start 0.3 rad away", publishing(displayedPath(arm, elbowAway, elbowFurther)),
			"it does not start at the robot's current state (elbow_joint is at 0.000000, the motion starts at 0.300000)"},
		{"a joint the robot does not have", publishing(displayedPath({"elbow_joint", "wheel_joint"}, {0.0, 0.0}, {0.2, 1.0})),
			"it names wheel_joint, which the robot description does not have"},
		{"the elbow with the caster standing", publishing(displayedPath({"elbow_joint", "caster_joint"}, {0.0, 0.0}, {elbowTaken, 0.0})),
			""},
		{"the elbow named twice, the second moving", publishing(twice("elbow_joint", 0.5, true)), "it names elbow_joint more than once"},
		{"the elbow named twice, the first moving", publishing(twice("elbow_joint", 0.5, false)), "it names elbow_joint more than once"},
		{"the shoulder named twice", publishing(twice("shoulder_pan_joint", 1.0, true)), "it names shoulder_pan_joint more than once"},
		{"wrist_1 named twice", publishing(twice("wrist_1_joint", -0.8, true)), "it names wrist_1_joint more than once"},
		{"the elbow ending at +inf", publishing(armWith("elbow_joint", inf, 7)),
			"it gives elbow_joint the position inf at waypoint 8 of 8, which is not a finite number"},
		{"the elbow ending at -inf", publishing(armWith("elbow_joint", -inf, 7)), "it gives elbow_joint the position -inf at waypoint 8 of 8"},
		{"the elbow not a number at waypoint 5", publishing(armWith("elbow_joint", std::nan(""), 4)),
			"it gives elbow_joint the position nan at waypoint 5 of 8"},
		{"a velocity not a number", publishing(armWith("wrist_1_joint", std::nan(""), 3, "velocity")),
			"it gives wrist_1_joint the velocity nan at waypoint 4 of 8"},
		{"an infinite acceleration", publishing(armWith("wrist_1_joint", inf, 3, "acceleration")),
			"it gives wrist_1_joint the acceleration inf at waypoint 4 of 8"},
		{"the elbow to 9 rad, beyond its limit", publishing(armWith("elbow_joint", 9.0, 7)),
			"it moves elbow_joint to 9.000000 at waypoint 8 of 8, beyond its limits (-2.618000 to 2.618000)"},
		{"two trajectories", publishing(inTwo),
			"(2 trajectories: 2 waypoints of " + String::join(arm, ", ") + "; 2 waypoints of " + String::join(arm, ", ") +
				"): it is made of 2 trajectories, which a Move does not run as one path"},
		{"multi-DOF joints without names", publishing(baseUnnamed), "it moves multi-DOF joints, which the panel does not draw"},
		// Ignored without a word: only the display after it is said.
		{"no joint names", [&] {
			 display.publish(noNames);
			 display.publish(displayedPath({"elbow_joint", "wheel_joint"}, {0.0, 0.0}, {0.2, 2.0}));
		 }, "it names wheel_joint, which the robot description does not have"},
		{"the whole robot, the gripper standing but not heard lately", publishing(displayedPath(wholeRobot,
			std::vector<double>(wholeRobot.size(), 0.0), wholeEnd)), "", gripperOnChange},
	};
	for (const auto& c : cases)
	{
		// Each row starts with the robot at rest where it started and the operator's plan shown.
		ASSERT_TRUE(peer.command("reset")) << c.what;
		ASSERT_TRUE(processUntil([&] {
			auto s = managed.stream->lastState();
			return s && s->jointPositions().cwiseAbs().maxCoeff() < 1e-9;
		})) << c.what;
		peer.forgetOutput();
		log.clear();
		box(*managed.controller, "elbow_joint")->setValue(10.0);
		form.pushButton_plan->click();
		ASSERT_NEAR(shownElbowEnd(*managed.controller), 10.0, 1e-3) << c.what << ": " << managed.controller->statusText().toStdString();
		ASSERT_TRUE(peer.waitForOutput("move_action arm 1")) << c.what;
		ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << c.what;
		const auto ours = managed.stream->heldPath();
		c.prepare();

		if (c.line.empty())
		{
			ASSERT_TRUE(processUntil([&] {
				c.display();
				return std::abs(shownElbowEnd(*managed.controller) - elbowTaken * 180.0 / M_PI) < 1e-3;
			})) << c.what << ": " << allLinesOf(log);
			ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << c.what;
			form.pushButton_move->click();
			ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << c.what << ": " << peer.output();
			EXPECT_TRUE(waitUntil([&] { return std::abs(robot.position("elbow_joint") - elbowTaken) < 1e-6; }))
				<< c.what << ": " << robot.position("elbow_joint");
			EXPECT_LT(robot.farthest("caster_joint"), 1e-9) << c.what;
			continue;
		}
		ASSERT_TRUE(processUntil([&] {
			c.display();
			return log.count(c.line) > 0;
		})) << c.what << ": " << allLinesOf(log);
		QApplication::processEvents();
		EXPECT_EQ(managed.stream->heldPath().id, ours.id) << c.what;
		EXPECT_EQ(managed.controller->trajectoryPanel()->trajectory(), ours.trajectory) << c.what << ": not shown as ours";
		EXPECT_NEAR(box(*managed.controller, "elbow_joint")->value(), 10.0, 1e-3) << c.what << ": the goal stays";
		EXPECT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); })) << c.what << ": " << form.pushButton_move->toolTip().toStdString();

		form.pushButton_move->click();
		EXPECT_TRUE(managed.controller->statusText().isEmpty()) << c.what << ": " << managed.controller->statusText().toStdString();
		ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << c.what << ": " << peer.output();
		EXPECT_TRUE(waitUntil([&] { return std::abs(robot.position("elbow_joint") - M_PI / 18) < 1e-6; }))
			<< c.what << ": " << robot.position("elbow_joint");
		const std::string out = peer.output();
		const auto at = out.find("execute ");
		EXPECT_EQ(out.substr(at, out.find('\n', at) - at), "execute " + std::to_string(ours.trajectory->size()) + " 1") << c.what << ": " << out;
		EXPECT_EQ(peer.count("execute "), 1u) << c.what << ": " << out;
		EXPECT_EQ(log.count(c.line), 1u) << c.what << ": one line, " << allLinesOf(log);
		EXPECT_EQ(log.count("Not taking the path MoveIt displayed"), 1u) << c.what << ": " << allLinesOf(log);
		for (const char* joint : {"finger_joint", "finger2_joint", "arm2_shoulder_joint", "caster_joint", "shoulder_pan_joint", "wrist_1_joint"})
			EXPECT_LT(robot.farthest(joint), 1e-9) << c.what << ": " << joint << " moved";
	}
}

// A continuous joint (the caster) of several turns: a goal the operator did not touch for it keeps
// where the robot is, however many turns that is, and its box shows it; a path that writes the
// caster's angle a turn away starts where the robot is and stands still where it stays, as
// planners that keep continuous joints within one turn write it. The robot moves as the path shown.
TEST(ManageMoveItControlStreamController, AContinuousJointKeepsItsTurnsAndComparesAsAnAngle)
{
	const char* root = std::getenv("TESSARYN_TEST_SOURCE_DIR");
	MoveGroupPeer peer({"--urdf", std::string(root ? root : "tests") + "/fixtures/robots/tessaryn_arm_hand.urdf", "--srdf",
		writeTemporary("caster-groups.srdf", casterGroupsSrdf()), "--lifetime", "0"});
	RobotJointStates robot;
	Log::CapturingSink log;
	const double turn = 2.0 * M_PI, caster = 3.474532;
	std::vector<std::string> armAndCaster = armJoints();
	armAndCaster.push_back("caster_joint");
	std::vector<double> casterAway(7, 0.0), casterAwayElbow(7, 0.0);
	casterAway[6] = casterAwayElbow[6] = caster - turn;
	casterAwayElbow[2] = -0.2;
	const struct
	{
		const char* what;
		std::string group;
		double casterAt;
		std::optional<moveit_msgs::msg::DisplayTrajectory> display; // none: the operator plans the elbow to 10 degrees
		double elbowEnd, casterEnd;									// the robot's, as its joint states give them
	} cases[] = {
		{"seven radians, the operator's plan", "arm_and_base", 7.0, std::nullopt, M_PI / 18, 7.0},
		{"minus seven and a half radians, the operator's plan", "arm_and_base", -7.5, std::nullopt, M_PI / 18, -7.5},
		{"its own group, a path from a turn back", "base", caster,
			displayedPath({"caster_joint"}, {caster - turn}, {caster - turn + 0.5}), 0.0, caster - turn + 0.5},
		{"standing a turn back beside the arm's path", "arm", caster, displayedPath(armAndCaster, casterAway, casterAwayElbow), -0.2,
			caster - turn},
	};
	for (const auto& c : cases)
	{
		ASSERT_TRUE(peer.command("start caster_joint=" + std::to_string(c.casterAt))) << c.what;
		ASSERT_TRUE(waitUntil([&] {
			return std::abs(robot.position("caster_joint") - c.casterAt) < 1e-9 && std::abs(robot.position("elbow_joint")) < 1e-9;
		})) << c.what;
		peer.forgetOutput();
		ManagedStream managed("/", c.group);
		auto& form = managed.form();
		ASSERT_TRUE(startWithGoal(managed)) << c.what;
		const auto casterIndex = managed.stream->robotModel()->jointIndex("caster_joint");
		const auto elbowIndex = managed.stream->robotModel()->jointIndex("elbow_joint");
		if (!c.display)
		{
			form.pushButton_reset->click();
			ASSERT_NE(box(*managed.controller, "caster_joint"), nullptr) << c.what;
			EXPECT_NEAR(box(*managed.controller, "caster_joint")->value(), c.casterAt * 180.0 / M_PI, 1e-3) << c.what;
			box(*managed.controller, "elbow_joint")->setValue(10.0);
			EXPECT_NEAR(managed.controller->goalPanel()->goalStateVisualization()->currentGoalState()->jointPositions()[casterIndex],
				c.casterAt, 1e-12) << c.what << ": the goal keeps the caster where the robot is";
			form.pushButton_plan->click();
			ASSERT_NEAR(shownEnd(*managed.controller, elbowIndex), 10.0, 1e-3) << c.what << ": " << managed.controller->statusText().toStdString();
			EXPECT_NEAR(shownEnd(*managed.controller, casterIndex), c.casterAt * 180.0 / M_PI, 1e-6) << c.what;
		}
		else
		{
			SimpleROSPublisher<moveit_msgs::msg::DisplayTrajectory> display(
				"/move_group/display_planned_path", "moveit_msgs/DisplayTrajectory", 10);
			ASSERT_TRUE(display.start());
			ASSERT_TRUE(processUntil([&] {
				display.publish(*c.display);
				return managed.stream->heldPath().id != 0;
			})) << c.what << ": " << allLinesOf(log);
		}
		ASSERT_TRUE(processUntil([&] { return form.pushButton_move->isEnabled(); }))
			<< c.what << ": " << form.pushButton_move->toolTip().toStdString();
		form.pushButton_move->click();
		ASSERT_TRUE(peer.waitForOutput("execute ", 30s)) << c.what << ": " << peer.output();
		EXPECT_TRUE(waitUntil([&] {
			return std::abs(robot.position("elbow_joint") - c.elbowEnd) < 1e-6 && std::abs(robot.position("caster_joint") - c.casterEnd) < 1e-6;
		})) << c.what << ": elbow " << robot.position("elbow_joint") << ", caster " << robot.position("caster_joint");
		EXPECT_EQ(peer.count("execute "), 1u) << c.what << ": " << peer.output();
	}
}
