// Robot models from URDF and SRDF text, forward kinematics, trajectories made from joint
// waypoints, and the robot-state stream's hand-over of states to its consumers.

#include <gtest/gtest.h>

#include "robot_fixture.hpp"

#include <Tessaryn/Robotics/RobotInstance.h>
#include <Tessaryn/Robotics/RobotModel.h>
#include <Tessaryn/Robotics/RobotStateStream.h>

#include <cmath>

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
