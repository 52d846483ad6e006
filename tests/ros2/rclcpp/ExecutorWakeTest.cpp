// An executor sleeps until work comes, and work that comes exactly while it goes to sleep
// still wakes it: a message, a new timer and a service reply that arrive after it found
// nothing to do and before it waits. The executor here waits without a time limit, so a
// lost wake-up leaves it asleep for good.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <std_msgs/msg/string.hpp>
#include <std_srvs/srv/trigger.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using std_srvs::srv::Trigger;
using test_support::wait_until;

namespace
{
	std::atomic_bool g_armed{false};
	std::function<void()> g_beforeWait;
	// Other executors of the process (a server's) pass the hook too; only this one acts.
	std::atomic<std::thread::id> g_sleeperThread{};

	void runArmedAction()
	{
		if (std::this_thread::get_id() == g_sleeperThread.load() && g_armed.exchange(false))
			g_beforeWait();
	}

	class ExecutorWake : public testing::Test
	{
	protected:
		void SetUp() override
		{
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			node_ = std::make_shared<rclcpp::Node>("sleeper", "/wake");
			executor_.add_node(node_);
			rclcpp::detail::set_executor_before_wait_hook(&runArmedAction);
		}
		void TearDown() override
		{
			rclcpp::detail::set_executor_before_wait_hook(nullptr);
			g_sleeperThread = std::thread::id();
			g_beforeWait = nullptr;
			node_.reset();
			rclcpp::shutdown();
		}

		/// Spins once without a time limit; `arrive` runs on the spinning thread after it found
		/// no work, right before it waits, and returns once the work is there. True when `done`
		/// then holds within a generous bound.
		bool handledAfterArrivingAtSleep(const std::function<void()>& arrive, const std::function<bool()>& done)
		{
			g_beforeWait = [&] {
				const uint64_t before = rclcpp::detail::wake_generation();
				arrive();
				// The middleware's notification has happened before the executor starts waiting.
				wait_until([&] { return rclcpp::detail::wake_generation() != before; }, 10s);
			};
			std::thread spinner([this] {
				// Armed only once the thread is known: a thread id of an earlier test may be
				// reused by another executor's thread.
				g_sleeperThread = std::this_thread::get_id();
				g_armed = true;
				executor_.spin_once();
			});
			const bool handled = wait_until(done, 20s);
			if (!handled)
				executor_.cancel();
			spinner.join();
			return handled && !g_armed;
		}

		rclcpp::Node::SharedPtr node_;
		rclcpp::executors::SingleThreadedExecutor executor_;
	};
}

TEST_F(ExecutorWake, MessageArrivingWhileGoingToSleep)
{
	std::atomic_int received{0};
	auto subscription = node_->create_subscription<std_msgs::msg::String>("topic", rclcpp::QoS(10),
		[&](const std_msgs::msg::String&) { ++received; });
	auto other = std::make_shared<rclcpp::Node>("sender", "/wake");
	auto publisher = other->create_publisher<std_msgs::msg::String>("topic", rclcpp::QoS(10));
	ASSERT_TRUE(wait_until([&] { return publisher->get_subscription_count() == 1 && subscription->get_publisher_count() == 1; }));
	// Creating the entities woke the executor; it must find them and go to sleep first.
	executor_.spin_some();

	EXPECT_TRUE(handledAfterArrivingAtSleep(
		[&] {
			std_msgs::msg::String message;
			message.data = "late";
			publisher->publish(message);
			wait_until([&] { return subscription->is_ready(); });
		},
		[&] { return received == 1; }));
}

TEST_F(ExecutorWake, TimerCreatedWhileGoingToSleep)
{
	std::atomic_int ticks{0};
	rclcpp::TimerBase::SharedPtr timer;
	executor_.spin_some();
	EXPECT_TRUE(handledAfterArrivingAtSleep(
		[&] { timer = node_->create_wall_timer(1ms, [&] { ++ticks; }); },
		[&] { return ticks >= 1; }));
}

TEST_F(ExecutorWake, CancelledTimerResetWhileGoingToSleep)
{
	std::atomic_int ticks{0};
	auto timer = node_->create_wall_timer(1ms, [&] { ++ticks; });
	timer->cancel();
	executor_.spin_some();
	EXPECT_TRUE(handledAfterArrivingAtSleep([&] { timer->reset(); }, [&] { return ticks >= 1; }));
}

TEST_F(ExecutorWake, ServiceReplyArrivingWhileGoingToSleep)
{
	auto server = std::make_shared<rclcpp::Node>("server", "/wake");
	auto service = server->create_service<Trigger>("trigger",
		[](const std::shared_ptr<Trigger::Request>, std::shared_ptr<Trigger::Response> response) { response->success = true; });
	rclcpp::executors::SingleThreadedExecutor serverExecutor;
	serverExecutor.add_node(server);
	std::thread serverThread([&] { serverExecutor.spin(); });

	auto client = node_->create_client<Trigger>("trigger");
	ASSERT_TRUE(client->wait_for_service(10s));
	executor_.spin_some();
	std::atomic_bool answered{false};
	EXPECT_TRUE(handledAfterArrivingAtSleep(
		[&] {
			client->async_send_request(std::make_shared<Trigger::Request>(),
				[&](rclcpp::Client<Trigger>::SharedFuture future) { answered = future.get()->success; });
			wait_until([&] { return client->is_ready(); });
		},
		[&] { return answered.load(); }));

	serverExecutor.cancel();
	serverThread.join();
}
