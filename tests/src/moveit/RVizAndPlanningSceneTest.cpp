// The RViz goal-state output stream (what it publishes, when it drops samples, the type check
// of its topic) and the collision-object client (the request it sends, the service's answer,
// wrong dimensions, no connection, a silent service), against the simulated move_group and
// endpoints of this process.

#include <gtest/gtest.h>

#include "MoveItTestSupport.h"

#include "communication/SimpleROSListener.h"
#include "communication/SimpleROSPublisher.h"
#include "moveit/MoveItApplyPlanningSceneService.h"
#include "moveit/MoveItRVizExternalComms.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Robotics/RobotStateStream.h>

#include <moveit_msgs/msg/robot_state.hpp>
#include <moveit_msgs/srv/apply_planning_scene.hpp>
#include <std_msgs/msg/string.hpp>

#include <mutex>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace Tessaryn::ROS::test;
using namespace std::chrono_literals;
using test_support::robot_fixture;

namespace
{
	// Loads the fixture arm from its URDF and SRDF for the named group and wraps it in a new
	// instance; each call builds its own model, and the "arm_with_gripper" group used below has
	// seven joints.
	std::shared_ptr<Robotics::RobotInstance> instanceOf(const std::string& group)
	{
		std::shared_ptr<const Robotics::RobotModel> model = Robotics::RobotModel::loadFromBuffers(
			{}, robot_fixture("tessaryn_arm.urdf"), robot_fixture("tessaryn_arm.srdf"), group, {});
		return std::make_shared<Robotics::RobotInstance>(model);
	}

	// Wraps `q` as the joint positions of a robot state on `instance`, inside the stream data type
	// the RViz stream expects; the first argument is left null.
	std::shared_ptr<const StreamData> sample(const std::shared_ptr<Robotics::RobotInstance>& instance, const Eigen::VectorXd& q)
	{
		return std::make_shared<Robotics::RobotStateStreamData>(
			nullptr, std::make_shared<Robotics::RobotState>(instance, Robotics::JointState(q), std::nullopt, 1, 1));
	}

	// Gathers the messages the listener's callback delivers; `size` and `last` lock the same mutex
	// as that callback, and the tests call `last` only after `size` has turned positive.
	struct Received
	{
		std::mutex mutex;
		std::vector<moveit_msgs::msg::RobotState> messages;
		size_t size()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return messages.size();
		}
		moveit_msgs::msg::RobotState last()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return messages.back();
		}
	};
}

TEST(MoveItRVizExternalComms, PublishesGoalStatesWithSlidingJointsInMetres)
{
	// Brings the ROS manager up before the listener and the stream are made.
	TessarynROSManager::instance();
	Received received;
	SimpleROSListener<moveit_msgs::msg::RobotState> listener(MoveItRVizExternalComms::Topic, "moveit_msgs/RobotState",
		[&](const moveit_msgs::msg::RobotState& m) {
			std::lock_guard<std::mutex> lock(received.mutex);
			received.messages.push_back(m);
		}, 10);
	ASSERT_TRUE(listener.start());

	// Captures from here on, so the warning of the send before the start is counted too.
	Log::CapturingSink log;
	auto gripper = instanceOf("arm_with_gripper");
	Eigen::VectorXd q(7);
	// The seventh value belongs to the sliding finger joint: 20.0 is expected back as 0.02, so the
	// stream converts millimetres to metres, while the six revolute values pass through unchanged.
	q << 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 20.0;
	MoveItRVizExternalComms stream("MoveIt-RViz External Comms Topic OutStream");
	// Data sent before the start is dropped with a warning, not kept for later.
	stream.sendStreamData(sample(gripper, q));
	EXPECT_EQ(log.count("The stream is not running; dropping data", Log::Warning), 1u);

	ASSERT_TRUE(stream.startAsync().get());
	// Sent until the subscription is matched; each is a full state.
	ASSERT_TRUE(waitUntil([&] {
		stream.sendStreamData(sample(gripper, q));
		return received.size() > 0;
	}));
	// Any received message will do, since every one carries the whole seven-joint state.
	const auto message = received.last();
	ASSERT_EQ(message.joint_state.name.size(), 7u);
	EXPECT_EQ(message.joint_state.name[0], "shoulder_pan_joint");
	EXPECT_EQ(message.joint_state.name[6], "finger_joint");
	EXPECT_DOUBLE_EQ(message.joint_state.position[2], 0.3);
	EXPECT_DOUBLE_EQ(message.joint_state.position[6], 0.02);
	EXPECT_TRUE(message.joint_state.velocity.empty());
	EXPECT_FALSE(message.is_diff);

	// Plain StreamData is not a RobotStateStreamData, so it is logged as an error and dropped.
	stream.sendStreamData(std::make_shared<StreamData>(nullptr));
	EXPECT_EQ(log.count("Dropping data of unexpected type. Expected RobotStateStreamData", Log::Error), 1u);
	// Too few positions for the group: dropped, not read past the end.
	stream.sendStreamData(sample(gripper, Eigen::VectorXd::Zero(3)));
	EXPECT_EQ(log.count("Dropping a robot state with 3 joint positions for 7 joints", Log::Error), 1u);

	// After the stop the stream drops data with the same warning as before the start, which brings
	// that count to 2.
	EXPECT_TRUE(stream.stopAsync().get());
	EXPECT_FALSE(stream.isRunning());
	stream.sendStreamData(sample(gripper, q));
	EXPECT_EQ(log.count("The stream is not running; dropping data", Log::Warning), 2u);
}

TEST(MoveItRVizExternalComms, RefusesATopicThatCarriesAnotherType)
{
	TessarynROSManager::instance();
	// A publisher of another message type occupies the stream's topic first; the wait lasts until
	// the graph reports a type for the topic, so that the stream's start sees the conflict and
	// fails.
	SimpleROSPublisher<std_msgs::msg::String> squatter(MoveItRVizExternalComms::Topic, "std_msgs/String", 10);
	ASSERT_TRUE(squatter.start());
	ASSERT_TRUE(waitUntil([] {
		return !std::string(TessarynROSManager::instance()->rosTopicType(MoveItRVizExternalComms::Topic)).empty();
	}));
	Log::CapturingSink log;
	MoveItRVizExternalComms stream("rviz");
	EXPECT_FALSE(stream.startAsync().get());
	EXPECT_EQ(log.count("Unexpected ROS topic type std_msgs/String", Log::Error), 1u);
}

TEST(ApplyCollisionObjectServiceClient, SendsACylinderAndReportsTheAnswer)
{
	// The service lives on this process's main node; its callback stores each request in `seen`
	// and answers with `answer`, both guarded by `mutex` because the test reads and changes them
	// while the service can be called.
	auto node = TessarynROSManager::instance()->mainNode();
	ASSERT_TRUE(node);
	using Service = moveit_msgs::srv::ApplyPlanningScene;
	std::mutex mutex;
	std::optional<Service::Request> seen;
	bool answer = true;
	auto service = node->create_service<Service>("/test_scene/apply_planning_scene",
		[&](const std::shared_ptr<Service::Request> request, std::shared_ptr<Service::Response> response) {
			std::lock_guard<std::mutex> lock(mutex);
			seen = *request;
			response->success = answer;
		});
	ApplyCollisionObjectServiceClient client("/test_scene/apply_planning_scene");
	Log::CapturingSink log;
	// Before `connect` the call fails at once without sending, and logs why.
	EXPECT_FALSE(client.call(3, {200, 50}, Eigen::Matrix4d::Identity(), "early").get()) << "not connected";
	EXPECT_EQ(log.count("was not connected, can't call", Log::Error), 1u);
	ASSERT_TRUE(client.connect());
	EXPECT_TRUE(client.isConnected());

	Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
	// The pose and sizes are given in millimetres: 1000 becomes x = 1.0 and {200, 50} becomes
	// {0.2, 0.05} in the request.
	pose(0, 3) = 1000;
	// Retried until the service is discovered and answers true.
	ASSERT_TRUE(waitUntil([&] { return client.addCylinder(200, 50, pose, "post").get(); }));
	{
		std::lock_guard<std::mutex> lock(mutex);
		ASSERT_TRUE(seen);
		ASSERT_EQ(seen->scene.world.collision_objects.size(), 1u);
		const auto& object = seen->scene.world.collision_objects[0];
		EXPECT_TRUE(seen->scene.is_diff);
		EXPECT_EQ(object.header.frame_id, "tessaryn_world");
		EXPECT_EQ(object.id, "post");
		EXPECT_DOUBLE_EQ(object.pose.position.x, 1.0);
		ASSERT_EQ(object.primitives.size(), 1u);
		EXPECT_EQ(object.primitives[0].type, 3);
		EXPECT_EQ(object.primitives[0].dimensions, (std::vector<double>{0.2, 0.05}));
		ASSERT_EQ(object.primitive_poses.size(), 1u);
		EXPECT_DOUBLE_EQ(object.primitive_poses[0].orientation.w, 1.0);
		EXPECT_EQ(object.operation, moveit_msgs::msg::CollisionObject::ADD);
	}
	// The scene's own answer decides.
	{
		std::lock_guard<std::mutex> lock(mutex);
		answer = false;
	}
	// The request is valid, yet the call returns false because the service reports failure.
	EXPECT_FALSE(client.addCylinder(200, 50, pose, "refused").get());

	// Each primitive type has its own number of dimensions.
	struct Case
	{
		// One call of the client: primitive type, dimensions in millimetres, and whether the
		// client should accept them and send a request.
		int type;
		std::vector<double> dimensions;
		bool valid;
	} cases[] = {{1, {10, 20, 30}, true}, {1, {10, 20}, false}, {2, {10}, true}, {2, {10, 20}, false}, {3, {10}, false},
		{3, {10, 20, 30}, false}, {4, {10, 20}, true}, {9, {10, 20}, false}};
	{
		std::lock_guard<std::mutex> lock(mutex);
		answer = true;
	}
	// Going by the SolidPrimitive numbering, a box (1) needs 3 dimensions, a sphere (2) 1, a
	// cylinder (3) 2 and a cone (4) 2; type 9 is refused whatever its dimensions.
	for (const auto& c : cases)
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			// Cleared so each case shows on its own whether a request went out.
			seen.reset();
		}
		// Cleared so the error count is per case.
		log.clear();
		EXPECT_EQ(client.call(c.type, c.dimensions, pose, "c").get(), c.valid) << c.type << " " << c.dimensions.size();
		EXPECT_EQ(log.count("Invalid size for the dim parameter", Log::Error), c.valid ? 0u : 1u);
		std::lock_guard<std::mutex> lock(mutex);
		// An invalid case is refused before anything is sent, so the service sees no request.
		EXPECT_EQ(seen.has_value(), c.valid) << "sent only when valid";
	}
}

// Each scope starts its own simulated move_group and ends it before the next one starts, so only
// one answers on "/apply_planning_scene" at a time.
TEST(ApplyCollisionObjectServiceClient, TheSimulatedMoveGroupsPlanningScene)
{
	{
		MoveGroupPeer peer;
		ApplyCollisionObjectServiceClient client("/apply_planning_scene");
		ASSERT_TRUE(client.connect());
		ASSERT_TRUE(waitUntil([&] { return client.addCylinder(200, 50, Eigen::Matrix4d::Identity(), "post").get(); }));
		// The peer numbers the requests it handles, so this is the first, applied successfully.
		EXPECT_TRUE(peer.waitForOutput("apply_planning_scene 1 post ok"));
	}
	{
		MoveGroupPeer peer({"--scene", "fail"});
		ApplyCollisionObjectServiceClient client("/apply_planning_scene");
		ASSERT_TRUE(client.connect());
		// In "fail" mode the call is repeated until the peer has printed its failing answer, which
		// proves the service was reached; after that a single call must return false.
		EXPECT_TRUE(waitUntil([&] {
			client.addCylinder(200, 50, Eigen::Matrix4d::Identity(), "post").get();
			return peer.output().find("apply_planning_scene 1 post fail") != std::string::npos;
		}));
		EXPECT_FALSE(client.addCylinder(200, 50, Eigen::Matrix4d::Identity(), "post").get());
	}
	{
		// In "silent" mode the peer never answers; the client must give up, log it and return
		// false well within 20 seconds.
		MoveGroupPeer peer({"--scene", "silent"});
		ApplyCollisionObjectServiceClient client("/apply_planning_scene");
		ASSERT_TRUE(client.connect());
		Log::CapturingSink log;
		const auto begin = std::chrono::steady_clock::now();
		EXPECT_FALSE(client.addCylinder(200, 50, Eigen::Matrix4d::Identity(), "post").get());
		EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
		EXPECT_EQ(log.count("The planning scene did not answer in time", Log::Error), 1u);
	}
}
