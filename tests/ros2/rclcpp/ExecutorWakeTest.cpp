// An executor sleeps until work comes, and work that comes exactly while it goes to sleep
// still wakes it: a message, a new timer and a service reply that arrive after it found
// nothing to do and before it waits. The executor here waits without a time limit, so a
// lost wake-up leaves it asleep for good.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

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

	// Passes over the entities, counted per spinning thread that asks for it.
	thread_local std::atomic_int* t_passes = nullptr;
	void countPassOfThisThread()
	{
		if (t_passes)
			++*t_passes;
	}

	/// Spins an executor on a thread of its own until destroyed, so that a failed assertion
	/// leaving the test early still stops and joins it instead of ending the run in
	/// std::terminate, which would hide the failure.
	class SpinningThread
	{
	public:
		SpinningThread(rclcpp::Executor& executor, std::function<void()> beforeSpin = {})
			: m_executor(executor), m_thread([this, before = std::move(beforeSpin)] {
				  if (before)
					  before();
				  m_executor.spin();
			  })
		{
		}
		~SpinningThread()
		{
			m_executor.cancel();
			m_thread.join();
		}
		SpinningThread(const SpinningThread&) = delete;
		SpinningThread& operator=(const SpinningThread&) = delete;

	private:
		rclcpp::Executor& m_executor;
		std::thread m_thread;
	};

	/// An executor whose wake-up generation the test can read.
	class ObservedExecutor : public rclcpp::executors::SingleThreadedExecutor
	{
	public:
		uint64_t wake_generation() const { return wake_->generation(); }
	};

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
				const uint64_t before = executor_.wake_generation();
				arrive();
				// The notification has reached this executor before it starts waiting.
				wait_until([&] { return executor_.wake_generation() != before; }, 10s);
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

		/// A subscription of the sleeper's node that counts its messages, and a publisher of
		/// another node matched with it.
		struct CountedTopic
		{
			std::atomic_int received{0};
			rclcpp::Node::SharedPtr sender;
			rclcpp::Subscription<std_msgs::msg::String>::SharedPtr subscription;
			rclcpp::Publisher<std_msgs::msg::String>::SharedPtr publisher;
		};

		/// False when the two ends did not match.
		bool connect(CountedTopic& topic, const std::string& name)
		{
			topic.subscription = node_->create_subscription<std_msgs::msg::String>(name, rclcpp::QoS(10),
				[&topic](const std_msgs::msg::String&) { ++topic.received; });
			topic.sender = std::make_shared<rclcpp::Node>("sender", "/wake");
			topic.publisher = topic.sender->create_publisher<std_msgs::msg::String>(name, rclcpp::QoS(10));
			return wait_until([&] {
				return topic.publisher->get_subscription_count() == 1 && topic.subscription->get_publisher_count() == 1;
			});
		}

		rclcpp::Node::SharedPtr node_;
		ObservedExecutor executor_;
	};
}

TEST_F(ExecutorWake, MessageArrivingWhileGoingToSleep)
{
	CountedTopic topic;
	ASSERT_TRUE(connect(topic, "topic"));
	// Creating the entities woke the executor; it must find them and go to sleep first.
	executor_.spin_some();

	EXPECT_TRUE(handledAfterArrivingAtSleep(
		[&] {
			std_msgs::msg::String message;
			message.data = "late";
			topic.publisher->publish(message);
			wait_until([&] { return topic.subscription->is_ready(); });
		},
		[&] { return topic.received == 1; }));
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
	SpinningThread serverThread(serverExecutor);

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
}

// Each executor has its own wake-up: messages for one executor's node leave executors that
// have nothing to do asleep.
TEST_F(ExecutorWake, WorkWakesOnlyTheExecutorItIsFor)
{
	CountedTopic topic;
	ASSERT_TRUE(connect(topic, "busy"));

	constexpr size_t kIdle = 3;
	std::array<std::atomic_int, kIdle> idlePasses{};
	std::vector<rclcpp::Node::SharedPtr> idleNodes;
	std::vector<std::unique_ptr<rclcpp::executors::SingleThreadedExecutor>> idleExecutors;
	rclcpp::detail::set_executor_pass_hook(&countPassOfThisThread);
	// Destroyed after the spinning threads below have been joined.
	struct UnhookPasses
	{
		~UnhookPasses() { rclcpp::detail::set_executor_pass_hook(nullptr); }
	} unhook;
	std::vector<std::unique_ptr<SpinningThread>> threads;
	for (size_t i = 0; i < kIdle; ++i)
	{
		idleNodes.push_back(std::make_shared<rclcpp::Node>("idle_" + std::to_string(i), "/wake"));
		idleExecutors.push_back(std::make_unique<rclcpp::executors::SingleThreadedExecutor>());
		idleExecutors.back()->add_node(idleNodes.back());
		// The executor itself, not the vector, which grows while the thread starts.
		threads.push_back(std::make_unique<SpinningThread>(*idleExecutors.back(), [&idlePasses, i] { t_passes = &idlePasses[i]; }));
	}
	threads.push_back(std::make_unique<SpinningThread>(executor_));
	ASSERT_TRUE(wait_until([&] {
		for (const auto& passes : idlePasses)
			if (passes == 0)
				return false;
		return true;
	}));

	std::array<int, kIdle> before{};
	for (size_t i = 0; i < kIdle; ++i)
		before[i] = idlePasses[i];
	constexpr int kMessages = 40;
	std_msgs::msg::String message;
	for (int sent = 1; sent <= kMessages; ++sent)
	{
		topic.publisher->publish(message);
		ASSERT_TRUE(wait_until([&] { return topic.received >= sent; }));
	}
	for (size_t i = 0; i < kIdle; ++i)
		EXPECT_LE(idlePasses[i] - before[i], 2) << "idle executor " << i << " was woken by another's work";
}

// A node moved to another executor wakes that one from then on.
TEST_F(ExecutorWake, NodeMovedToAnotherExecutorWakesIt)
{
	CountedTopic topic;
	ASSERT_TRUE(connect(topic, "moved"));
	executor_.remove_node(node_);
	rclcpp::executors::SingleThreadedExecutor other;
	other.add_node(node_);
	SpinningThread spinner(other);
	// Let the new executor find nothing and go to sleep before the message comes.
	ASSERT_TRUE(wait_until([&] { return other.is_spinning(); }));
	topic.publisher->publish(std_msgs::msg::String());
	EXPECT_TRUE(wait_until([&] { return topic.received == 1; }, 20s));
}
