// MoveGroupInterface against the simulated move_group in another process: reading the robot,
// joint targets, planning, executing while the joint states move to the goal, stopping
// mid-motion, refusals and failures with their error codes, and bounded waits throughout.
// Also what the simulated move_group offers beside its actions.

#include <gtest/gtest.h>

#include "abandoned_goals.hpp"
#include "joint_planner.hpp"
#include "robot_fixture.hpp"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <moveit/move_group_interface/move_group_interface.h>
#include <moveit_msgs/msg/display_trajectory.hpp>
#include <moveit_msgs/srv/apply_planning_scene.hpp>
#include <moveit_msgs/srv/get_motion_plan.hpp>
#include <sensor_msgs/msg/joint_state.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using moveit::core::MoveItErrorCode;
using moveit::planning_interface::MoveGroupInterface;
using moveit::planning_interface::detail::AbandonedGoals;
using Codes = moveit_msgs::msg::MoveItErrorCodes;
using test_support::ChildProcess;
using test_support::wait_until;

using test_support::robot_fixture;

namespace
{
	const std::vector<std::string> arm_joints = {"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint",
	                                             "wrist_1_joint",      "wrist_2_joint",       "wrist_3_joint"};

	double seconds_since(std::chrono::steady_clock::time_point start)
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}

	class MoveGroup : public testing::Test
	{
	protected:
		void SetUp() override
		{
			program_ = std::getenv("MOVE_GROUP_PEER");
			ASSERT_NE(program_, nullptr);
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			node_ = std::make_shared<rclcpp::Node>("tessaryn_test");
			executor_.add_node(node_);
			spinner_ = std::thread(
			    [this]
			    {
				    while (!stop_)
					    executor_.spin_once(20ms);
			    });
		}
		void TearDown() override
		{
			stop_ = true;
			spinner_.join();
			subscriptions_.clear();
			node_.reset();
			rclcpp::shutdown();
		}

		/// The simulated move_group with these options; returns once it is ready.
		std::unique_ptr<ChildProcess> start_move_group(std::vector<std::string> args = {})
		{
			args.insert(args.begin(), program_);
			auto child = std::make_unique<ChildProcess>(args);
			auto end = std::chrono::steady_clock::now() + 20s;
			while (child->read_some(100ms).find("ready") == std::string::npos && std::chrono::steady_clock::now() < end)
			{
			}
			return child;
		}

		/// Ends it as a user would (Ctrl-C), so that it leaves the DDS graph at once rather than
		/// when its lease runs out, before the next one starts.
		static void end(std::unique_ptr<ChildProcess>& child)
		{
			child->send_signal(SIGINT);
			child->wait(10s);
			child.reset();
		}

		/// Follows the joint states of the robot under `ns`.
		void watch_joint_states(const std::string& ns = "")
		{
			subscriptions_.push_back(node_->create_subscription<sensor_msgs::msg::JointState>(
			    ns + "/joint_states", 10,
			    [this](std::shared_ptr<sensor_msgs::msg::JointState> message)
			    {
				    std::lock_guard<std::mutex> lock(mutex_);
				    for (size_t i = 0; i < message->name.size() && i < message->position.size(); ++i)
					    positions_[message->name[i]] = message->position[i];
				    ++joint_state_count_;
			    }));
		}

		std::map<std::string, double> positions()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return positions_;
		}

		bool arm_at(const std::vector<double>& goal, double tolerance = 1e-6)
		{
			auto now = positions();
			for (size_t i = 0; i < arm_joints.size(); ++i)
				if (!now.count(arm_joints[i]) || std::fabs(now[arm_joints[i]] - goal[i]) > tolerance)
					return false;
			return true;
		}

		const char* program_ = nullptr;
		rclcpp::Node::SharedPtr node_;
		rclcpp::executors::SingleThreadedExecutor executor_;
		std::atomic<bool> stop_{false};
		std::thread spinner_;
		std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions_;
		std::mutex mutex_;
		std::map<std::string, double> positions_;
		size_t joint_state_count_ = 0;
	};
} // namespace

TEST_F(MoveGroup, PlansToAJointGoalAndExecutesItUntilTheJointStatesArrive)
{
	auto move_group = start_move_group();
	watch_joint_states();
	std::mutex shown_mutex;
	std::vector<moveit_msgs::msg::DisplayTrajectory> shown;
	subscriptions_.push_back(
	    node_->create_subscription<moveit_msgs::msg::DisplayTrajectory>("/move_group/display_planned_path", 10,
	                                                                    [&](std::shared_ptr<moveit_msgs::msg::DisplayTrajectory> message)
	                                                                    {
		                                                                    std::lock_guard<std::mutex> lock(shown_mutex);
		                                                                    shown.push_back(*message);
	                                                                    }));

	// As the control stream makes it: no TF buffer, a negative wait.
	MoveGroupInterface interface(node_, "arm", nullptr, rclcpp::Duration(-1, 0));
	EXPECT_EQ(interface.getName(), "arm");
	EXPECT_EQ(interface.getActiveJoints(), arm_joints);
	EXPECT_EQ(interface.getRobotModel()->getName(), "tessaryn_arm");
	std::vector<double> target;
	interface.getJointValueTarget(target);
	EXPECT_EQ(target, std::vector<double>(6, 0.0));

	const std::vector<double> goal = {0.3, -0.2, 0.4, 0.0, 0.1, -0.1};
	interface.setMaxVelocityScalingFactor(1.0);
	ASSERT_TRUE(interface.setJointValueTarget(goal));
	MoveGroupInterface::Plan plan;
	ASSERT_EQ(interface.plan(plan).val, Codes::SUCCESS);
	const auto& trajectory = plan.trajectory_.joint_trajectory;
	EXPECT_EQ(trajectory.joint_names, arm_joints);
	ASSERT_GE(trajectory.points.size(), 2u);
	EXPECT_EQ(trajectory.points.back().positions, goal);
	EXPECT_FALSE(plan.start_state_.joint_state.name.empty());
	ASSERT_TRUE(wait_until(
	    [&]
	    {
		    std::lock_guard<std::mutex> lock(shown_mutex);
		    return !shown.empty();
	    },
	    5s));
	EXPECT_EQ(shown[0].trajectory.at(0).joint_trajectory.points.back().positions, goal);
	EXPECT_FALSE(arm_at(goal, 1e-3)); // planning alone moves nothing

	ASSERT_EQ(interface.asyncExecute(plan).val, Codes::SUCCESS);
	EXPECT_TRUE(wait_until([&] { return arm_at(goal); }, 10s));
	EXPECT_TRUE(wait_until([&] { return move_group->read_some(50ms).find("execute") != std::string::npos; }, 5s));
	EXPECT_NE(move_group->output().find("move_action arm 1\n"), std::string::npos);
	EXPECT_NE(move_group->output().find("execute " + std::to_string(trajectory.points.size()) + " 1\n"), std::string::npos);
}

TEST_F(MoveGroup, StopHaltsTheMotionMidway)
{
	auto move_group = start_move_group();
	watch_joint_states();
	MoveGroupInterface interface(node_, "arm", nullptr, rclcpp::Duration(-1, 0));
	// 1 rad at a tenth of 2 rad/s: five seconds of motion.
	ASSERT_TRUE(interface.setJointValueTarget("shoulder_pan_joint", 1.0));
	MoveGroupInterface::Plan plan;
	ASSERT_EQ(interface.plan(plan).val, Codes::SUCCESS);
	ASSERT_EQ(interface.asyncExecute(plan).val, Codes::SUCCESS);
	ASSERT_TRUE(wait_until([&] { return positions()["shoulder_pan_joint"] > 0.05; }, 5s));
	interface.stop();
	ASSERT_TRUE(wait_until([&] { return move_group->read_some(50ms).find("execute ") != std::string::npos; }, 5s));
	EXPECT_NE(move_group->output().find("event stop\n"), std::string::npos);
	EXPECT_NE(move_group->output().find(" " + std::to_string(Codes::PREEMPTED) + "\n"), std::string::npos);
	double halted = positions()["shoulder_pan_joint"];
	std::this_thread::sleep_for(300ms);
	EXPECT_NEAR(positions()["shoulder_pan_joint"], halted, 1e-3);
	EXPECT_LT(halted, 0.9);
}

TEST_F(MoveGroup, JointTargetsOfTheWrongSizeOrOutsideTheLimitsAreRefused)
{
	auto move_group = start_move_group();
	MoveGroupInterface interface(node_, "arm", nullptr, rclcpp::Duration(-1, 0));
	EXPECT_FALSE(interface.setJointValueTarget(std::vector<double>{0.1, 0.2}));
	EXPECT_FALSE(interface.setJointValueTarget(std::vector<double>(7, 0.0)));
	std::vector<double> target;
	interface.getJointValueTarget(target);
	EXPECT_EQ(target, std::vector<double>(6, 0.0));                                       // unchanged by a refused size
	EXPECT_FALSE(interface.setJointValueTarget(std::vector<double>{0, 0, 3.0, 0, 0, 0})); // elbow limit 2.618
	EXPECT_FALSE(interface.setJointValueTarget("finger_joint", 0.01));                    // not in the arm group
	EXPECT_FALSE(interface.setJointValueTarget(std::vector<double>{0, 0, std::nan(""), 0, 0, 0}));
	EXPECT_TRUE(interface.setNamedTarget("home"));
	interface.getJointValueTarget(target);
	EXPECT_EQ(target, (std::vector<double>{0, -0.5, 1.0, -0.5, 0, 0}));
	EXPECT_FALSE(interface.setNamedTarget("nowhere"));
}

TEST_F(MoveGroup, RefusalsAndFailuresGiveTheirErrorCodesWithinBounds)
{
	struct Case
	{
		std::vector<std::string> args;
		int plan_code;
		int execute_code;
		double within_seconds;
	};
	const Case cases[] = {
	    {{"--move", "fail", "--execute", "reject"}, Codes::PLANNING_FAILED, Codes::FAILURE, 5},
	    {{"--move", "reject", "--execute", "silent"}, Codes::FAILURE, Codes::SUCCESS, 5},
	    // No answer: the planning time (0.5 s) and the margin, then the goal is canceled.
	    {{"--move", "silent"}, Codes::TIMED_OUT, Codes::SUCCESS, 0.5 + double(MoveGroupInterface::PLAN_RESULT_MARGIN.count()) + 4},
	    // move_group ends while planning.
	    {{"--move", "vanish"}, Codes::COMMUNICATION_FAILURE, Codes::FAILURE, 6},
	};
	for (const auto& c : cases)
	{
		std::string what = c.args[0] + " " + c.args[1];
		auto move_group = start_move_group(c.args);
		MoveGroupInterface interface(node_, "arm", nullptr, rclcpp::Duration(-1, 0));
		interface.setPlanningTime(0.5);
		ASSERT_TRUE(interface.setJointValueTarget(std::vector<double>{0.1, 0, 0, 0, 0, 0}));
		MoveGroupInterface::Plan plan;
		auto start = std::chrono::steady_clock::now();
		auto code = interface.plan(plan);
		EXPECT_EQ(code.val, c.plan_code) << what << ": " << moveit::core::error_code_to_string(code);
		EXPECT_LT(seconds_since(start), c.within_seconds) << what;
		moveit_msgs::msg::RobotTrajectory trajectory;
		trajectory.joint_trajectory.joint_names = {"shoulder_pan_joint"};
		trajectory.joint_trajectory.points.resize(1);
		trajectory.joint_trajectory.points[0].positions = {0.0};
		if (c.plan_code == Codes::COMMUNICATION_FAILURE)
		{
			EXPECT_EQ(move_group->wait(10s), 0);
		}
		start = std::chrono::steady_clock::now();
		EXPECT_EQ(interface.asyncExecute(trajectory).val, c.execute_code) << what;
		EXPECT_LT(seconds_since(start), 5.0) << what;
		end(move_group);
	}
}

// A goal given up on is canceled once move_group accepts it, however late, also when the
// interface that sent it is gone by then (here more than a minute later).
TEST_F(MoveGroup, ExecutionAcceptedAfterTheCallerGaveUpIsCanceled)
{
	const struct
	{
		bool keepInterface;
		const char* lateBy;
	} cases[] = {{true, "9"}, {false, "72"}};
	for (const auto& c : cases)
	{
		const bool keepInterface = c.keepInterface;
		const std::string what = keepInterface ? "interface kept" : "interface destroyed";
		auto move_group = start_move_group({"--execute", "late", "--late-by", c.lateBy});
		auto interface = std::make_unique<MoveGroupInterface>(node_, "arm", nullptr, rclcpp::Duration(-1, 0));
		ASSERT_TRUE(interface->setJointValueTarget("shoulder_pan_joint", 1.0));
		MoveGroupInterface::Plan plan;
		ASSERT_EQ(interface->plan(plan).val, Codes::SUCCESS);
		auto start = std::chrono::steady_clock::now();
		EXPECT_EQ(interface->asyncExecute(plan).val, Codes::TIMED_OUT) << what;
		EXPECT_LT(seconds_since(start), double(MoveGroupInterface::GOAL_RESPONSE_WAIT.count()) + 3) << what;
		if (!keepInterface)
			interface.reset();
		// move_group accepts a moment later, and the motion is canceled at once.
		const std::string executed = "execute " + std::to_string(plan.trajectory_.joint_trajectory.points.size()) + " ";
		EXPECT_TRUE(wait_until([&] { return move_group->read_some(50ms).find(executed) != std::string::npos; }, 90s)) << what;
		EXPECT_NE(move_group->output().find(executed + std::to_string(Codes::PREEMPTED)), std::string::npos)
		    << what << ": " << move_group->output();
		interface.reset();
		end(move_group);
	}
}

// A process that ends right after giving up on a goal cancels it before it ends: move_group,
// accepting it a moment later, never runs it. Ended by returning from main (the interface
// destroyed) and by std::exit (the interface still there).
TEST_F(MoveGroup, AProcessEndingRightAfterGivingUpCancelsTheGoalBeforeItEnds)
{
	const char* program = std::getenv("GIVE_UP_AND_END");
	ASSERT_NE(program, nullptr);
	for (const std::string mode : {"return", "exit"})
	{
		auto move_group = start_move_group({"--execute", "late", "--late-by", "7"});
		watch_joint_states();
		ASSERT_TRUE(wait_until([&] { return arm_at({0, 0, 0, 0, 0, 0}); }, 10s)) << mode;
		ChildProcess probe({program, mode});
		ASSERT_TRUE(wait_until([&] { return probe.read_some(50ms).find("given up " + std::to_string(Codes::TIMED_OUT)) != std::string::npos; },
		                       30s))
		    << mode << ": " << probe.output();
		const int status = probe.wait(20s);
		EXPECT_EQ(status, 0) << mode << ": " << probe.output();
		EXPECT_EQ(probe.output().find("did not confirm"), std::string::npos) << mode << ": " << probe.output();
		ASSERT_TRUE(wait_until([&] { return move_group->read_some(50ms).find("execute ") != std::string::npos; }, 20s)) << mode;
		EXPECT_NE(move_group->output().find(" " + std::to_string(Codes::PREEMPTED) + "\n"), std::string::npos)
		    << mode << ": " << move_group->output();
		// The robot's own joint states: the elbow never left its start for the 0.3 rad goal.
		std::this_thread::sleep_for(200ms);
		EXPECT_LT(std::fabs(positions()["elbow_joint"]), 0.01) << mode;
		subscriptions_.clear();
		end(move_group);
	}
}

// When move_group does not answer within the wait at the end of the process, the process still
// ends, and says which goal it could not confirm as canceled.
TEST_F(MoveGroup, AProcessEndingBeforeMoveGroupAnswersNamesTheGoalItCouldNotConfirm)
{
	const char* program = std::getenv("GIVE_UP_AND_END");
	ASSERT_NE(program, nullptr);
	// move_group answers long after the process's own wait, also on a loaded machine where
	// starting the process takes seconds.
	auto move_group = start_move_group({"--execute", "late", "--late-by", "60"});
	ChildProcess probe({program, "return"});
	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(probe.wait(55s), 0) << probe.output();
	EXPECT_LT(seconds_since(start), 50.0);
	const std::string out = probe.output();
	EXPECT_NE(out.find("given up " + std::to_string(Codes::TIMED_OUT)), std::string::npos) << out;
	const auto warning = out.find("did not confirm");
	ASSERT_NE(warning, std::string::npos) << out;
	EXPECT_NE(out.find("Execution goal ", warning), std::string::npos) << out;
	EXPECT_EQ(out.find("did not confirm", warning + 1), std::string::npos) << "one warning: " << out;
	end(move_group);
}

namespace
{
	/// The lines of `out` that start with "execute " and end in the error code `code`.
	size_t executions_ending(const std::string& out, int code)
	{
		std::istringstream lines(out);
		size_t found = 0;
		const std::string end = " " + std::to_string(code);
		for (std::string line; std::getline(lines, line);)
			found += line.rfind("execute ", 0) == 0 && line.size() >= end.size() &&
			                 line.compare(line.size() - end.size(), end.size(), end) == 0
			             ? 1
			             : 0;
		return found;
	}

	size_t thread_count()
	{
		size_t count = 0;
		for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
			++count;
		return count;
	}
} // namespace

// The move_group holding a goal given up on is killed and another starts in its namespace. Once
// the killed one has left the graph, the goal no longer holds up motions (the new move_group runs
// the next one) nor the end of the process, which neither waits for it nor warns.
TEST_F(MoveGroup, AMoveGroupThatLeftNoLongerHoldsUpMotionsOrTheEnd)
{
	const char* program = std::getenv("GIVE_UP_AND_END");
	ASSERT_NE(program, nullptr);
	auto first = start_move_group({"--execute", "late", "--late-by", "120"});
	ChildProcess probe({program, "outlive"});
	ASSERT_TRUE(wait_until([&] { return probe.read_some(50ms).find("given up " + std::to_string(Codes::TIMED_OUT)) != std::string::npos; },
	                       30s))
	    << probe.output();
	// Killed, it says no goodbye: it leaves the graph when its lease runs out.
	first->send_signal(SIGKILL);
	first->wait(10s);
	auto second = start_move_group();
	ASSERT_TRUE(wait_until([&] { return probe.read_some(50ms).find("moved ") != std::string::npos; }, 120s)) << probe.output();
	EXPECT_EQ(probe.wait(30s), 0) << probe.output();
	const std::string out = probe.output();
	EXPECT_NE(out.find("gone\n"), std::string::npos) << out;
	EXPECT_NE(out.find("moved " + std::to_string(Codes::SUCCESS)), std::string::npos) << out;
	EXPECT_EQ(out.find("Waiting for move_group"), std::string::npos) << out;
	EXPECT_EQ(out.find("did not confirm"), std::string::npos) << out;
	EXPECT_TRUE(wait_until([&] { return executions_ending(second->read_some(50ms), Codes::SUCCESS) == 1; }, 30s)) << second->output();
	end(second);
}


// A goal reaches every server of its action's name. While a second move_group serves the execute
// action beside the first, plan and asyncExecute send nothing (FAILURE) and say why, naming the
// action and how many answer; once the first has ended, the path runs once, on the one left. A
// single move_group is never refused.
TEST_F(MoveGroup, NoGoalIsSentWhileTwoServersAnswerOneAction)
{
	auto first = start_move_group();
	MoveGroupInterface interface(node_, "arm", nullptr, rclcpp::Duration(-1, 0));
	EXPECT_EQ(interface.whySeveralServers(), "");
	ASSERT_TRUE(interface.setJointValueTarget("elbow_joint", 0.3));
	MoveGroupInterface::Plan plan;
	ASSERT_EQ(interface.plan(plan).val, Codes::SUCCESS);

	auto second = start_move_group({"--move", "absent"});
	ASSERT_TRUE(wait_until([&] { return !interface.whySeveralServers().empty(); }, 10s));
	EXPECT_EQ(interface.whySeveralServers().rfind("2 servers answer /execute_trajectory and a goal would reach each of them", 0), 0u)
	    << interface.whySeveralServers();
	MoveGroupInterface::Plan refused;
	EXPECT_EQ(interface.plan(refused).val, Codes::FAILURE);
	EXPECT_EQ(interface.asyncExecute(plan).val, Codes::FAILURE);
	const std::string before = first->read_some(50ms);
	end(first);
	EXPECT_EQ(before.find("execute"), std::string::npos) << before;
	EXPECT_EQ(before.find("move_action"), before.rfind("move_action")) << "one plan only\n" << before;

	ASSERT_TRUE(wait_until([&] { return interface.whySeveralServers().empty(); }, 10s)) << interface.whySeveralServers();
	ASSERT_EQ(interface.asyncExecute(plan).val, Codes::SUCCESS);
	EXPECT_TRUE(wait_until([&] { return executions_ending(second->read_some(50ms), Codes::SUCCESS) == 1; }, 30s)) << second->output();
	EXPECT_EQ(second->output().find("execute "), second->output().rfind("execute ")) << second->output();
	end(second);
}

// Many goals given up on by interfaces that are gone by then (move_group frozen meanwhile): one
// watcher serves them all, not a thread each, and once move_group answers, every goal is settled
// and the connections the interfaces left behind are let go.
TEST_F(MoveGroup, GoalsGivenUpOnShareOneWatcherAndAreLetGoOnceSettled)
{
	// Within the depth of move_group's goal request queue, which a burst beyond it overflows.
	constexpr size_t count = 8;
	auto move_group = start_move_group();
	auto& registry = AbandonedGoals::instance();
	const size_t goals_before = registry.goal_count();
	const size_t adopted_before = registry.adopted_count();
	const size_t threads_before = thread_count();
	std::vector<std::unique_ptr<MoveGroupInterface>> interfaces;
	interfaces.push_back(std::make_unique<MoveGroupInterface>(node_, "arm", nullptr, rclcpp::Duration(-1, 0)));
	MoveGroupInterface::Options options("arm");
	options.robot_model_ = interfaces.front()->getRobotModel();
	while (interfaces.size() < count)
		interfaces.push_back(std::make_unique<MoveGroupInterface>(node_, options, nullptr, rclcpp::Duration(-1, 0)));
	// Five seconds of motion, should anything run.
	ASSERT_TRUE(interfaces.front()->setJointValueTarget("shoulder_pan_joint", 1.0));
	MoveGroupInterface::Plan plan;
	ASSERT_EQ(interfaces.front()->plan(plan).val, Codes::SUCCESS);

	move_group->send_signal(SIGSTOP);
	{
		std::vector<std::future<int>> sent;
		for (auto& interface : interfaces)
			sent.push_back(std::async(std::launch::async, [&interface, &plan] { return interface->asyncExecute(plan).val; }));
		for (auto& code : sent)
			EXPECT_EQ(code.get(), Codes::TIMED_OUT);
	}
	interfaces.clear();
	EXPECT_EQ(registry.goal_count(), goals_before + count);
	EXPECT_EQ(registry.adopted_count(), adopted_before + count);
	// The watcher at most.
	EXPECT_LE(thread_count(), threads_before + 1);

	move_group->send_signal(SIGCONT);
	EXPECT_TRUE(wait_until([&] { return registry.goal_count() == goals_before && registry.adopted_count() == adopted_before; }, 60s))
	    << registry.goal_count() << " goals, " << registry.adopted_count() << " connections";
	EXPECT_LE(thread_count(), threads_before + 1);
	// Every goal was canceled (or ended by the next), none ran its course.
	EXPECT_TRUE(wait_until(
	    [&] { return executions_ending(move_group->read_some(50ms), Codes::PREEMPTED) == count; }, 30s))
	    << move_group->output();
	end(move_group);
}

// The simulated move_group's durations: a fraction that rounds to a whole second carries into
// the seconds, so that a trajectory's last point keeps its time.
TEST(SimulatedMoveGroupPlanner, DurationsAreRoundedAsAWhole)
{
	const struct
	{
		double seconds;
		int32_t sec;
		uint32_t nanosec;
	} cases[] = {{1.9999999999999996, 2, 0}, {0.9999999999, 1, 0}, {1.25, 1, 250000000}, {0.0, 0, 0}, {3.0000000004, 3, 0}};
	for (const auto& c : cases)
	{
		const auto d = move_group_peer::duration_from(c.seconds);
		EXPECT_EQ(d.sec, c.sec) << c.seconds;
		EXPECT_EQ(d.nanosec, c.nanosec) << c.seconds;
	}
}

TEST_F(MoveGroup, PlanningFailureTextIsMoveItsName)
{
	auto move_group = start_move_group({"--move", "fail"});
	MoveGroupInterface interface(node_, "arm", nullptr, rclcpp::Duration(-1, 0));
	MoveGroupInterface::Plan plan;
	auto code = interface.plan(plan);
	EXPECT_FALSE(static_cast<bool>(code));
	EXPECT_EQ(moveit::core::error_code_to_string(code), "PLANNING_FAILED");
	EXPECT_TRUE(plan.trajectory_.joint_trajectory.points.empty());
}

TEST_F(MoveGroup, WorksInTheNamespaceOfTheNodeOrOfTheOptions)
{
	auto move_group = start_move_group({"--namespace", "/arm1"});
	auto namespaced = std::make_shared<rclcpp::Node>("tessaryn_test", "/arm1");
	MoveGroupInterface by_node(namespaced, "arm", nullptr, rclcpp::Duration(-1, 0));
	EXPECT_EQ(by_node.getMoveGroupNamespace(), "/arm1");
	MoveGroupInterface by_options(node_, MoveGroupInterface::Options("gripper", MoveGroupInterface::ROBOT_DESCRIPTION, "/arm1/"), nullptr,
	                              rclcpp::Duration(-1, 0));
	EXPECT_EQ(by_options.getActiveJoints(), std::vector<std::string>{"finger_joint"});
	ASSERT_TRUE(by_options.setJointValueTarget(std::vector<double>{0.02}));
	MoveGroupInterface::Plan plan;
	EXPECT_EQ(by_options.plan(plan).val, Codes::SUCCESS);
	// The root namespace has no move_group.
	EXPECT_THROW(MoveGroupInterface(node_, "arm", nullptr, rclcpp::Duration(1, 0)), std::runtime_error);
}

TEST_F(MoveGroup, DescriptionsOnTheCallersNodeComeFirst)
{
	// move_group has no descriptions; the caller's node carries them (as the control stream copies them).
	auto move_group = start_move_group({"--description", "missing", "--semantic", "missing"});
	EXPECT_THROW(MoveGroupInterface(node_, "arm", nullptr, rclcpp::Duration(2, 0)), std::runtime_error);
	node_->declare_parameter("robot_description", robot_fixture("tessaryn_arm.urdf"));
	node_->declare_parameter("robot_description_semantic", robot_fixture("tessaryn_arm.srdf"));
	MoveGroupInterface interface(node_, "arm", nullptr, rclcpp::Duration(-1, 0));
	EXPECT_EQ(interface.getVariableCount(), 6u);
}

TEST_F(MoveGroup, ConstructionFailsWithinItsBoundForEveryMissingPiece)
{
	struct Case
	{
		std::vector<std::string> args;
		std::string group;
		rclcpp::Duration wait;
		std::string message;
		double within_seconds;
	};
	const std::string no_model = "Unable to construct robot model";
	const Case cases[] = {
	    {{"--description", "invalid"}, "arm", rclcpp::Duration(-1, 0), no_model, 6},
	    {{"--semantic", "invalid"}, "arm", rclcpp::Duration(-1, 0), no_model, 6},
	    {{"--semantic", "missing"}, "arm", rclcpp::Duration(-1, 0), no_model, 6},
	    {{}, "legs", rclcpp::Duration(-1, 0), "Group 'legs' was not found.", 6},
	    {{"--parameters", "absent"}, "arm", rclcpp::Duration(1, 0), no_model, 6},
	    {{"--move", "absent"},
	     "arm",
	     rclcpp::Duration(-1, 0),
	     "Unable to connect to move_group action server 'move_action'",
	     double(MoveGroupInterface::DEFAULT_SERVER_WAIT.count()) + 4},
	};
	for (const auto& c : cases)
	{
		auto move_group = start_move_group(c.args);
		auto start = std::chrono::steady_clock::now();
		try
		{
			MoveGroupInterface interface(node_, c.group, nullptr, c.wait);
			ADD_FAILURE() << "constructed for " << c.message;
		}
		catch (const std::runtime_error& error)
		{
			EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
		}
		EXPECT_LT(seconds_since(start), c.within_seconds) << c.message;
		end(move_group);
	}
}

TEST_F(MoveGroup, GivenWaitBoundsTheWaitForAnAbsentServer)
{
	auto move_group = start_move_group({"--execute", "absent"});
	node_->declare_parameter("robot_description", robot_fixture("tessaryn_arm.urdf"));
	node_->declare_parameter("robot_description_semantic", robot_fixture("tessaryn_arm.srdf"));
	auto start = std::chrono::steady_clock::now();
	try
	{
		MoveGroupInterface interface(node_, "arm", nullptr, rclcpp::Duration(3, 0));
		ADD_FAILURE() << "constructed without execute_trajectory";
	}
	catch (const std::runtime_error& error)
	{
		EXPECT_STREQ(error.what(),
		             "Unable to connect to move_group action server 'execute_trajectory' within allotted time (3.000000 seconds)");
	}
	EXPECT_GE(seconds_since(start), 2.9);
	EXPECT_LT(seconds_since(start), 7.0);
}

TEST_F(MoveGroup, NegativeWaitWithNoMoveGroupEndsWithinTheDefaultBound)
{
	auto start = std::chrono::steady_clock::now();
	EXPECT_THROW(MoveGroupInterface(node_, "arm", nullptr, rclcpp::Duration(-1, 0)), std::runtime_error);
	double elapsed = seconds_since(start);
	EXPECT_GE(elapsed, double(MoveGroupInterface::DEFAULT_SERVER_WAIT.count()) - 0.5);
	EXPECT_LT(elapsed, double(MoveGroupInterface::DEFAULT_SERVER_WAIT.count()) + 4);
}

TEST_F(MoveGroup, SimulatedMoveGroupServesParametersPlanningServiceAndPlanningScene)
{
	auto move_group = start_move_group({"--scene", "fail"});
	auto parameters = std::make_shared<rclcpp::AsyncParametersClient>(node_, "/move_group");
	ASSERT_TRUE(parameters->wait_for_service(10s));
	auto listed = parameters->list_parameters({"robot_description_kinematics"}, 0);
	ASSERT_EQ(listed.wait_for(5s), std::future_status::ready);
	EXPECT_EQ(listed.get().names, (std::vector<std::string>{"robot_description_kinematics.arm.kinematics_solver",
	                                                        "robot_description_kinematics.arm.kinematics_solver_search_resolution",
	                                                        "robot_description_kinematics.arm.kinematics_solver_timeout"}));
	// Undeclared parameters may be set, as on the real move_group.
	auto set = parameters->set_parameters({rclcpp::Parameter("anything_new", 3)});
	ASSERT_EQ(set.wait_for(5s), std::future_status::ready);
	EXPECT_TRUE(set.get().at(0).successful);

	auto planner = node_->create_client<moveit_msgs::srv::GetMotionPlan>("/plan_kinematic_path");
	ASSERT_TRUE(planner->wait_for_service(10s));
	auto request = std::make_shared<moveit_msgs::srv::GetMotionPlan::Request>();
	request->motion_plan_request.group_name = "arm";
	moveit_msgs::msg::Constraints goal;
	moveit_msgs::msg::JointConstraint elbow;
	elbow.joint_name = "elbow_joint";
	elbow.position = 0.5;
	goal.joint_constraints.push_back(elbow);
	request->motion_plan_request.goal_constraints.push_back(goal);
	auto planned = planner->async_send_request(request);
	ASSERT_EQ(planned.wait_for(5s), std::future_status::ready);
	auto response = planned.get()->motion_plan_response;
	EXPECT_EQ(response.error_code.val, Codes::SUCCESS);
	EXPECT_DOUBLE_EQ(response.trajectory.joint_trajectory.points.back().positions[2], 0.5);
	elbow.position = 3.0; // beyond the limit
	request->motion_plan_request.goal_constraints[0].joint_constraints[0] = elbow;
	auto refused = planner->async_send_request(request);
	ASSERT_EQ(refused.wait_for(5s), std::future_status::ready);
	EXPECT_EQ(refused.get()->motion_plan_response.error_code.val, Codes::INVALID_GOAL_CONSTRAINTS);

	auto scene = node_->create_client<moveit_msgs::srv::ApplyPlanningScene>("/apply_planning_scene");
	ASSERT_TRUE(scene->wait_for_service(10s));
	auto scene_request = std::make_shared<moveit_msgs::srv::ApplyPlanningScene::Request>();
	scene_request->scene.is_diff = true;
	scene_request->scene.world.collision_objects.resize(1);
	scene_request->scene.world.collision_objects[0].id = "box";
	auto applied = scene->async_send_request(scene_request);
	ASSERT_EQ(applied.wait_for(5s), std::future_status::ready);
	EXPECT_FALSE(applied.get()->success);
	EXPECT_TRUE(wait_until([&] { return move_group->read_some(50ms).find("apply_planning_scene 1 box fail") != std::string::npos; }, 5s));
}
