// New subscriptions of a topic that several threads of the process write to all the time: each
// one is made, and gets messages, while the writes go on. With a lock that let new writes in
// ahead of a waiting subscription, two threads writing without a pause held a subscription's
// making for seconds and four for good; writes that block on a full keep-all history held it
// for seconds. A step that hangs ends the run with every thread's stack.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <std_msgs/msg/string.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/hang_watchdog.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::String;
using test_support::HangWatchdog;
using test_support::wait_until;

namespace
{
	struct Writers
	{
		const char* name;
		int threads;
		rclcpp::QoS qos;
		/// A keep-all subscription of the process that nobody spins: every write blocks on the
		/// full history until Fast-DDS gives up on it.
		bool blocked_by_a_reader_not_taken;
	};

	class SubscriptionBesideWriters : public testing::TestWithParam<Writers>
	{
	protected:
		void SetUp() override { rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None); }
		void TearDown() override { rclcpp::shutdown(); }
	};

	/// Threads that publish 1 KB to `topic` without a pause, each through a publisher of its own.
	class Publishing
	{
	public:
		Publishing(const std::string& topic, const Writers& writers)
		: node_(std::make_shared<rclcpp::Node>("beside_writers_talker"))
		{
			for (int i = 0; i < writers.threads; ++i)
			{
				auto publisher = node_->create_publisher<String>(topic, writers.qos);
				threads_.emplace_back([this, publisher] {
					String message;
					message.data.assign(1024, 'x');
					while (!stop_.load())
					{
						try
						{
							publisher->publish(message);
							++written_;
						}
						catch (const rclcpp::exceptions::RCLError&)
						{
							// A write that blocked for the writer's whole max_blocking_time.
							++refused_;
						}
					}
				});
			}
		}
		~Publishing()
		{
			stop_ = true;
			for (auto& thread : threads_)
				thread.join();
		}
		long attempts() const { return written_.load() + refused_.load(); }

	private:
		rclcpp::Node::SharedPtr node_;
		std::atomic_bool stop_{false};
		std::atomic_long written_{0};
		std::atomic_long refused_{0};
		std::vector<std::thread> threads_;
	};
}

TEST_P(SubscriptionBesideWriters, EachNewSubscriptionIsMadeWhileTheWritesGoOn)
{
	const Writers writers = GetParam();
	const std::string topic = std::string("beside_writers_") + writers.name;
	constexpr int rounds = 10;
	HangWatchdog watchdog;

	auto stuck_node = std::make_shared<rclcpp::Node>("beside_writers_stuck");
	rclcpp::SubscriptionBase::SharedPtr stuck;
	if (writers.blocked_by_a_reader_not_taken)
		stuck = stuck_node->create_subscription<String>(topic, writers.qos, [](const String&) {});

	auto listener = std::make_shared<rclcpp::Node>("beside_writers_listener");
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(listener);
	std::thread spinner([&] { executor.spin(); });
	ASSERT_TRUE(wait_until([&] { return executor.is_spinning(); }));
	{
		Publishing publishing(topic, writers);
		ASSERT_TRUE(wait_until([&] { return publishing.attempts() > 0; }));
		std::vector<rclcpp::SubscriptionBase::SharedPtr> made;
		for (int round = 0; round < rounds; ++round)
		{
			auto received = std::make_shared<std::atomic_int>(0);
			watchdog.start("making subscription " + std::to_string(round) + " beside " +
					std::to_string(writers.threads) + " writing threads",
				30s);
			auto subscription =
				listener->create_subscription<String>(topic, writers.qos, [received](const String&) { ++*received; });
			watchdog.finish();
			if (!writers.blocked_by_a_reader_not_taken)
			{
				watchdog.start("first message of subscription " + std::to_string(round), 30s);
				wait_until([&] { return received->load() > 0; }, 30s);
				watchdog.finish();
				EXPECT_GT(received->load(), 0) << "round " << round;
			}
			// With writes blocked, kept until they have stopped: only the making is under test here.
			if (writers.blocked_by_a_reader_not_taken)
				made.push_back(subscription);
		}
		const long before = publishing.attempts();
		EXPECT_TRUE(wait_until([&] { return publishing.attempts() > before; })) << "the writes stopped";
	}
	executor.cancel();
	spinner.join();
}

INSTANTIATE_TEST_SUITE_P(Writers, SubscriptionBesideWriters,
	testing::Values(Writers{"TwoThreadsReliable", 2, rclcpp::QoS(10).reliable(), false},
		Writers{"FourThreadsReliable", 4, rclcpp::QoS(10).reliable(), false},
		Writers{"FourThreadsBestEffort", 4, rclcpp::QoS(10).best_effort(), false},
		Writers{"TwoThreadsKeepAllBlocked", 2, rclcpp::QoS(rclcpp::KeepAll()).reliable(), true}),
	[](const testing::TestParamInfo<Writers>& info) { return std::string(info.param.name); });
