// Actions: the goal state machine, the wire names and types, and clients and servers in this
// process and across processes (accept, reject, feedback, result, cancel, a server that goes
// away mid-goal, several clients at once, result retention).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <moveit_msgs/action/execute_trajectory.hpp>
#include <moveit_msgs/action/move_group.hpp>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using Execute = moveit_msgs::action::ExecuteTrajectory;
using MoveGroup = moveit_msgs::action::MoveGroup;
using GoalStatus = action_msgs::msg::GoalStatus;
using CancelAnswer = action_msgs::srv::CancelGoal::Response;
using ServerHandle = rclcpp_action::ServerGoalHandle<Execute>;
using test_support::ChildProcess;
using test_support::wait_until;

namespace
{
	// True only when the future turns ready within the timeout.
	template <typename FutureT> bool ready_within(const FutureT& future, std::chrono::milliseconds timeout)
	{
		return future.wait_for(timeout) == std::future_status::ready;
	}

	// Only the number of points matters: counting_server answers a goal with val equal to that
	// number, so a result shows which goal it belongs to.
	Execute::Goal goal_with_points(size_t points)
	{
		Execute::Goal goal;
		goal.trajectory.joint_trajectory.points.resize(points);
		return goal;
	}

	// Each test gets a fresh rclcpp context and one node that a background thread spins for the
	// whole test, so the test thread can block on futures without spinning itself.
	class Actions : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Path of the peer program that plays server or client in another process; SetUp fails
			// without it.
			peer_ = std::getenv("RCLCPP_ACTION_TEST_PEER");
			ASSERT_NE(peer_, nullptr);
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			node_ = std::make_shared<rclcpp::Node>("action_test");
			executor_.add_node(node_);
			spinner_ = std::thread([this] { executor_.spin(); });
		}
		void TearDown() override
		{
			// Spinning stops and its thread is joined before the probes and the node go, so no
			// callback runs on a node being torn down; the probes are cleared before the node that
			// made them.
			executor_.cancel();
			spinner_.join();
			probes_.clear();
			node_.reset();
			rclcpp::shutdown();
		}

		/// A server program; returns once it has said it is ready.
		std::unique_ptr<ChildProcess> start_server(const std::string& action, const std::string& behaviour)
		{
			// The child runs the peer in server mode for this action, with the behaviour word
			// choosing how it handles goals.
			auto child = std::make_unique<ChildProcess>(std::vector<std::string>{peer_, "server", action, behaviour, "60"});
			auto end = std::chrono::steady_clock::now() + 20s;
			// Output is read in 100 ms slices until one contains "ready" or 20 s pass; on timeout
			// the child is still returned, so the test's wait_for_action_server is what fails.
			while (child->read_some(100ms).find("ready") == std::string::npos && std::chrono::steady_clock::now() < end)
			{
			}
			return child;
		}

		/// A server here that succeeds each goal with val = its number of points, after three
		/// feedbacks. They are sent once the server's feedback writer has matched the feedback
		/// readers of `clients` clients: a client in another process learns of the writer before
		/// the writer learns of its reader, so feedback sent at once could miss it. A probe writer
		/// made after the server is matched with a reader in the same discovery step as the
		/// server's writer, so its count stands for the server's.
		rclcpp_action::Server<Execute>::SharedPtr
		counting_server(const std::string& action, size_t clients = 1,
		                const rcl_action_server_options_t& options = rcl_action_server_get_default_options())
		{
			auto server = rclcpp_action::create_server<Execute>(
			    node_, action,
			    [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Execute::Goal>)
			    { return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE; },
			    [](std::shared_ptr<ServerHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
			    [this, action, clients](std::shared_ptr<ServerHandle> handle)
			    {
				    // The accepted callback runs on the spinning thread and join_workers on the
				    // test thread, so workers_ is guarded. Work runs on a thread of its own so the
				    // executor stays free to carry the feedback and the result.
				    std::lock_guard<std::mutex> lock(workers_mutex_);
				    workers_.emplace_back(
				        [this, action, clients, handle]
				        {
					        const auto probe = feedback_probe(action);
					        // On timeout the feedback is sent anyway, and the client may then see
					        // fewer than three.
					        wait_until([&] { return probe->get_subscription_count() >= clients; }, 20s);
					        auto feedback = std::make_shared<Execute::Feedback>();
					        for (int i = 1; i <= 3; ++i)
					        {
						        feedback->state = "step " + std::to_string(i);
						        handle->publish_feedback(feedback);
						        std::this_thread::sleep_for(10ms);
					        }
					        auto result = std::make_shared<Execute::Result>();
					        // The result carries the goal's number of points: a goal of 7 points
					        // succeeds with val 7.
					        result->error_code.val = static_cast<int32_t>(handle->get_goal()->trajectory.joint_trajectory.points.size());
					        handle->succeed(result);
				        });
			    },
			    options);
			// Made here, before any goal arrives, so the probe starts matching along with the
			// server's own writer; the returned pointer is not needed.
			feedback_probe(action);
			return server;
		}

		/// The probe on the action's feedback topic, made on first use.
		rclcpp::Publisher<Execute::Impl::FeedbackMessage>::SharedPtr feedback_probe(const std::string& action)
		{
			// Keyed by action name; workers call this from their own threads, hence the lock.
			std::lock_guard<std::mutex> lock(probes_mutex_);
			auto& probe = probes_[action];
			if (!probe)
				probe = node_->create_publisher<Execute::Impl::FeedbackMessage>(action + "/_action/feedback", 10);
			return probe;
		}

		// Tests that use counting_server call this last, so every worker has finished with its
		// goal handle before TearDown stops the node. The lock is held while joining, so an
		// accepted callback arriving meanwhile waits.
		void join_workers()
		{
			std::lock_guard<std::mutex> lock(workers_mutex_);
			for (auto& worker : workers_)
				worker.join();
			workers_.clear();
		}

		const char* peer_ = nullptr;
		rclcpp::Node::SharedPtr node_;
		rclcpp::executors::SingleThreadedExecutor executor_;
		std::thread spinner_;
		std::mutex workers_mutex_;
		// One thread for each goal counting_server accepted.
		std::vector<std::thread> workers_;
		std::mutex probes_mutex_;
		// At most one probe per action name.
		std::map<std::string, rclcpp::Publisher<Execute::Impl::FeedbackMessage>::SharedPtr> probes_;
	};
} // namespace

TEST(GoalStateMachine, AllowsOnlyTheTransitionsOfTheActionDesign)
{
	using rclcpp_action::GoalEvent;
	struct Case
	{
		int8_t from;
		GoalEvent event;
		int8_t to;
	};
	// STATUS_UNKNOWN marks a refused transition: an accepted goal cannot succeed before it
	// executes, and a terminal state accepts no event.
	const Case cases[] = {
	    {GoalStatus::STATUS_ACCEPTED, GoalEvent::EXECUTE, GoalStatus::STATUS_EXECUTING},
	    {GoalStatus::STATUS_ACCEPTED, GoalEvent::CANCEL_GOAL, GoalStatus::STATUS_CANCELING},
	    {GoalStatus::STATUS_ACCEPTED, GoalEvent::SUCCEED, GoalStatus::STATUS_UNKNOWN},
	    {GoalStatus::STATUS_ACCEPTED, GoalEvent::CANCELED, GoalStatus::STATUS_UNKNOWN},
	    {GoalStatus::STATUS_EXECUTING, GoalEvent::EXECUTE, GoalStatus::STATUS_UNKNOWN},
	    {GoalStatus::STATUS_EXECUTING, GoalEvent::CANCEL_GOAL, GoalStatus::STATUS_CANCELING},
	    {GoalStatus::STATUS_EXECUTING, GoalEvent::SUCCEED, GoalStatus::STATUS_SUCCEEDED},
	    {GoalStatus::STATUS_EXECUTING, GoalEvent::ABORT, GoalStatus::STATUS_ABORTED},
	    {GoalStatus::STATUS_EXECUTING, GoalEvent::CANCELED, GoalStatus::STATUS_UNKNOWN},
	    {GoalStatus::STATUS_CANCELING, GoalEvent::CANCELED, GoalStatus::STATUS_CANCELED},
	    {GoalStatus::STATUS_CANCELING, GoalEvent::SUCCEED, GoalStatus::STATUS_SUCCEEDED},
	    {GoalStatus::STATUS_CANCELING, GoalEvent::ABORT, GoalStatus::STATUS_ABORTED},
	    {GoalStatus::STATUS_CANCELING, GoalEvent::EXECUTE, GoalStatus::STATUS_UNKNOWN},
	    {GoalStatus::STATUS_SUCCEEDED, GoalEvent::ABORT, GoalStatus::STATUS_UNKNOWN},
	    {GoalStatus::STATUS_CANCELED, GoalEvent::CANCEL_GOAL, GoalStatus::STATUS_UNKNOWN},
	    {GoalStatus::STATUS_ABORTED, GoalEvent::SUCCEED, GoalStatus::STATUS_UNKNOWN},
	};
	for (const auto& c : cases)
		EXPECT_EQ(rclcpp_action::next_goal_state(c.from, c.event), c.to) << "from " << int(c.from) << " on event " << int(c.event);
}

TEST(GoalIds, AreRandomVersionFourAndNeverZero)
{
	auto a = rclcpp_action::generate_goal_id();
	auto b = rclcpp_action::generate_goal_id();
	EXPECT_NE(a, b);
	EXPECT_NE(a, rclcpp_action::GoalUUID{});
	// The upper nibble of byte 6 holds the UUID version, which must be 4.
	EXPECT_EQ(a[6] >> 4, 4);
	// Each byte becomes two lowercase hex digits, so bytes 01 and ab followed by 14 zero bytes
	// give 32 characters.
	EXPECT_EQ(rclcpp_action::to_string(rclcpp_action::GoalUUID{0x01, 0xab}), "01ab0000000000000000000000000000");
}

TEST(ActionTypes, CarryHumbleDdsNames)
{
	struct Case
	{
		const rosidl_runtime_cpp::MessageTypeSupport& support;
		const char* ros_name;
		const char* dds_name;
	};
	// Each of the action's internal types keeps its ROS name under action/ or srv/ or msg/ and its
	// DDS name under a dds_ namespace with a trailing underscore.
	const Case cases[] = {
	    {rosidl_runtime_cpp::get_message_type_support<MoveGroup::Impl::SendGoalService::Request>(),
	     "moveit_msgs/action/MoveGroup_SendGoal_Request", "moveit_msgs::action::dds_::MoveGroup_SendGoal_Request_"},
	    {rosidl_runtime_cpp::get_message_type_support<MoveGroup::Impl::SendGoalService::Response>(),
	     "moveit_msgs/action/MoveGroup_SendGoal_Response", "moveit_msgs::action::dds_::MoveGroup_SendGoal_Response_"},
	    {rosidl_runtime_cpp::get_message_type_support<MoveGroup::Impl::GetResultService::Request>(),
	     "moveit_msgs/action/MoveGroup_GetResult_Request", "moveit_msgs::action::dds_::MoveGroup_GetResult_Request_"},
	    {rosidl_runtime_cpp::get_message_type_support<MoveGroup::Impl::GetResultService::Response>(),
	     "moveit_msgs/action/MoveGroup_GetResult_Response", "moveit_msgs::action::dds_::MoveGroup_GetResult_Response_"},
	    {rosidl_runtime_cpp::get_message_type_support<MoveGroup::Impl::FeedbackMessage>(), "moveit_msgs/action/MoveGroup_FeedbackMessage",
	     "moveit_msgs::action::dds_::MoveGroup_FeedbackMessage_"},
	    {rosidl_runtime_cpp::get_message_type_support<Execute::Impl::CancelGoalService::Request>(), "action_msgs/srv/CancelGoal_Request",
	     "action_msgs::srv::dds_::CancelGoal_Request_"},
	    {rosidl_runtime_cpp::get_message_type_support<Execute::Impl::GoalStatusMessage>(), "action_msgs/msg/GoalStatusArray",
	     "action_msgs::msg::dds_::GoalStatusArray_"},
	};
	for (const auto& c : cases)
	{
		EXPECT_STREQ(c.support.ros_name, c.ros_name);
		EXPECT_STREQ(c.support.dds_name, c.dds_name);
	}
}

TEST_F(Actions, ServerInAnotherProcessShowsHumblesServiceAndTopicNames)
{
	auto server = start_server("/arm/execute", "succeed");
	struct Case
	{
		const char* name;
		const char* type;
		bool service;
	};
	const Case cases[] = {
	    {"/arm/execute/_action/send_goal", "moveit_msgs/action/ExecuteTrajectory_SendGoal", true},
	    {"/arm/execute/_action/get_result", "moveit_msgs/action/ExecuteTrajectory_GetResult", true},
	    {"/arm/execute/_action/cancel_goal", "action_msgs/srv/CancelGoal", true},
	    {"/arm/execute/_action/feedback", "moveit_msgs/action/ExecuteTrajectory_FeedbackMessage", false},
	    {"/arm/execute/_action/status", "action_msgs/msg/GoalStatusArray", false},
	};
	// A name counts as listed only when the graph reports exactly one type for it, and that type
	// is the expected one.
	auto listed = [&](const Case& c)
	{
		auto all = c.service ? node_->get_service_names_and_types() : node_->get_topic_names_and_types();
		auto it = all.find(c.name);
		return it != all.end() && it->second == std::vector<std::string>{c.type};
	};
	for (const auto& c : cases)
		EXPECT_TRUE(wait_until([&] { return listed(c); }, 20s)) << c.name << " [" << c.type << "]";
}

TEST_F(Actions, GoalInAnotherProcessGivesFeedbackAndResult)
{
	auto server = start_server("/remote/execute", "succeed");
	auto client = rclcpp_action::create_client<Execute>(node_, "/remote/execute");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	std::mutex mutex;
	std::vector<std::string> feedback;
	std::promise<rclcpp_action::Client<Execute>::WrappedResult> result_promise;
	std::atomic<bool> responded{false};
	rclcpp_action::Client<Execute>::SendGoalOptions options;
	// responded becomes true only when the server accepted the goal and the handle is not null.
	options.goal_response_callback = [&](auto handle) { responded = handle != nullptr; };
	options.feedback_callback = [&](auto, const std::shared_ptr<const Execute::Feedback> message)
	{
		std::lock_guard<std::mutex> lock(mutex);
		feedback.push_back(message->state);
	};
	// The result arrives on the spinning thread; the promise hands it to the test thread.
	options.result_callback = [&](const auto& wrapped) { result_promise.set_value(wrapped); };
	auto goal_future = client->async_send_goal(goal_with_points(5), options);
	ASSERT_TRUE(ready_within(goal_future, 10s));
	auto handle = goal_future.get();
	ASSERT_NE(handle, nullptr);
	// The callback runs right after the future is set, on the spinning thread.
	EXPECT_TRUE(wait_until([&] { return responded.load(); }, 5s));
	EXPECT_NE(handle->get_goal_id(), rclcpp_action::GoalUUID{});
	EXPECT_GT(handle->get_goal_stamp().nanoseconds(), 0);
	auto result_future = result_promise.get_future();
	ASSERT_TRUE(ready_within(result_future, 10s));
	auto wrapped = result_future.get();
	EXPECT_EQ(wrapped.code, rclcpp_action::ResultCode::SUCCEEDED);
	EXPECT_EQ(wrapped.goal_id, handle->get_goal_id());
	// The peer's "succeed" server answers with the goal's number of points, here 5.
	EXPECT_EQ(wrapped.result->error_code.val, 5);
	EXPECT_EQ(handle->get_status(), GoalStatus::STATUS_SUCCEEDED);
	std::lock_guard<std::mutex> lock(mutex);
	EXPECT_EQ(feedback, (std::vector<std::string>{"step 1", "step 2", "step 3"}));
}

TEST_F(Actions, RefusedGoalGivesNoHandle)
{
	auto server = start_server("/remote/refuse", "reject");
	auto client = rclcpp_action::create_client<Execute>(node_, "/remote/refuse");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	std::promise<bool> called_with_null;
	rclcpp_action::Client<Execute>::SendGoalOptions options;
	// A refusal still calls the response callback, with a null handle.
	options.goal_response_callback = [&](auto handle) { called_with_null.set_value(handle == nullptr); };
	options.result_callback = [](const auto&) { ADD_FAILURE() << "a refused goal has no result"; };
	auto goal_future = client->async_send_goal(goal_with_points(1), options);
	ASSERT_TRUE(ready_within(goal_future, 10s));
	EXPECT_EQ(goal_future.get(), nullptr);
	EXPECT_TRUE(called_with_null.get_future().get());
}

TEST_F(Actions, GoalInAnotherProcessIsCanceled)
{
	auto server = start_server("/remote/cancel", "until-canceled");
	auto client = rclcpp_action::create_client<Execute>(node_, "/remote/cancel");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	std::atomic<int> feedbacks{0};
	rclcpp_action::Client<Execute>::SendGoalOptions options;
	// Feedback is counted only to know that the goal is running before it is canceled.
	options.feedback_callback = [&](auto, auto) { ++feedbacks; };
	auto goal_future = client->async_send_goal(goal_with_points(2), options);
	ASSERT_TRUE(ready_within(goal_future, 10s));
	auto handle = goal_future.get();
	ASSERT_NE(handle, nullptr);
	// The result is requested before the cancel, so the test sees the goal end as canceled rather
	// than missing its answer.
	auto result_future = client->async_get_result(handle);
	ASSERT_TRUE(wait_until([&] { return feedbacks > 0; }, 10s));
	// Status and feedback come on topics of their own: either may arrive first.
	EXPECT_TRUE(wait_until([&] { return handle->get_status() == GoalStatus::STATUS_EXECUTING; }, 10s)) << int(handle->get_status());
	auto cancel_future = client->async_cancel_goal(handle);
	ASSERT_TRUE(ready_within(cancel_future, 10s));
	auto answer = cancel_future.get();
	EXPECT_EQ(answer->return_code, CancelAnswer::ERROR_NONE);
	ASSERT_EQ(answer->goals_canceling.size(), 1u);
	EXPECT_EQ(answer->goals_canceling[0].goal_id.uuid, handle->get_goal_id());
	ASSERT_TRUE(ready_within(result_future, 10s));
	EXPECT_EQ(result_future.get().code, rclcpp_action::ResultCode::CANCELED);
	// The canceled result the "until-canceled" peer sends carries val -7.
	EXPECT_EQ(result_future.get().result->error_code.val, -7);
	// The finished goal is no longer this client's to cancel.
	EXPECT_THROW(client->async_cancel_goal(handle), rclcpp_action::exceptions::UnknownGoalHandleError);
}

TEST_F(Actions, ServerThatGoesAwayMidGoalLeavesNoCallerStuck)
{
	auto server = start_server("/remote/vanish", "vanish");
	auto client = rclcpp_action::create_client<Execute>(node_, "/remote/vanish");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	std::atomic<int> feedbacks{0};
	rclcpp_action::Client<Execute>::SendGoalOptions options;
	options.feedback_callback = [&](auto, auto) { ++feedbacks; };
	options.result_callback = [](const auto&) {};
	auto goal_future = client->async_send_goal(goal_with_points(1), options);
	ASSERT_TRUE(ready_within(goal_future, 10s));
	auto handle = goal_future.get();
	ASSERT_NE(handle, nullptr);
	auto result_future = client->async_get_result(handle);
	// The "vanish" peer is expected to exit with status 3 after its one feedback.
	EXPECT_EQ(server->wait(10s), 3);
	// The feedback left before the server went away; this end may take it a moment later.
	EXPECT_TRUE(wait_until([&] { return feedbacks == 1; }, 10s)) << feedbacks;
	EXPECT_TRUE(wait_until([&] { return !client->action_server_is_ready(); }, 20s));
	EXPECT_FALSE(client->wait_for_action_server(200ms));
	// With the server gone, the result request stays pending for as long as the client lives.
	EXPECT_FALSE(ready_within(result_future, 200ms));
	// Letting go of the client ends the wait, even while the goal handle is still held.
	client.reset();
	ASSERT_TRUE(ready_within(result_future, 5s));
	EXPECT_THROW(result_future.get(), rclcpp_action::exceptions::UnawareGoalHandleError);
}

TEST_F(Actions, ClientsInTwoProcessesAndThisOneGetTheirOwnResults)
{
	// This process and the two others.
	auto server = counting_server("/shared/execute", 3);
	// Each peer sends a goal with the given number of points and prints its result code, value and
	// feedback count.
	ChildProcess four({peer_, "client", "/shared/execute", "4", "60"});
	ChildProcess nine({peer_, "client", "/shared/execute", "9", "60"});
	auto client = rclcpp_action::create_client<Execute>(node_, "/shared/execute");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	auto goal_future = client->async_send_goal(goal_with_points(7));
	ASSERT_TRUE(ready_within(goal_future, 10s));
	auto result_future = client->async_get_result(goal_future.get());
	ASSERT_TRUE(ready_within(result_future, 10s));
	EXPECT_EQ(result_future.get().result->error_code.val, 7);
	EXPECT_EQ(four.wait(60s), 0);
	EXPECT_EQ(nine.wait(60s), 0);
	// Each client has its own result, and no feedback of another goal. A feedback that reaches a
	// client before the answer to its goal is dropped there, as upstream does, so a busy machine
	// may show fewer than the three sent.
	for (const auto& [peer, val] : {std::pair<ChildProcess*, int>{&four, 4}, {&nine, 9}})
	{
		// feedbacks starts at -1 so that a peer which printed no count fails the range check.
		int code = 0, value = 0, feedbacks = -1;
		std::istringstream(peer->output()) >> code >> value >> feedbacks;
		// 4 is the code of a succeeded goal.
		EXPECT_EQ(code, 4) << peer->output();
		EXPECT_EQ(value, val) << peer->output();
		EXPECT_TRUE(feedbacks >= 0 && feedbacks <= 3) << peer->output();
	}
	join_workers();
}

TEST_F(Actions, FinishedResultIsKeptForTheResultTimeoutThenForgotten)
{
	auto options = rcl_action_server_get_default_options();
	// Half a second, so the result expires well within the 10 s the test waits for it.
	options.result_timeout.nanoseconds = RCL_S_TO_NS(1) / 2;
	auto server = counting_server("/kept/execute", 1, options);
	auto client = rclcpp_action::create_client<Execute>(node_, "/kept/execute");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	auto goal_future = client->async_send_goal(goal_with_points(3));
	ASSERT_TRUE(ready_within(goal_future, 10s));
	auto handle = goal_future.get();
	ASSERT_TRUE(wait_until([&] { return handle->get_status() == GoalStatus::STATUS_SUCCEEDED; }, 10s));
	// Asked on the wire by another client after the goal has finished.
	auto raw = node_->create_client<Execute::Impl::GetResultService>("/kept/execute/_action/get_result");
	ASSERT_TRUE(raw->wait_for_service(10s));
	auto request = std::make_shared<Execute::Impl::GetResultService::Request>();
	request->goal_id.uuid = handle->get_goal_id();
	auto early = raw->async_send_request(request);
	ASSERT_TRUE(ready_within(early.future, 10s));
	auto early_answer = early.get();
	EXPECT_EQ(early_answer->status, GoalStatus::STATUS_SUCCEEDED);
	EXPECT_EQ(early_answer->result.error_code.val, 3);
	// The result is asked for again until the server answers STATUS_UNKNOWN, which shows the
	// finished goal has been dropped; each ask waits up to 5 s.
	ASSERT_TRUE(wait_until(
	    [&]
	    {
		    auto late = raw->async_send_request(request);
		    return ready_within(late.future, 5s) && late.get()->status == GoalStatus::STATUS_UNKNOWN;
	    },
	    10s));
	join_workers();
}

TEST_F(Actions, StatusIsKeptForLateSubscribersAsHumbleDoes)
{
	auto server = counting_server("/late/execute");
	auto client = rclcpp_action::create_client<Execute>(node_, "/late/execute");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	auto goal_future = client->async_send_goal(goal_with_points(2));
	ASSERT_TRUE(ready_within(goal_future, 10s));
	auto handle = goal_future.get();
	ASSERT_TRUE(wait_until([&] { return handle->get_status() == GoalStatus::STATUS_SUCCEEDED; }, 10s));
	// Joining afterwards with the status QoS (reliable, transient local, keep last 1): the
	// newest status array still arrives.
	std::mutex mutex;
	std::vector<action_msgs::msg::GoalStatus> seen;
	// Subscribed only after the goal has finished, so the status array can only come from the
	// server's kept sample.
	auto late = node_->create_subscription<action_msgs::msg::GoalStatusArray>(
	    "/late/execute/_action/status", rclcpp_action::detail::to_qos(rcl_action_qos_profile_status_default),
	    [&](std::shared_ptr<action_msgs::msg::GoalStatusArray> message)
	    {
		    std::lock_guard<std::mutex> lock(mutex);
		    seen = message->status_list;
	    });
	ASSERT_TRUE(wait_until(
	    [&]
	    {
		    std::lock_guard<std::mutex> lock(mutex);
		    // One goal was sent, so the kept array holds exactly one status.
		    return seen.size() == 1;
	    },
	    10s));
	EXPECT_EQ(seen[0].goal_info.goal_id.uuid, handle->get_goal_id());
	EXPECT_EQ(seen[0].status, GoalStatus::STATUS_SUCCEEDED);
	join_workers();
}

TEST_F(Actions, CancelAnswersNameUnknownRefusedAndFinishedGoals)
{
	std::vector<std::shared_ptr<ServerHandle>> held;
	std::mutex mutex;
	// The server keeps every accepted handle in held and completes none by itself, so goals stay
	// active until the test finishes them.
	auto server = rclcpp_action::create_server<Execute>(
	    node_, "/cancel/rules",
	    [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Execute::Goal>)
	    { return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE; },
	    // A goal of one point refuses to be canceled.
	    [](std::shared_ptr<ServerHandle> handle)
	    {
		    return handle->get_goal()->trajectory.joint_trajectory.points.size() == 1 ? rclcpp_action::CancelResponse::REJECT
		                                                                              : rclcpp_action::CancelResponse::ACCEPT;
	    },
	    [&](std::shared_ptr<ServerHandle> handle)
	    {
		    std::lock_guard<std::mutex> lock(mutex);
		    held.push_back(handle);
	    });
	auto raw = node_->create_client<Execute::Impl::CancelGoalService>("/cancel/rules/_action/cancel_goal");
	auto client = rclcpp_action::create_client<Execute>(node_, "/cancel/rules");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	auto stubborn_future = client->async_send_goal(goal_with_points(1));
	auto finished_future = client->async_send_goal(goal_with_points(2));
	// Both goals are sent before either is awaited; both must be accepted within 10 s.
	ASSERT_TRUE(ready_within(stubborn_future, 10s) && ready_within(finished_future, 10s));
	auto stubborn = stubborn_future.get();
	auto finished = finished_future.get();
	{
		std::lock_guard<std::mutex> lock(mutex);
		ASSERT_EQ(held.size(), 2u);
		// Only the two-point goal is finished; the one-point goal stays active and refuses
		// cancellation.
		for (auto& h : held)
			if (h->get_goal_id() == finished->get_goal_id())
				h->succeed(std::make_shared<Execute::Result>());
	}
	auto ask = [&](const rclcpp_action::GoalUUID& id)
	{
		auto request = std::make_shared<Execute::Impl::CancelGoalService::Request>();
		request->goal_info.goal_id.uuid = id;
		auto future = raw->async_send_request(request);
		// An unanswered request gives -1, which matches no return code, so the test fails instead
		// of hanging.
		return ready_within(future.future, 10s) ? future.get()->return_code : int8_t(-1);
	};
	// A freshly generated id belongs to no goal of this server.
	EXPECT_EQ(ask(rclcpp_action::generate_goal_id()), CancelAnswer::ERROR_UNKNOWN_GOAL_ID);
	EXPECT_EQ(ask(stubborn->get_goal_id()), CancelAnswer::ERROR_REJECTED);
	EXPECT_EQ(ask(finished->get_goal_id()), CancelAnswer::ERROR_GOAL_TERMINATED);
	// Cancel-all takes the goals that agree to it (here: none left that do).
	auto all = client->async_cancel_all_goals();
	ASSERT_TRUE(ready_within(all, 10s));
	// The only goal still active is the one-point goal, which rejects, so cancel-all reports a
	// rejection.
	EXPECT_EQ(all.get()->return_code, CancelAnswer::ERROR_REJECTED);
	std::lock_guard<std::mutex> lock(mutex);
	// The handles are released before the fixture tears the node down.
	held.clear();
}

TEST_F(Actions, GoalHandleKeepsToTheStateMachine)
{
	std::promise<std::shared_ptr<ServerHandle>> accepted;
	// ACCEPT_AND_DEFER leaves the goal accepted but not executing until the test calls execute().
	auto server = rclcpp_action::create_server<Execute>(
	    node_, "/handle/rules",
	    [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Execute::Goal>) { return rclcpp_action::GoalResponse::ACCEPT_AND_DEFER; },
	    [](std::shared_ptr<ServerHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
	    [&](std::shared_ptr<ServerHandle> handle) { accepted.set_value(handle); });
	auto client = rclcpp_action::create_client<Execute>(node_, "/handle/rules");
	ASSERT_TRUE(client->wait_for_action_server(20s));
	auto goal_future = client->async_send_goal(goal_with_points(1));
	auto accepted_future = accepted.get_future();
	ASSERT_TRUE(ready_within(accepted_future, 10s));
	auto server_handle = accepted_future.get();
	ASSERT_TRUE(ready_within(goal_future, 10s));
	auto client_handle = goal_future.get();
	auto result_future = client->async_get_result(client_handle);

	EXPECT_FALSE(server_handle->is_executing());
	// A goal that has not started executing cannot succeed.
	EXPECT_THROW(server_handle->succeed(std::make_shared<Execute::Result>()), rclcpp::exceptions::RCLError);
	server_handle->execute();
	EXPECT_TRUE(wait_until([&] { return client_handle->get_status() == GoalStatus::STATUS_EXECUTING; }, 10s));
	// A goal already executing cannot be started again, nor be canceled without first being asked
	// to cancel.
	EXPECT_THROW(server_handle->execute(), rclcpp::exceptions::RCLError);
	EXPECT_THROW(server_handle->canceled(std::make_shared<Execute::Result>()), rclcpp::exceptions::RCLError);
	// Letting go of a running goal cancels it.
	server_handle.reset();
	ASSERT_TRUE(ready_within(result_future, 10s));
	EXPECT_EQ(result_future.get().code, rclcpp_action::ResultCode::CANCELED);

	// A second client never received this goal, so it does not know the handle.
	auto other = rclcpp_action::create_client<Execute>(node_, "/handle/rules");
	EXPECT_THROW(other->async_get_result(client_handle), rclcpp_action::exceptions::UnknownGoalHandleError);
}
