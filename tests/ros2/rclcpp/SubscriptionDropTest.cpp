// Subscriptions made and dropped while several threads publish keep-all and reliable to their
// topic, and a keep-all subscription of the same process takes nothing: its history and the
// publisher's fill up and further writes are refused. Fast-DDS 2.9 lost a payload of the topic's
// pool with each write refused while another one waited for room, and aborted the process when
// a subscription that had brought room to the pool was deleted (a failed assertion); with four
// threads a write also failed its history assertion. The process must live, and a subscription
// that takes all along must get every message whose publish succeeded, once.
//
// An abort kills the process, so each case runs its scenario in a child process (this program
// again, running the disabled scenario test); a child that hangs has every thread's stack
// printed before it is killed.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <std_msgs/msg/int32.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "support/small_histories.hpp"
#include "support/spin_until.hpp"
#include "support/thread_stacks.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::Int32;

namespace
{
	constexpr char topic[] = "keep_all_beside_dropped_subscriptions";
	constexpr char writers_variable[] = "SUBSCRIPTION_DROP_WRITER_THREADS";
	constexpr int rounds = 10;
	// Keep-all histories this small fill after a hundred writes, however fast the build and the
	// machine: with Fast-DDS's 5000 a sanitizer build on eight busy cores did not get there in 30 s.
	constexpr int history_limit = 50;

	/// Threads publishing numbered messages as fast as they can until this goes; each keeps the
	/// numbers whose publish succeeded.
	class Writers
	{
	public:
		Writers(const rclcpp::Publisher<Int32>::SharedPtr& publisher, int threads) : sent_(threads)
		{
			for (int i = 0; i < threads; ++i)
				threads_.emplace_back([this, publisher, i] {
					Int32 message;
					while (!stop_.load())
					{
						message.data = next_.fetch_add(1);
						try
						{
							publisher->publish(message);
							sent_[i].push_back(message.data);
						}
						catch (const rclcpp::exceptions::RCLError&)
						{
							refused_.fetch_add(1);  // the history is full: upstream throws too
						}
						attempts_.fetch_add(1);
					}
				});
		}
		~Writers() { stop(); }

		void stop()
		{
			stop_ = true;
			for (auto& thread : threads_)
				if (thread.joinable())
					thread.join();
		}
		long attempts() const { return attempts_.load(); }
		long refused() const { return refused_.load(); }
		/// Every number published, once the threads have stopped.
		std::vector<int> sent() const
		{
			std::vector<int> all;
			for (const auto& numbers : sent_)
				all.insert(all.end(), numbers.begin(), numbers.end());
			std::sort(all.begin(), all.end());
			return all;
		}

	private:
		std::atomic_bool stop_{false};
		std::atomic_int next_{0};
		std::atomic_long attempts_{0};
		std::atomic_long refused_{0};
		std::vector<std::vector<int>> sent_;
		std::vector<std::thread> threads_;
	};

	int writer_threads()
	{
		const char* value = std::getenv(writers_variable);
		return value ? std::atoi(value) : 2;
	}

	/// How a child that ended did so, for a failure message.
	std::string ending(int status)
	{
		if (WIFEXITED(status))
			return "exited with " + std::to_string(WEXITSTATUS(status));
		if (WIFSIGNALED(status))
			return "was killed by signal " + std::to_string(WTERMSIG(status));
		return "ended with status " + std::to_string(status);
	}
}

/// The scenario, run in a child process by the cases below (the writer threads come from
/// SUBSCRIPTION_DROP_WRITER_THREADS).
TEST(SubscriptionDropScenario, DISABLED_Run)
{
	test_support::allow_stack_dumps();
	ASSERT_TRUE(test_support::use_small_histories(history_limit));
	rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
	{
		auto node = std::make_shared<rclcpp::Node>("subscription_drop");
		const auto keep_all = rclcpp::QoS(rclcpp::KeepAll()).reliable();
		auto publisher = node->create_publisher<Int32>(topic, keep_all);
		// Not in an executor: it takes nothing, and so holds the publisher's history full.
		auto waiting = node->create_subscription<Int32>(topic, keep_all, [](const Int32&) {});
		// Spun all along: its messages must come through whole.
		auto taker_node = std::make_shared<rclcpp::Node>("subscription_drop_taker");
		std::mutex received_mutex;
		std::vector<int> received;
		// Deep enough never to drop a message however far behind its thread falls.
		const auto deep = rclcpp::QoS(rclcpp::KeepLast(1000000)).reliable();
		auto taking = taker_node->create_subscription<Int32>(topic, deep, [&](const Int32& message) {
			std::lock_guard<std::mutex> lock(received_mutex);
			received.push_back(message.data);
		});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(taker_node);
		std::thread spinner([&] { executor.spin(); });

		Writers writers(publisher, writer_threads());
		// Refused once the publisher's history and the waiting subscription's are full.
		const bool refused = test_support::wait_until([&] { return writers.refused() > 0; }, 30s);
		EXPECT_TRUE(refused) << "no publish was refused after " << writers.attempts() << " attempts";
		for (int round = 0; refused && round < rounds; ++round)
		{
			auto dropped = node->create_subscription<Int32>(topic, keep_all, [](const Int32&) {});
			const long before = writers.attempts();
			ASSERT_TRUE(test_support::wait_until(
				[&] { return writers.attempts() >= before + writer_threads(); }, 10s))
				<< "round " << round << ": the writers stopped";
			dropped.reset();
		}
		writers.stop();
		const std::vector<int> sent = writers.sent();

		const auto count = [&] {
			std::lock_guard<std::mutex> lock(received_mutex);
			return received.size();
		};
		test_support::wait_until([&] { return count() >= sent.size(); }, 20s);
		executor.cancel();
		spinner.join();
		std::sort(received.begin(), received.end());
		EXPECT_EQ(received.size(), sent.size());
		EXPECT_TRUE(received == sent) << "the taking subscription lost or repeated messages";
	}
	rclcpp::shutdown();
}

namespace
{
	class SubscriptionDrop : public testing::TestWithParam<int>
	{
	};
}

TEST_P(SubscriptionDrop, ProcessLivesAndATakingSubscriptionGetsEveryMessage)
{
	setenv(writers_variable, std::to_string(GetParam()).c_str(), 1);
	// The child runs the one scenario test, whichever shard of the cases this is.
	for (const char* sharding : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
		unsetenv(sharding);
	test_support::ChildProcess scenario({"/proc/self/exe", "--gtest_filter=SubscriptionDropScenario.DISABLED_Run",
		"--gtest_also_run_disabled_tests"});
	ASSERT_TRUE(scenario.started());
	const auto deadline = std::chrono::steady_clock::now() + 45s;
	while (!scenario.exited() && std::chrono::steady_clock::now() < deadline)
		scenario.read_some(100ms);
	if (!scenario.exited())
	{
		const std::string stacks = test_support::thread_stacks(scenario.pid());
		FAIL() << "the scenario hung; its output:\n" << scenario.output() << "\nits threads:\n" << stacks;
	}
	scenario.wait(5s);  // the rest of its output
	EXPECT_TRUE(WIFEXITED(scenario.status()) && WEXITSTATUS(scenario.status()) == 0)
		<< "the scenario " << ending(scenario.status()) << "; its output:\n" << scenario.output();
}

INSTANTIATE_TEST_SUITE_P(WriterThreads, SubscriptionDrop, testing::Values(2, 4),
	[](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "WriterThreads"; });
