// Robot models from URDF and SRDF text, forward kinematics, trajectories made from joint
// waypoints, and the robot-state stream's hand-over of states to its consumers.

#include <gtest/gtest.h>

#include "robot_fixture.hpp"
#include "third_finger.hpp"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Robotics/RobotInstance.h>
#include <Tessaryn/Robotics/RobotModel.h>
#include <Tessaryn/Robotics/RobotStateStream.h>

#include <cmath>
#include <map>

using namespace Tessaryn;
using namespace Tessaryn::Robotics;
using test_support::robot_fixture;

namespace
{
	std::unique_ptr<RobotModel> loadArm(const std::string& group = "arm", std::string* error = nullptr)
	{
		return RobotModel::loadFromBuffers({}, robot_fixture("tessaryn_arm.urdf"), robot_fixture("tessaryn_arm.srdf"), group,
			{"base_link", "tool0", "tool0"}, error);
	}
}

TEST(RobotModel, ReadsTheGroupsAndTheMainGroupsChainInKinematicOrder)
{
	std::string error;
	auto model = loadArm("arm", &error);
	ASSERT_TRUE(model) << error;
	EXPECT_EQ(model->planningGroupNames(), (std::vector<std::string>{"arm", "gripper", "arm_with_gripper"}));
	EXPECT_EQ(model->jointNames(true), (std::vector<std::string>{"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint",
										   "wrist_1_joint", "wrist_2_joint", "wrist_3_joint"}));
	// The fixed flange joint belongs to the chain but is no model joint.
	EXPECT_EQ(model->jointNames(false).back(), "tool0_joint");
	EXPECT_EQ(model->jointCount(), 6);
	EXPECT_EQ(model->mainGroup().baseLink(), "base_link");
	EXPECT_EQ(model->mainGroup().tipLink(), "tool0");
	for (const auto& j : model->mainGroup().segments().joints(true))
		EXPECT_EQ(j.type(), RevoluteJoint) << j.name();
	ASSERT_NE(model->joint("finger_joint"), nullptr);
	EXPECT_EQ(model->joint("finger_joint")->type(), PrismaticJoint);
	EXPECT_EQ(model->jointIndex("elbow_joint"), 2);
	EXPECT_EQ(model->jointIndex("finger_joint"), -1);
}

TEST(RobotModel, ForwardKinematicsInMillimetres)
{
	auto model = loadArm();
	ASSERT_TRUE(model);
	Eigen::VectorXd q = Eigen::VectorXd::Zero(6);
	EXPECT_TRUE(model->flangePose(q).translation().isApprox(Eigen::Vector3d(0, 0, 1260), 1e-9));
	// Lifting the shoulder by a quarter turn about y lays everything above it along +x.
	q[1] = M_PI / 2;
	EXPECT_TRUE(model->flangePose(q).translation().isApprox(Eigen::Vector3d(1010, 0, 250), 1e-9))
		<< model->flangePose(q).translation().transpose();
	// Base, then one pose per segment.
	EXPECT_EQ(model->linkPoses(q).size(), 8u);
}

TEST(RobotModel, PrismaticJointsAndTheirLimitsAreInMillimetres)
{
	auto model = loadArm("gripper");
	ASSERT_TRUE(model);
	ASSERT_EQ(model->jointNames(true), std::vector<std::string>{"finger_joint"});
	const auto joints = model->mainGroup().segments().joints(true);
	EXPECT_EQ(joints[0].type(), PrismaticJoint);
	EXPECT_DOUBLE_EQ(joints[0].upper(), 40.0);
	Eigen::VectorXd q(1);
	q << 20.0;
	EXPECT_TRUE(model->flangePose(q).translation().isApprox(Eigen::Vector3d(20, 0, 25), 1e-9))
		<< model->flangePose(q).translation().transpose();
}

TEST(RobotModel, SubgroupsContributeTheirJointsOnce)
{
	auto model = loadArm("arm_with_gripper");
	ASSERT_TRUE(model);
	EXPECT_EQ(model->jointCount(), 7);
	EXPECT_EQ(model->jointNames(true).back(), "finger_joint");
}

TEST(RobotModel, BrokenDescriptionsAndUnknownGroupsGiveNoModelAndAReason)
{
	const std::string urdf = robot_fixture("tessaryn_arm.urdf");
	const std::string srdf = robot_fixture("tessaryn_arm.srdf");
	struct Case
	{
		const char* what;
		std::string urdf, srdf, group;
	} cases[] = {
		{"urdf not xml", "<robot name='x'><link", srdf, "arm"},
		{"urdf empty", "", srdf, "arm"},
		{"srdf not xml", urdf, "<robot><group name='arm'>", "arm"},
		{"srdf without robot", urdf, "<other/>", "arm"},
		{"group without name", urdf, "<robot><group/></robot>", "arm"},
		{"unknown group", urdf, srdf, "legs"},
		{"empty group", urdf, srdf, ""},
		{"chain to a missing link", urdf, "<robot><group name='g'><chain base_link='base_link' tip_link='nowhere'/></group></robot>", "g"},
	};
	for (const auto& c : cases)
	{
		std::string error;
		EXPECT_FALSE(RobotModel::loadFromBuffers({}, c.urdf, c.srdf, c.group, {}, &error)) << c.what;
		EXPECT_FALSE(error.empty()) << c.what;
	}
}

// A mimic joint follows its leader in its own units: a sliding follower's offset is metres in the
// description and millimetres on the host side, also when it follows a rotating leader.
TEST(RobotModel, MimicJointsFollowTheirLeadersInTheirOwnUnits)
{
	std::string urdf = robot_fixture("tessaryn_arm_hand.urdf");
	urdf.insert(urdf.find("</robot>"), "<link name='slide_link'/><joint name='slide_joint' type='prismatic'>"
		"<parent link='tool0'/><child link='slide_link'/><axis xyz='0 0 1'/><limit lower='-1' upper='1' effort='1' velocity='1'/>"
		"<mimic joint='wrist_3_joint' multiplier='0.01' offset='0.005'/></joint>");
	std::string srdf = robot_fixture("tessaryn_arm_hand.srdf");
	srdf.insert(srdf.find("</robot>"), "<group name='slide'><joint name='wrist_3_joint'/><joint name='slide_joint'/></group>");
	std::string error;
	auto gripper = RobotModel::loadFromBuffers({}, urdf, srdf, "gripper", {}, &error);
	auto slide = RobotModel::loadFromBuffers({}, urdf, srdf, "slide", {}, &error);
	ASSERT_TRUE(gripper && slide) << error;
	ASSERT_EQ(gripper->jointNames(), (std::vector<std::string>{"finger_joint", "finger2_joint"}));
	ASSERT_TRUE(gripper->joint("finger2_joint")->mimic());
	EXPECT_FALSE(gripper->joint("finger_joint")->mimic());
	EXPECT_EQ(gripper->joint("finger2_joint")->mimic()->leader, "finger_joint");
	const struct
	{
		const RobotModel& model;
		Eigen::Vector2d given, followed;
	} cases[] = {
		{*gripper, {20.0, 3.0}, {20.0, -20.0}},
		{*gripper, {0.0, 0.0}, {0.0, 0.0}},
		// 2 rad at the wrist: 0.01 * 2 + 0.005 m = 25 mm
		{*slide, {2.0, 0.0}, {2.0, 25.0}},
	};
	for (const auto& c : cases)
	{
		Eigen::VectorXd q = c.given;
		c.model.followLeaders(q);
		EXPECT_LT((q - c.followed).cwiseAbs().maxCoeff(), 1e-9) << q.transpose();
	}
	EXPECT_NEAR(slide->defaultPositions()[1], 5.0, 1e-9);
	// Joints outside the model's group stay what they are in the description.
	EXPECT_FALSE(gripper->joint("caster_joint")->mimic());
}

namespace
{
	std::unique_ptr<RobotModel> loadHand(const test_support::RobotDescription& robot, std::string* error)
	{
		return RobotModel::loadFromBuffers({}, robot.urdf, robot.srdf, "hand", {}, error);
	}
}

// A follower listed before its leader follows it at once: chains resolve to their root whatever
// the order of the group, also through a joint outside the group, and the rest positions agree.
TEST(RobotModel, MimicChainsAreFollowedToTheirRootWhateverTheOrder)
{
	const struct
	{
		const char* what;
		std::vector<std::string> joints;
	} cases[] = {
		{"follower first", {"finger3_joint", "finger2_joint", "finger_joint"}},
		{"leader first", {"finger_joint", "finger2_joint", "finger3_joint"}},
		{"middle first", {"finger2_joint", "finger3_joint", "finger_joint"}},
		{"through a joint outside the group", {"finger3_joint", "finger_joint"}},
	};
	for (const auto& c : cases)
	{
		std::string error;
		auto model = loadHand(test_support::third_finger_robot("finger2_joint", c.joints), &error);
		ASSERT_TRUE(model) << c.what << ": " << error;
		// finger at 10 mm: finger2 = -finger, finger3 = finger2 + 5 mm.
		const std::map<std::string, double> expected{{"finger_joint", 10.0}, {"finger2_joint", -10.0}, {"finger3_joint", -5.0}};
		Eigen::VectorXd q = Eigen::VectorXd::Constant(model->jointCount(), 33.0);
		q[model->jointIndex("finger_joint")] = 10.0;
		model->followLeaders(q);
		for (const auto& name : c.joints)
			EXPECT_NEAR(q[model->jointIndex(name)], expected.at(name), 1e-9) << c.what << ", " << name;
		EXPECT_NEAR(model->defaultPositions()[model->jointIndex("finger3_joint")], 5.0, 1e-9) << c.what;
		EXPECT_TRUE(model->joint("finger_joint")->settable()) << c.what;
		EXPECT_FALSE(model->joint("finger3_joint")->settable()) << c.what;
	}
}

// A joint that mimics itself or a circle of mimic joints has no position: no model, and the
// reason names the joints. A mimic of a joint that is missing or does not move is held where the
// robot is, with a line naming it; so is a follower of a joint outside the group, whose goal value
// is where the robot's state puts it.
TEST(RobotModel, MalformedMimicJoints)
{
	using test_support::third_finger_robot;
	const struct
	{
		const char* what;
		test_support::RobotDescription robot;
		std::string refused;   ///< part of the reason; empty when the model loads
		std::string warning;   ///< part of the line said at load
		bool held;             ///< finger3 takes the robot's value
	} cases[] = {
		{"mimics itself", third_finger_robot("finger3_joint", {"finger_joint", "finger3_joint"}), "mimics itself: finger3_joint", "", false},
		{"two mimic each other", third_finger_robot("finger4_joint", {"finger_joint", "finger3_joint"}, test_support::fourth_finger()),
			"circle: finger3_joint follows finger4_joint, which follows finger3_joint", "", false},
		{"a circle outside the group", third_finger_robot("finger4_joint", {"finger_joint"}, test_support::fourth_finger()), "in a circle", "", false},
		{"missing leader", third_finger_robot("nosuch_joint", {"finger_joint", "finger3_joint"}), "",
			"Joint finger3_joint mimics nosuch_joint, which the robot does not have", true},
		{"fixed leader", third_finger_robot("tool0_joint", {"finger_joint", "finger3_joint"}), "",
			"Joint finger3_joint mimics tool0_joint, a fixed joint", true},
		{"leader outside the group", third_finger_robot("finger_joint", {"elbow_joint", "finger3_joint"}), "", "", true},
	};
	for (const auto& c : cases)
	{
		Log::CapturingSink log;
		std::string error;
		auto model = loadHand(c.robot, &error);
		if (!c.refused.empty())
		{
			EXPECT_FALSE(model) << c.what;
			EXPECT_NE(error.find(c.refused), std::string::npos) << c.what << ": " << error;
			continue;
		}
		ASSERT_TRUE(model) << c.what << ": " << error;
		if (!c.warning.empty())
		{
			EXPECT_EQ(log.count(c.warning, Log::Warning), 1u) << c.what;
		}
		else
		{
			EXPECT_EQ(log.count("mimics", Log::Warning), 0u) << c.what;
		}
		const RobotJoint* finger3 = model->joint("finger3_joint");
		EXPECT_FALSE(finger3->settable()) << c.what;
		EXPECT_EQ(finger3->mimic().has_value(), c.warning.empty()) << c.what;
		const int i = model->jointIndex("finger3_joint");
		Eigen::VectorXd q = Eigen::VectorXd::Constant(model->jointCount(), 1.0);
		const Eigen::VectorXd robot = Eigen::VectorXd::Constant(model->jointCount(), 7.0);
		model->followLeaders(q, &robot);
		EXPECT_NEAR(q[i], c.held ? 7.0 : 1.0, 1e-9) << c.what;
		EXPECT_NEAR(q[1 - i], 1.0, 1e-9) << c.what << ": a joint a goal sets keeps the goal's value";
		model->followLeaders(q);
		EXPECT_NEAR(q[i], c.held ? 7.0 : 1.0, 1e-9) << c.what << ": without the robot's state nothing changes";
	}
}

TEST(RobotInstance, TrajectoriesHoldTheFlangePoseAndJointsOfEachWaypoint)
{
	auto instance = std::make_shared<RobotInstance>(std::shared_ptr<const RobotModel>(loadArm()));
	Eigen::VectorXd a = Eigen::VectorXd::Zero(6), b = Eigen::VectorXd::Zero(6);
	b[1] = M_PI / 2;
	auto sequence = instance->createTrajectory({a, b}, {0.0, 1.5});
	ASSERT_EQ(sequence->size(), 2);
	EXPECT_DOUBLE_EQ(sequence->timestamp(1), 1.5);
	EXPECT_NEAR(sequence->matrix(1)(0, 3), 1010, 1e-9);
	auto* trajectory = dynamic_cast<RobotTrajectory*>(sequence.get());
	ASSERT_NE(trajectory, nullptr);
	EXPECT_EQ(trajectory->jointPositions()[1], b);
	// The shorter list decides.
	EXPECT_EQ(instance->createTrajectory({a, b}, {0.0})->size(), 1);
}

namespace
{
	class TestRobotStream : public RobotStateStream
	{
	public:
		explicit TestRobotStream(std::shared_ptr<RobotInstance> instance) : RobotStateStream("Test", 2, "robot")
		{
			init(std::move(instance));
		}
		using RobotStateStream::publishNewData;
	};
}

TEST(RobotStateStream, PublishesStatesToConsumersAndKeepsTheLast)
{
	auto instance = std::make_shared<RobotInstance>(std::shared_ptr<const RobotModel>(loadArm()));
	TestRobotStream stream(instance);
	EXPECT_EQ(stream.kind(), Data::RobotStateStreamKind);
	EXPECT_EQ(stream.robotModelRef()->jointCount(), 6);
	EXPECT_EQ(stream.currentJointPositions(), Eigen::VectorXd::Zero(6));
	std::shared_ptr<const StreamData> received;
	stream.dataSignal.connect([&](std::shared_ptr<const StreamData> d) { received = d; });
	Eigen::VectorXd q = Eigen::VectorXd::Constant(6, 0.25);
	stream.publishNewData(std::make_shared<RobotState>(instance, JointState(q), std::nullopt, 1000, 2000));
	auto* data = dynamic_cast<const RobotStateStreamData*>(received.get());
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(data->stream(), &stream);
	EXPECT_EQ(data->timestampDevice(), 1000u);
	EXPECT_EQ(data->timestampArrival(), 2000u);
	EXPECT_EQ(stream.currentJointPositions(), q);
}
