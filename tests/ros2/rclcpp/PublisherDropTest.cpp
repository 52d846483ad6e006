// Publishers dropped right after they publish: what publish() handed over reaches every reliable
// subscription matched then, in this process or another, in either publication mode, and also
// when the publishing process ends at once. Fast-DDS sends a sample on its own thread after
// write() returns, and a reliable reader may still ask for it again; deleting the writer at once
// lost most messages of a round. And wait_for_all_acked, as upstream.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <std_msgs/msg/int32.hpp>

#include "detail/publisher_linger.hpp"
#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::Int32;

namespace
{
	constexpr int per_round = 5;
	constexpr char topic_variable[] = "PUBLISHER_DROP_TOPIC";
	constexpr char rounds_variable[] = "PUBLISHER_DROP_ROUNDS";
	constexpr char first_variable[] = "PUBLISHER_DROP_FIRST";

	rclcpp::QoS reliable() { return rclcpp::QoS(rclcpp::KeepLast(10)).reliable(); }

	std::atomic_bool released{false};

	/// Rounds of: a publisher made, matched, `per_round` numbers published from `first`, the
	/// publisher dropped at once. Returns how many publishes succeeded.
	int publish_and_drop(rclcpp::Node& node, const std::string& topic, int rounds, int first)
	{
		int published = 0;
		Int32 message;
		for (int round = 0; round < rounds; ++round)
		{
			auto publisher = node.create_publisher<Int32>(topic, reliable());
			if (!test_support::wait_until([&] { return publisher->get_subscription_count() > 0; }, 30s))
				return published;
			for (int i = 0; i < per_round; ++i)
			{
				message.data = first + round * per_round + i;
				publisher->publish(message);
				++published;
			}
		}
		return published;
	}

	int env_int(const char* name) { return std::atoi(std::getenv(name)); }

	void clear_sharding()
	{
		for (const char* sharding : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
			unsetenv(sharding);
	}
}

/// The publishing process of the cross-process cases: runs its rounds, says how many messages it
/// published, and then lives on until told to end (SIGUSR1) unless it was to end at once.
TEST(PublisherDropRounds, DISABLED_Run)
{
	signal(SIGUSR1, [](int) { released = true; });
	const bool end_at_once = std::getenv("PUBLISHER_DROP_END_AT_ONCE") != nullptr;
	rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
	{
		auto node = std::make_shared<rclcpp::Node>("publisher_drop_rounds");
		const int published =
			publish_and_drop(*node, std::getenv(topic_variable), env_int(rounds_variable), env_int(first_variable));
		std::printf("published %d\n", published);
		std::fflush(stdout);
		if (!end_at_once)
			test_support::wait_until([] { return released.load(); }, 60s);
	}
	rclcpp::shutdown();
}

namespace
{
	enum class Publishers
	{
		in_this_process,
		in_another_process,      // dropped while the process lives on
		in_processes_that_end,   // one round per process, which ends right after publishing
	};

	struct LossCase
	{
		const char* name;
		Publishers where;
		bool synchronous;
	};

	class PublisherDrop : public testing::TestWithParam<LossCase>
	{
	protected:
		static void SetUpTestSuite()
		{
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
		}
		static void TearDownTestSuite() { rclcpp::shutdown(); }

		void SetUp() override
		{
			if (GetParam().synchronous)
				setenv("RMW_FASTRTPS_PUBLICATION_MODE", "SYNCHRONOUS", 1);
			else
				unsetenv("RMW_FASTRTPS_PUBLICATION_MODE");
			topic_ = std::string("publisher_drop_") + GetParam().name;
			// A reliable keep-all witness, spun all along.
			witness_node_ = std::make_shared<rclcpp::Node>("publisher_drop_witness");
			witness_ = witness_node_->create_subscription<Int32>(topic_, rclcpp::QoS(rclcpp::KeepAll()).reliable(),
				[this](const Int32& message) {
					std::lock_guard<std::mutex> lock(mutex_);
					received_.push_back(message.data);
				});
			executor_.add_node(witness_node_);
			spinner_ = std::thread([this] { executor_.spin(); });
		}

		void TearDown() override
		{
			executor_.cancel();
			spinner_.join();
			unsetenv("RMW_FASTRTPS_PUBLICATION_MODE");
		}

		/// Runs the scenario in a child process; returns how many messages it published.
		int run_child(int rounds, int first, bool end_at_once)
		{
			clear_sharding();
			setenv(topic_variable, topic_.c_str(), 1);
			setenv(rounds_variable, std::to_string(rounds).c_str(), 1);
			setenv(first_variable, std::to_string(first).c_str(), 1);
			if (end_at_once)
				setenv("PUBLISHER_DROP_END_AT_ONCE", "1", 1);
			else
				unsetenv("PUBLISHER_DROP_END_AT_ONCE");
			test_support::ChildProcess child({"/proc/self/exe", "--gtest_filter=PublisherDropRounds.DISABLED_Run",
				"--gtest_also_run_disabled_tests"});
			EXPECT_TRUE(child.started());
			const auto deadline = std::chrono::steady_clock::now() + 60s;
			while (child.output().find("published ") == std::string::npos && !child.exited() &&
				std::chrono::steady_clock::now() < deadline)
				child.read_some(100ms);
			const auto at = child.output().find("published ");
			const int published = at == std::string::npos ? 0 : std::atoi(child.output().c_str() + at + 10);
			EXPECT_EQ(published, rounds * per_round) << "the child's output:\n" << child.output();
			if (end_at_once)
			{
				// It ends by itself, right after publishing; the messages are checked after.
				while (!child.exited() && std::chrono::steady_clock::now() < deadline)
					child.read_some(100ms);
				EXPECT_TRUE(child.exited()) << "the child did not end: " << child.output();
			}
			else
			{
				// It lives on until its messages are in (or the wait gives up).
				wait_for(first + published);
				child.send_signal(SIGUSR1);
				child.wait(30s);
			}
			return published;
		}

		size_t received_count()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return received_.size();
		}

		void wait_for(int count) { test_support::wait_until([&] { return received_count() >= size_t(count); }, 30s); }

		std::string topic_;
		rclcpp::Node::SharedPtr witness_node_;
		rclcpp::Subscription<Int32>::SharedPtr witness_;
		rclcpp::executors::SingleThreadedExecutor executor_;
		std::thread spinner_;
		std::mutex mutex_;
		std::vector<int> received_;
	};
}

TEST_P(PublisherDrop, EveryMessagePublishedReachesTheMatchedSubscription)
{
	int published = 0;
	switch (GetParam().where)
	{
	case Publishers::in_this_process:
	{
		auto node = std::make_shared<rclcpp::Node>("publisher_drop_rounds");
		published = publish_and_drop(*node, topic_, 20, 0);
		ASSERT_EQ(published, 20 * per_round) << "a publisher was never matched";
		break;
	}
	case Publishers::in_another_process:
		published = run_child(20, 0, false);
		break;
	case Publishers::in_processes_that_end:
		for (int process = 0; process < 3; ++process)
			published += run_child(1, process * per_round, true);
		break;
	}
	wait_for(published);
	std::vector<int> received;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		received = received_;
	}
	std::sort(received.begin(), received.end());
	std::vector<int> expected(published);
	for (int n = 0; n < published; ++n)
		expected[n] = n;
	std::vector<int> missing;
	std::set_difference(
		expected.begin(), expected.end(), received.begin(), received.end(), std::back_inserter(missing));
	std::string lost;
	for (int n : missing)
		lost += " " + std::to_string(n);
	EXPECT_TRUE(missing.empty()) << missing.size() << " of " << published << " messages lost:" << lost;
	EXPECT_EQ(received.size(), size_t(published)) << "messages repeated";
}

INSTANTIATE_TEST_SUITE_P(Cases, PublisherDrop,
	testing::Values(LossCase{"same_process", Publishers::in_this_process, false},
		LossCase{"same_process_synchronous", Publishers::in_this_process, true},
		LossCase{"other_process", Publishers::in_another_process, false},
		LossCase{"other_process_synchronous", Publishers::in_another_process, true},
		LossCase{"process_ends", Publishers::in_processes_that_end, false},
		LossCase{"process_ends_synchronous", Publishers::in_processes_that_end, true}),
	[](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

/// A reliable subscriber in a child process, stopped and resumed by the test; lives until killed.
TEST(AckingSubscriber, DISABLED_Run)
{
	rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
	auto node = std::make_shared<rclcpp::Node>("acking_subscriber");
	auto subscription = node->create_subscription<Int32>("publisher_acks", reliable(), [](const Int32&) {});
	auto best_effort = node->create_subscription<Int32>(
		"publisher_acks_best_effort", rclcpp::QoS(10).best_effort(), [](const Int32&) {});
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node);
	std::printf("subscribed\n");
	std::fflush(stdout);
	test_support::spin_until(executor, [] { return false; }, 120s);
	rclcpp::shutdown();
}

// Acknowledgments come from the reader's process, not from its taking: a stopped process
// acknowledges nothing, and does once it runs again. Dropping a publisher whose messages wait
// for that does not wait for them.
TEST(PublisherAcks, WaitForAllAckedSaysWhetherEverySubscriptionHasEverything)
{
	struct Ros
	{
		Ros() { rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None); }
		~Ros() { rclcpp::shutdown(); }
	} ros;
	{
		auto node = std::make_shared<rclcpp::Node>("publisher_acks");
		auto publisher = node->create_publisher<Int32>("publisher_acks", reliable());
		auto best_effort = node->create_publisher<Int32>("publisher_acks_best_effort", rclcpp::QoS(10).best_effort());
		EXPECT_TRUE(publisher->wait_for_all_acked(0ms)) << "nothing published, nobody matched";

		clear_sharding();
		test_support::ChildProcess subscriber(
			{"/proc/self/exe", "--gtest_filter=AckingSubscriber.DISABLED_Run", "--gtest_also_run_disabled_tests"});
		ASSERT_TRUE(subscriber.started());
		ASSERT_TRUE(test_support::wait_until([&] { return publisher->get_subscription_count() > 0; }, 30s));
		ASSERT_TRUE(test_support::wait_until([&] { return best_effort->get_subscription_count() > 0; }, 30s));
		publisher->publish(Int32());
		EXPECT_TRUE(publisher->wait_for_all_acked(std::chrono::seconds(30)));

		kill(subscriber.pid(), SIGSTOP);
		publisher->publish(Int32());
		best_effort->publish(Int32());
		EXPECT_FALSE(publisher->wait_for_all_acked(0ms));
		EXPECT_FALSE(publisher->wait_for_all_acked(200ms));
		EXPECT_TRUE(best_effort->wait_for_all_acked(0ms)) << "a best-effort publisher waits for nobody";
		kill(subscriber.pid(), SIGCONT);
		EXPECT_TRUE(publisher->wait_for_all_acked(std::chrono::seconds(30)));

		auto acked = node->create_publisher<Int32>("publisher_acks", reliable());
		ASSERT_TRUE(test_support::wait_until([&] { return acked->get_subscription_count() > 0; }, 30s));
		kill(subscriber.pid(), SIGSTOP);
		publisher->publish(Int32());
		// Far beyond any wait of the test: a drop that waited would not return.
		rclcpp::detail::set_publisher_linger(std::chrono::hours(1));
		const auto before_drop = std::chrono::steady_clock::now();
		publisher.reset();
		EXPECT_LT(std::chrono::steady_clock::now() - before_drop, 30s);
		rclcpp::detail::set_publisher_linger(3s);
		kill(subscriber.pid(), SIGCONT);
		// The subscriber answers again: the dropped publisher's writer gets its acknowledgment
		// about now, and goes.
		acked->publish(Int32());
		EXPECT_TRUE(acked->wait_for_all_acked(std::chrono::seconds(30)));
	}
}
