// Readers made in a process whose own threads write to the same topics from the places where
// writes hold other things: callbacks that publish, services that reply, action servers that
// send feedback, status and results from threads of their own. Two executors' threads and two
// threads of callers keep those topics busy while, round after round, a new subscription, a
// new service client or a new action client is made (once from inside a callback of its own
// topic) and must get through. A round that hangs ends the run with every thread's stack.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <moveit_msgs/action/execute_trajectory.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_srvs/srv/trigger.hpp>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "support/hang_watchdog.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using Execute = moveit_msgs::action::ExecuteTrajectory;
using std_msgs::msg::Int32;
using Trigger = std_srvs::srv::Trigger;
using test_support::HangWatchdog;
using test_support::wait_until;

namespace
{
	constexpr int rounds = 8;
	constexpr auto step_limit = 30s;

	/// Executors spinning on threads of their own until this goes.
	class Spinners
	{
	public:
		explicit Spinners(size_t count) : executors_(count)
		{
			for (auto& executor : executors_)
				threads_.emplace_back([&executor] { executor.spin(); });
			for (auto& executor : executors_)
				wait_until([&] { return executor.is_spinning(); });
		}
		~Spinners()
		{
			for (auto& executor : executors_)
				executor.cancel();
			for (auto& thread : threads_)
				thread.join();
		}
		rclcpp::executors::SingleThreadedExecutor& operator[](size_t i) { return executors_[i]; }

	private:
		std::vector<rclcpp::executors::SingleThreadedExecutor> executors_;
		std::vector<std::thread> threads_;
	};

	/// Threads that run `step` over and over until this goes.
	class Callers
	{
	public:
		Callers(int count, std::function<void(int)> step)
		{
			for (int i = 0; i < count; ++i)
				threads_.emplace_back([this, i, step] {
					while (!stop_.load())
					{
						try
						{
							step(i);
						}
						catch (const std::exception&)
						{
							// A write given up on under load; the next one goes on.
						}
						++steps_;
					}
				});
		}
		~Callers()
		{
			stop_ = true;
			for (auto& thread : threads_)
				thread.join();
		}
		long steps() const { return steps_.load(); }
		bool stopping() const { return stop_.load(); }

	private:
		std::atomic_bool stop_{false};
		std::atomic_long steps_{0};
		std::vector<std::thread> threads_;
	};

	class GatePaths : public testing::Test
	{
	protected:
		void SetUp() override { rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None); }
		void TearDown() override { rclcpp::shutdown(); }

		HangWatchdog watchdog_;
	};
}

/// Two relays (callbacks on two executors) republish what two threads publish: the relayed
/// topic is written by both executors' threads at once. New subscriptions of it, made by the
/// test's thread or from inside a relay's own callback, each get messages.
TEST_F(GatePaths, SubscriptionsOfATopicThatCallbacksPublishTo)
{
	auto relay_a = std::make_shared<rclcpp::Node>("gate_paths_relay_a");
	auto relay_b = std::make_shared<rclcpp::Node>("gate_paths_relay_b");
	auto listener = std::make_shared<rclcpp::Node>("gate_paths_listener");
	const auto qos = rclcpp::QoS(10).reliable();
	auto out_a = relay_a->create_publisher<Int32>("gate_paths/out", qos);
	auto out_b = relay_b->create_publisher<Int32>("gate_paths/out", qos);

	// Made by relay a's callback on request, while relay b goes on writing.
	std::mutex made_mutex;
	std::function<void()> make_in_callback;
	auto in_a = relay_a->create_subscription<Int32>("gate_paths/in", qos, [&](const Int32& message) {
		out_a->publish(message);
		std::function<void()> make;
		{
			std::lock_guard<std::mutex> lock(made_mutex);
			make.swap(make_in_callback);
		}
		if (make)
			make();
	});
	auto in_b = relay_b->create_subscription<Int32>("gate_paths/in", qos, [&](const Int32& message) { out_b->publish(message); });

	Spinners spinners(3);
	spinners[0].add_node(relay_a);
	spinners[1].add_node(relay_b);
	spinners[2].add_node(listener);
	auto source = std::make_shared<rclcpp::Node>("gate_paths_source");
	std::vector<rclcpp::Publisher<Int32>::SharedPtr> inputs{
		source->create_publisher<Int32>("gate_paths/in", qos), source->create_publisher<Int32>("gate_paths/in", qos)};
	Callers callers(2, [&](int i) {
		Int32 message;
		message.data = i;
		inputs[i]->publish(message);
		std::this_thread::sleep_for(200us);
	});

	for (int round = 0; round < rounds; ++round)
	{
		const bool from_callback = round % 2 == 1;
		auto received = std::make_shared<std::atomic_int>(0);
		std::promise<rclcpp::SubscriptionBase::SharedPtr> made;
		auto make = [&] {
			made.set_value(listener->create_subscription<Int32>("gate_paths/out", qos, [received](const Int32&) { ++*received; }));
		};
		watchdog_.start("subscription " + std::to_string(round) + (from_callback ? " made in a relay's callback" : ""),
			step_limit);
		if (from_callback)
		{
			std::lock_guard<std::mutex> lock(made_mutex);
			make_in_callback = make;
		}
		else
		{
			make();
		}
		auto subscription = made.get_future().get();
		wait_until([&] { return received->load() > 0; }, step_limit);
		watchdog_.finish();
		EXPECT_GT(received->load(), 0) << "round " << round;
	}
}

/// Two servers of one service (on two executors) reply to two threads that call it without a
/// pause: the reply topic is written by both executors' threads at once. New clients, each
/// with a reply reader of that topic, get their answers.
TEST_F(GatePaths, ClientsOfAServiceThatRepliesFromTwoThreads)
{
	auto server_a = std::make_shared<rclcpp::Node>("gate_paths_server_a");
	auto server_b = std::make_shared<rclcpp::Node>("gate_paths_server_b");
	auto callers_node = std::make_shared<rclcpp::Node>("gate_paths_callers");
	auto answer = [](const std::shared_ptr<Trigger::Request>, std::shared_ptr<Trigger::Response> response) {
		response->success = true;
	};
	auto service_a = server_a->create_service<Trigger>("gate_paths/trigger", answer);
	auto service_b = server_b->create_service<Trigger>("gate_paths/trigger", answer);
	std::vector<rclcpp::Client<Trigger>::SharedPtr> busy{
		callers_node->create_client<Trigger>("gate_paths/trigger"), callers_node->create_client<Trigger>("gate_paths/trigger")};

	Spinners spinners(3);
	spinners[0].add_node(server_a);
	spinners[1].add_node(server_b);
	spinners[2].add_node(callers_node);
	for (auto& client : busy)
		ASSERT_TRUE(client->wait_for_service(20s));
	Callers callers(2, [&](int i) {
		auto future = busy[i]->async_send_request(std::make_shared<Trigger::Request>()).future;
		future.wait_for(5s);
		busy[i]->prune_pending_requests();
	});

	for (int round = 0; round < rounds; ++round)
	{
		watchdog_.start("client " + std::to_string(round), step_limit);
		auto client = callers_node->create_client<Trigger>("gate_paths/trigger");
		ASSERT_TRUE(client->wait_for_service(step_limit)) << "round " << round;
		auto future = client->async_send_request(std::make_shared<Trigger::Request>()).future;
		const bool answered = future.wait_for(step_limit) == std::future_status::ready;
		watchdog_.finish();
		EXPECT_TRUE(answered) << "round " << round;
	}
}

/// An action server whose goals run on threads of their own (feedback, status and result
/// written from there and from the executor's thread) while two threads keep sending goals:
/// new action clients, each with readers of the action's reply, feedback and status topics,
/// get their goal accepted and its result.
TEST_F(GatePaths, ActionClientsOfAServerThatAnswersFromThreadsOfItsOwn)
{
	auto server_node = std::make_shared<rclcpp::Node>("gate_paths_action_server");
	auto clients_node = std::make_shared<rclcpp::Node>("gate_paths_action_clients");
	std::mutex workers_mutex;
	std::vector<std::thread> workers;
	auto server = rclcpp_action::create_server<Execute>(
		server_node, "gate_paths/execute",
		[](const rclcpp_action::GoalUUID&, std::shared_ptr<const Execute::Goal>) {
			return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
		},
		[](std::shared_ptr<rclcpp_action::ServerGoalHandle<Execute>>) { return rclcpp_action::CancelResponse::ACCEPT; },
		[&](std::shared_ptr<rclcpp_action::ServerGoalHandle<Execute>> handle) {
			std::lock_guard<std::mutex> lock(workers_mutex);
			workers.emplace_back([handle] {
				auto feedback = std::make_shared<Execute::Feedback>();
				for (int i = 0; i < 3; ++i)
					handle->publish_feedback(feedback);
				handle->succeed(std::make_shared<Execute::Result>());
			});
		});

	// Sends a goal and waits for its result; true when it came.
	auto run_goal = [](rclcpp_action::Client<Execute>& client, std::chrono::seconds limit) {
		auto goal = client.async_send_goal(Execute::Goal{});
		if (goal.wait_for(limit) != std::future_status::ready || !goal.get())
			return false;
		auto result = client.async_get_result(goal.get());
		return result.wait_for(limit) == std::future_status::ready &&
			result.get().code == rclcpp_action::ResultCode::SUCCEEDED;
	};

	Spinners spinners(2);
	spinners[0].add_node(server_node);
	spinners[1].add_node(clients_node);
	std::vector<rclcpp_action::Client<Execute>::SharedPtr> busy{
		rclcpp_action::create_client<Execute>(clients_node, "gate_paths/execute"),
		rclcpp_action::create_client<Execute>(clients_node, "gate_paths/execute")};
	for (auto& client : busy)
		ASSERT_TRUE(client->wait_for_action_server(20s));
	{
		Callers callers(2, [&](int i) { run_goal(*busy[i], 5s); });

		for (int round = 0; round < rounds; ++round)
		{
			watchdog_.start("action client " + std::to_string(round), step_limit);
			auto client = rclcpp_action::create_client<Execute>(clients_node, "gate_paths/execute");
			ASSERT_TRUE(client->wait_for_action_server(step_limit)) << "round " << round;
			const bool done = run_goal(*client, step_limit);
			watchdog_.finish();
			EXPECT_TRUE(done) << "round " << round;
		}
	}
	std::lock_guard<std::mutex> lock(workers_mutex);
	for (auto& worker : workers)
		worker.join();
}

namespace
{
	/// Where the publisher that offers too little lives.
	enum class Offerer
	{
		ThisParticipant,
		AnotherParticipant,
	};

	class GatePathsIncompatible : public GatePaths, public testing::WithParamInterface<Offerer>
	{
	};
}

/// A subscription's incompatible-QoS callback runs inside the making of its reader (a publisher
/// of this participant offers too little) or in discovery (one of another participant) and
/// publishes to a second topic, whose readers another thread makes meanwhile while a third
/// thread writes to it. The callback's write must not wait for a making that waits for the
/// making or the discovery it is called from.
TEST_P(GatePathsIncompatible, WriteFromACallbackInsideAReadersMaking)
{
	auto node = std::make_shared<rclcpp::Node>("gate_paths_events");
	rclcpp::Context::SharedPtr other_context;
	rclcpp::Node::SharedPtr offering = node;
	if (GetParam() == Offerer::AnotherParticipant)
	{
		other_context = std::make_shared<rclcpp::Context>();
		other_context->init(0, nullptr);
		offering = std::make_shared<rclcpp::Node>("gate_paths_offering", rclcpp::NodeOptions().context(other_context));
	}
	auto best_effort = offering->create_publisher<Int32>("gate_paths/offered", rclcpp::QoS(10).best_effort());
	auto reported = node->create_publisher<Int32>("gate_paths/reported", rclcpp::QoS(10).reliable());
	std::atomic_int reports{0};
	rclcpp::SubscriptionOptions options;
	options.event_callbacks.incompatible_qos_callback = [&](rclcpp::QOSRequestedIncompatibleQoSInfo&) {
		Int32 message;
		message.data = ++reports;
		reported->publish(message);
	};
	std::vector<rclcpp::SubscriptionBase::SharedPtr> reliable;
	{
		Callers writer(1, [&](int) {
			Int32 message;
			reported->publish(message);
			std::this_thread::sleep_for(100us);
		});
		std::atomic_int made_elsewhere{0};
		Callers maker(1, [&](int) {
			node->create_subscription<Int32>("gate_paths/reported", rclcpp::QoS(10).reliable(), [](const Int32&) {});
			++made_elsewhere;
		});

		constexpr int subscriptions = 10 * rounds;
		for (int round = 0; round < subscriptions; ++round)
		{
			watchdog_.start("reliable subscription " + std::to_string(round) + " beside a best-effort publisher", step_limit);
			reliable.push_back(
				node->create_subscription<Int32>("gate_paths/offered", rclcpp::QoS(10).reliable(), [](const Int32&) {}, options));
			watchdog_.finish();
		}
		watchdog_.start("the incompatible-QoS reports", step_limit);
		EXPECT_TRUE(wait_until([&] { return reports.load() >= subscriptions; }, step_limit)) << reports.load();
		watchdog_.finish();
		EXPECT_GT(made_elsewhere.load(), 0);
	}
	if (other_context)
		other_context->shutdown("done");
}

INSTANTIATE_TEST_SUITE_P(Offerers, GatePathsIncompatible,
	testing::Values(Offerer::ThisParticipant, Offerer::AnotherParticipant),
	[](const testing::TestParamInfo<Offerer>& info) {
		return info.param == Offerer::ThisParticipant ? "OfferedByThisParticipant" : "OfferedByAnotherParticipant";
	});
