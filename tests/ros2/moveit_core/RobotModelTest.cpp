// The robot model of the fixture arm (joints, variables, limits, groups), robot states by
// group, and the texts of MoveIt's error codes.

#include <gtest/gtest.h>

#include "robot_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <moveit/robot_model/robot_model.h>
#include <moveit/robot_state/robot_state.h>
#include <moveit/utils/moveit_error_code.h>
#include <urdf_parser/urdf_parser.h>

using moveit::core::JointModel;
using moveit::core::MoveItErrorCode;

using test_support::robot_fixture;

namespace
{
	// Parses the fixture URDF, initialises the SRDF text against it and builds the model; a failed
	// SRDF parse is reported by EXPECT but the model is still built, so tests can inspect what
	// survives.
	moveit::core::RobotModelConstPtr arm_model(const std::string& srdf_text = robot_fixture("tessaryn_arm.srdf"))
	{
		auto urdf = urdf::parseURDF(robot_fixture("tessaryn_arm.urdf"));
		auto srdf = std::make_shared<srdf::Model>();
		EXPECT_TRUE(srdf->initString(*urdf, srdf_text));
		return std::make_shared<moveit::core::RobotModel>(urdf, srdf);
	}

	// The order here matters: tests compare whole vectors against it.
	const std::vector<std::string> arm_joints = {"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint",
	                                             "wrist_1_joint",      "wrist_2_joint",       "wrist_3_joint"};
} // namespace

TEST(RobotModel, FixtureArmHasSixRevoluteJointsAndAPrismaticFinger)
{
	auto model = arm_model();
	EXPECT_EQ(model->getName(), "tessaryn_arm");
	EXPECT_EQ(model->getModelFrame(), "world");
	auto variables = arm_joints;
	// The finger's variable follows the six arm joints; tool0_joint, being fixed, has no variable.
	variables.push_back("finger_joint");
	EXPECT_EQ(model->getVariableNames(), variables);
	for (const auto& name : arm_joints)
		EXPECT_EQ(model->getJointModel(name)->getType(), JointModel::REVOLUTE) << name;
	EXPECT_EQ(model->getJointModel("finger_joint")->getType(), JointModel::PRISMATIC);
	EXPECT_EQ(model->getJointModel("tool0_joint")->getType(), JointModel::FIXED);
	// A revolute joint has one variable, so index 0 holds its only bounds.
	const auto& elbow = model->getJointModel("elbow_joint")->getVariableBounds()[0];
	EXPECT_TRUE(elbow.position_bounded_);
	EXPECT_DOUBLE_EQ(elbow.min_position_, -2.6180);
	EXPECT_DOUBLE_EQ(elbow.max_position_, 2.6180);
	EXPECT_DOUBLE_EQ(elbow.max_velocity_, 2.5);
}

TEST(RobotModel, GroupsFromChainsJointsAndSubgroups)
{
	auto model = arm_model();
	// The whole list is compared, so order and absence of extra groups are both checked.
	EXPECT_EQ(model->getJointModelGroupNames(), (std::vector<std::string>{"arm", "gripper", "arm_with_gripper"}));
	const auto* arm = model->getJointModelGroup("arm");
	ASSERT_NE(arm, nullptr);
	EXPECT_EQ(arm->getVariableNames(), arm_joints);
	EXPECT_EQ(arm->getVariableCount(), 6u);
	EXPECT_TRUE(arm->isChain());
	EXPECT_TRUE(arm->hasJointModel("tool0_joint")); // fixed joints belong to the chain, without variables
	EXPECT_EQ(arm->getDefaultStateNames(), std::vector<std::string>{"home"});
	std::map<std::string, double> home;
	// Fills the map by joint name and returns true only for a known default state.
	ASSERT_TRUE(arm->getVariableDefaultPositions("home", home));
	EXPECT_DOUBLE_EQ(home.at("elbow_joint"), 1.0);
	// Six arm variables plus the finger: a group made of subgroups carries the variables of both.
	EXPECT_EQ(model->getJointModelGroup("arm_with_gripper")->getVariableCount(), 7u);
	EXPECT_EQ(model->getJointModelGroup("gripper")->getVariableNames(), std::vector<std::string>{"finger_joint"});
	// An unknown group gives null rather than throwing.
	EXPECT_EQ(model->getJointModelGroup("legs"), nullptr);
}

TEST(RobotModel, GroupWhoseChainIsNotAChainIsLeftOut)
{
	// One group's chain runs from tip to base and the other contains itself; both are dropped, and
	// the model is still built with no groups at all.
	auto model = arm_model("<robot name=\"tessaryn_arm\"><group name=\"backwards\">"
	                       "<chain base_link=\"tool0\" tip_link=\"base_link\"/></group>"
	                       "<group name=\"loop\"><group name=\"loop\"/></group></robot>");
	EXPECT_TRUE(model->getJointModelGroupNames().empty());
}

TEST(RobotState, GroupPositionsAndBounds)
{
	auto model = arm_model();
	// A new state starts every variable at its default, which for the arm is 0.
	moveit::core::RobotState state(model);
	const auto* arm = model->getJointModelGroup("arm");
	std::vector<double> values;
	// values starts empty and comes back with six entries, in the group's variable order.
	state.copyJointGroupPositions(arm, values);
	EXPECT_EQ(values, std::vector<double>(6, 0.0));
	// The finger's limits are [0, 0.04]: its default is 0; out of range is reported, not clipped.
	const auto* gripper = model->getJointModelGroup("gripper");
	EXPECT_TRUE(state.satisfiesBounds(gripper));
	// 0.05 is above the finger's 0.04 limit yet is stored as given.
	state.setJointGroupPositions(gripper, {0.05});
	EXPECT_FALSE(state.satisfiesBounds(gripper));
	EXPECT_DOUBLE_EQ(state.getVariablePosition("finger_joint"), 0.05);
	state.setJointGroupPositions(arm, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
	// The overload taking a group name gives the same result as the one taking the group.
	state.copyJointGroupPositions("arm", values);
	EXPECT_EQ(values, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
	// One value for a six-variable group is refused with an exception.
	EXPECT_THROW(state.setJointGroupPositions(arm, {1.0}), std::invalid_argument);
	// A NaN position counts as out of bounds.
	state.setJointGroupPositions(arm, {0, 0, std::nan(""), 0, 0, 0});
	EXPECT_FALSE(state.satisfiesBounds(arm));
}

TEST(MoveItErrorCodes, EveryCodeHasItsNameAndOthersAreNamedUnknown)
{
	using C = moveit_msgs::msg::MoveItErrorCodes;
	// Each named code maps to its own name; 0, -20 and 12345 are not among them and render as
	// UNKNOWN_ERROR_CODE with the number.
	const std::pair<int, const char*> cases[] = {
	    {C::SUCCESS, "SUCCESS"},
	    {C::FAILURE, "FAILURE"},
	    {C::PLANNING_FAILED, "PLANNING_FAILED"},
	    {C::INVALID_MOTION_PLAN, "INVALID_MOTION_PLAN"},
	    {C::MOTION_PLAN_INVALIDATED_BY_ENVIRONMENT_CHANGE, "MOTION_PLAN_INVALIDATED_BY_ENVIRONMENT_CHANGE"},
	    {C::CONTROL_FAILED, "CONTROL_FAILED"},
	    {C::UNABLE_TO_AQUIRE_SENSOR_DATA, "UNABLE_TO_AQUIRE_SENSOR_DATA"},
	    {C::TIMED_OUT, "TIMED_OUT"},
	    {C::PREEMPTED, "PREEMPTED"},
	    {C::START_STATE_IN_COLLISION, "START_STATE_IN_COLLISION"},
	    {C::START_STATE_VIOLATES_PATH_CONSTRAINTS, "START_STATE_VIOLATES_PATH_CONSTRAINTS"},
	    {C::START_STATE_INVALID, "START_STATE_INVALID"},
	    {C::GOAL_IN_COLLISION, "GOAL_IN_COLLISION"},
	    {C::GOAL_VIOLATES_PATH_CONSTRAINTS, "GOAL_VIOLATES_PATH_CONSTRAINTS"},
	    {C::GOAL_CONSTRAINTS_VIOLATED, "GOAL_CONSTRAINTS_VIOLATED"},
	    {C::GOAL_STATE_INVALID, "GOAL_STATE_INVALID"},
	    {C::UNRECOGNIZED_GOAL_TYPE, "UNRECOGNIZED_GOAL_TYPE"},
	    {C::INVALID_GROUP_NAME, "INVALID_GROUP_NAME"},
	    {C::INVALID_GOAL_CONSTRAINTS, "INVALID_GOAL_CONSTRAINTS"},
	    {C::INVALID_ROBOT_STATE, "INVALID_ROBOT_STATE"},
	    {C::INVALID_LINK_NAME, "INVALID_LINK_NAME"},
	    {C::INVALID_OBJECT_NAME, "INVALID_OBJECT_NAME"},
	    {C::FRAME_TRANSFORM_FAILURE, "FRAME_TRANSFORM_FAILURE"},
	    {C::COLLISION_CHECKING_UNAVAILABLE, "COLLISION_CHECKING_UNAVAILABLE"},
	    {C::ROBOT_STATE_STALE, "ROBOT_STATE_STALE"},
	    {C::SENSOR_INFO_STALE, "SENSOR_INFO_STALE"},
	    {C::COMMUNICATION_FAILURE, "COMMUNICATION_FAILURE"},
	    {C::CRASH, "CRASH"},
	    {C::ABORT, "ABORT"},
	    {C::NO_IK_SOLUTION, "NO_IK_SOLUTION"},
	    {0, "UNKNOWN_ERROR_CODE (0)"},
	    {-20, "UNKNOWN_ERROR_CODE (-20)"},
	    {12345, "UNKNOWN_ERROR_CODE (12345)"},
	};
	for (const auto& [code, text] : cases)
		EXPECT_EQ(moveit::core::error_code_to_string(MoveItErrorCode(code)), text);
	// Converts to true for SUCCESS; a default-constructed code converts to false.
	EXPECT_TRUE(static_cast<bool>(MoveItErrorCode(C::SUCCESS)));
	EXPECT_FALSE(static_cast<bool>(MoveItErrorCode()));
	// A code compares equal to the plain integer value it holds.
	EXPECT_TRUE(MoveItErrorCode(C::TIMED_OUT) == C::TIMED_OUT);
}
