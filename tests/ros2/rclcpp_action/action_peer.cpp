// A program on our layer for the two-process action cases, on moveit_msgs/ExecuteTrajectory.
//   action_peer server <action> succeed|reject|until-canceled|vanish <timeout-s>
//       succeed: three feedbacks "step 1".."step 3", then succeeds with error_code.val = the
//       number of trajectory points of the goal; reject: refuses every goal; until-canceled:
//       feedback "working" until a cancel request, then canceled (val -7); vanish: one feedback
//       "leaving", then the server goes away (and the program ends, status 3) in the middle of
//       the goal.
//       Prints "ready" once its entities exist.
//   action_peer client <action> <points> <timeout-s>
//       sends one goal with <points> points and prints "<result code> <val> <feedbacks>".
// Exit status 1 on timeout.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include <moveit_msgs/action/execute_trajectory.hpp>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using Execute = moveit_msgs::action::ExecuteTrajectory;
using namespace std::chrono_literals;

namespace
{
	int run_server(const rclcpp::Node::SharedPtr& node, rclcpp::Executor& executor, const std::string& action, const std::string& behaviour,
	               std::chrono::steady_clock::time_point deadline)
	{
		using Handle = rclcpp_action::ServerGoalHandle<Execute>;
		std::vector<std::thread> workers;
		std::atomic<bool> vanish{false};
		// Goals left unfinished when the server goes away (a handle let go of would cancel its goal).
		std::vector<std::shared_ptr<Handle>> abandoned;
		// Feedback is only counted once the server's feedback writer has matched the client's
		// reader (a busy machine may discover it after the goal came). The graph may list the
		// reader before the writer has matched it; a probe writer made after the server is matched
		// with a reader in the same discovery step as the writers made before it, so its match
		// stands for the server's.
		const std::string feedbackTopic = (action.front() == '/' ? action : "/" + action) + "/_action/feedback";
		auto await_feedback_reader = [&]
		{
			auto probe = node->create_publisher<Execute::Impl::FeedbackMessage>(feedbackTopic, 10);
			while ((node->count_subscribers(feedbackTopic) == 0 || probe->get_subscription_count() == 0) &&
			       std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(10ms);
		};
		auto server = rclcpp_action::create_server<Execute>(
		    node, action,
		    [&](const rclcpp_action::GoalUUID&, std::shared_ptr<const Execute::Goal>)
		    { return behaviour == "reject" ? rclcpp_action::GoalResponse::REJECT : rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE; },
		    [](std::shared_ptr<Handle>) { return rclcpp_action::CancelResponse::ACCEPT; },
		    [&](std::shared_ptr<Handle> handle)
		    {
			    if (behaviour == "vanish")
			    {
				    await_feedback_reader();
				    auto feedback = std::make_shared<Execute::Feedback>();
				    feedback->state = "leaving";
				    handle->publish_feedback(feedback);
				    abandoned.push_back(handle);
				    vanish = true;
				    return;
			    }
			    workers.emplace_back(
			        [handle, behaviour, &await_feedback_reader]
			        {
				        auto feedback = std::make_shared<Execute::Feedback>();
				        auto result = std::make_shared<Execute::Result>();
				        if (behaviour == "until-canceled")
				        {
					        while (!handle->is_canceling())
					        {
						        feedback->state = "working";
						        handle->publish_feedback(feedback);
						        std::this_thread::sleep_for(30ms);
					        }
					        result->error_code.val = -7;
					        handle->canceled(result);
					        return;
				        }
				        await_feedback_reader();
				        for (int i = 1; i <= 3; ++i)
				        {
					        feedback->state = "step " + std::to_string(i);
					        handle->publish_feedback(feedback);
					        std::this_thread::sleep_for(20ms);
				        }
				        result->error_code.val = static_cast<int32_t>(handle->get_goal()->trajectory.joint_trajectory.points.size());
				        handle->succeed(result);
			        });
		    });
		std::printf("ready\n");
		std::fflush(stdout);
		while (std::chrono::steady_clock::now() < deadline && rclcpp::ok() && !vanish)
			executor.spin_once(50ms);
		for (auto& worker : workers)
			worker.join();
		if (vanish)
		{
			// Give the feedback time to leave, then take the server away with its goal unfinished.
			std::this_thread::sleep_for(200ms);
			server.reset();
			return 3;
		}
		return 0;
	}

	int run_client(const rclcpp::Node::SharedPtr& node, rclcpp::Executor& executor, const std::string& action, int points,
	               std::chrono::steady_clock::time_point deadline)
	{
		auto client = rclcpp_action::create_client<Execute>(node, action);
		if (!client->wait_for_action_server(deadline - std::chrono::steady_clock::now()))
			return 1;
		Execute::Goal goal;
		goal.trajectory.joint_trajectory.points.resize(static_cast<size_t>(points));
		std::atomic<int> feedbacks{0};
		rclcpp_action::Client<Execute>::SendGoalOptions options;
		options.feedback_callback = [&](auto, auto) { ++feedbacks; };
		auto goal_future = client->async_send_goal(goal, options);
		if (executor.spin_until_future_complete(goal_future, deadline - std::chrono::steady_clock::now()) !=
		        rclcpp::FutureReturnCode::SUCCESS ||
		    !goal_future.get())
			return 1;
		auto result_future = client->async_get_result(goal_future.get());
		if (executor.spin_until_future_complete(result_future, deadline - std::chrono::steady_clock::now()) !=
		    rclcpp::FutureReturnCode::SUCCESS)
			return 1;
		auto wrapped = result_future.get();
		std::printf("%d %d %d\n", static_cast<int>(wrapped.code), wrapped.result->error_code.val, feedbacks.load());
		return 0;
	}
} // namespace

int main(int argc, char** argv)
{
	if (argc != 5)
	{
		std::fprintf(stderr, "usage: %s server <action> <behaviour> <timeout-s> | client <action> <points> <timeout-s>\n", argv[0]);
		return 2;
	}
	std::string mode = argv[1];
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
	rclcpp::init(0, nullptr);
	auto node = std::make_shared<rclcpp::Node>(mode == "server" ? "action_peer_server" : "action_peer_client");
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node);
	int status = mode == "server" ? run_server(node, executor, argv[2], argv[3], deadline)
	                              : run_client(node, executor, argv[2], std::atoi(argv[3]), deadline);
	node.reset();
	rclcpp::shutdown();
	return status;
}
