// A reliable subscription that falls behind a keep-all reliable publisher by more than a keep-all
// history holds (Fast-DDS's sample limit, 5000): once it is spun it must get every message whose
// publish succeeded, and the publisher must go on publishing.
//
// Across processes the reliable protocol sends the samples the subscription's full history
// refused again once it has room. Within a process Fast-DDS 2.9 hands each sample to the
// subscription once, as it is written, and never again (README, "What it does not do"): there a
// subscription that must not miss a message beyond its history takes keep-last with a depth that
// holds the backlog; a keep-all one says once that it has come to this, and a disabled case checks
// what it gets.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <std_msgs/msg/int32.hpp>

#include "rclcpp/rclcpp.hpp"
#include "rcutils/logging.h"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::Int32;

namespace
{
	constexpr char topic[] = "keep_all_backlog";
	// More than a keep-all history holds, fewer than the publisher's and the subscription's
	// histories hold together (beyond that, publishes are refused until the subscription takes).
	constexpr int backlog = 7000;
	constexpr int later = 100;

	rclcpp::QoS keep_all() { return rclcpp::QoS(rclcpp::KeepAll()).reliable(); }

	/// Publishes `count` numbered messages from `first`; returns the numbers whose publish succeeded.
	std::vector<int> publish_numbers(rclcpp::Publisher<Int32>& publisher, int first, int count)
	{
		std::vector<int> sent;
		Int32 message;
		for (int n = first; n < first + count; ++n)
		{
			message.data = n;
			try
			{
				publisher.publish(message);
				sent.push_back(n);
			}
			catch (const rclcpp::exceptions::RCLError&)
			{
				// refused: the histories are full (upstream throws too)
			}
		}
		return sent;
	}

	/// Publishes `count` numbers from `first`, each again while it is refused: a keep-all write
	/// waits only max_blocking_time for the acknowledgments that make room in the writer's history,
	/// and on a loaded machine those of another process come later. Gives up on a number after a
	/// minute; returns how many went out.
	size_t publish_each_until_taken(rclcpp::Publisher<Int32>& publisher, int first, int count)
	{
		size_t sent = 0;
		Int32 message;
		for (int n = first; n < first + count; ++n)
		{
			message.data = n;
			const auto give_up = std::chrono::steady_clock::now() + 60s;
			for (bool taken = false; !taken && std::chrono::steady_clock::now() < give_up;)
			{
				try
				{
					publisher.publish(message);
					taken = true;
					++sent;
				}
				catch (const rclcpp::exceptions::RCLError&)
				{
				}
			}
		}
		return sent;
	}

	std::atomic_bool go_on{false};

	std::mutex log_mutex;
	std::vector<std::string> log_lines;
	void capture(const char*, int, long long, const char* message)
	{
		std::lock_guard<std::mutex> lock(log_mutex);
		log_lines.emplace_back(message);
	}
	/// The captured lines that speak of a refusing subscription.
	std::vector<std::string> refusal_lines()
	{
		std::lock_guard<std::mutex> lock(log_mutex);
		std::vector<std::string> found;
		for (const auto& line : log_lines)
			if (line.find("refused a message") != std::string::npos)
				found.push_back(line);
		return found;
	}
}

/// The publishing process of the cross-process case: once matched it publishes the backlog and
/// says how many numbers went out; on SIGUSR1 it publishes `later` more and says so.
TEST(KeepAllBacklogPublisher, DISABLED_Run)
{
	signal(SIGUSR1, [](int) { go_on = true; });
	rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
	{
		auto node = std::make_shared<rclcpp::Node>("keep_all_backlog_publisher");
		auto publisher = node->create_publisher<Int32>(topic, keep_all());
		ASSERT_TRUE(test_support::wait_until([&] { return publisher->get_subscription_count() > 0; }, 20s));
		std::printf("published %zu\n", publish_each_until_taken(*publisher, 0, backlog));
		std::fflush(stdout);
		ASSERT_TRUE(test_support::wait_until([] { return go_on.load(); }, 40s));
		std::printf("published later %zu\n", publish_each_until_taken(*publisher, backlog, later));
		std::fflush(stdout);
		// Lives until the test is done with it: its samples must stay to be sent again.
		test_support::wait_until([] { return false; }, 40s);
	}
	rclcpp::shutdown();
}

namespace
{
	class KeepAllBacklog : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
		}
		static void TearDownTestSuite() { rclcpp::shutdown(); }

		void SetUp() override
		{
			{
				std::lock_guard<std::mutex> lock(log_mutex);
				log_lines.clear();
			}
			rcutils_logging_set_output_handler(capture);
		}
		void TearDown() override
		{
			subscription_.reset();
			rcutils_logging_set_output_handler(nullptr);
		}

		/// A subscription of `qos` on a node of its own, in an executor that is not spun yet.
		void subscribe(const rclcpp::QoS& qos)
		{
			node_ = std::make_shared<rclcpp::Node>("keep_all_backlog_subscriber");
			subscription_ = node_->create_subscription<Int32>(
				topic, qos, [this](const Int32& message) { received_.push_back(message.data); });
			executor_.add_node(node_);
		}

		/// Spins until `count` messages came, or long enough for lost ones to be sent again.
		void spin_for(size_t count)
		{
			test_support::spin_until(executor_, [&] { return received_.size() >= count; }, 20s);
		}

		/// A subscription of `qos` not spun while a keep-all publisher of this process publishes the
		/// backlog: once spun it gets all of it, and then what is published later.
		void expect_backlog_and_later_from_same_process(const rclcpp::QoS& qos)
		{
			subscribe(qos);
			auto publishing_node = std::make_shared<rclcpp::Node>("keep_all_backlog_publisher");
			auto publisher = publishing_node->create_publisher<Int32>(topic, keep_all());
			ASSERT_TRUE(test_support::wait_until([&] { return publisher->get_subscription_count() > 0; }, 20s));

			std::vector<int> sent = publish_numbers(*publisher, 0, backlog);
			EXPECT_EQ(sent.size(), size_t(backlog));
			spin_for(sent.size());
			EXPECT_EQ(received_, sent);
			const std::vector<int> more = publish_numbers(*publisher, backlog, later);
			EXPECT_EQ(more.size(), size_t(later)) << "publishes refused after the subscription caught up";
			sent.insert(sent.end(), more.begin(), more.end());
			spin_for(sent.size());
			EXPECT_EQ(received_, sent);
			EXPECT_TRUE(refusal_lines().empty()) << refusal_lines()[0];
		}

		rclcpp::executors::SingleThreadedExecutor executor_;
		rclcpp::Node::SharedPtr node_;
		rclcpp::Subscription<Int32>::SharedPtr subscription_;
		std::vector<int> received_;
	};

	/// The number after `prefix` on a line of `output`; -1 when there is none yet.
	long number_after(const std::string& output, const std::string& prefix)
	{
		const auto at = output.find(prefix);
		if (at == std::string::npos || output.find('\n', at) == std::string::npos)
			return -1;
		return std::atol(output.c_str() + at + prefix.size());
	}

	/// Reads the child's output until it says `prefix` and a number, or it ends.
	long wait_for_number(test_support::ChildProcess& child, const std::string& prefix)
	{
		const auto deadline = std::chrono::steady_clock::now() + 40s;
		while (number_after(child.output(), prefix) < 0 && !child.exited() &&
			std::chrono::steady_clock::now() < deadline)
			child.read_some(100ms);
		return number_after(child.output(), prefix);
	}
}

namespace
{
	/// A keep-all subscription of this process not spun while a publisher of another process
	/// publishes the backlog: once spun it gets all of it and what follows, and says nothing of
	/// refused messages (the other process sends them again). With `idle_local_publisher`, a
	/// publisher of this process that publishes nothing is matched with it all along.
	struct AnotherProcess
	{
		const char* name;
		bool idle_local_publisher;
	};

	class KeepAllBacklogFromAnotherProcess : public KeepAllBacklog, public testing::WithParamInterface<AnotherProcess>
	{
	};
}

TEST_P(KeepAllBacklogFromAnotherProcess, SubscriptionGetsTheWholeBacklogAndWhatFollowsAndSaysNothing)
{
	subscribe(keep_all());
	rclcpp::Node::SharedPtr idle_node;
	rclcpp::Publisher<Int32>::SharedPtr idle;
	if (GetParam().idle_local_publisher)
	{
		idle_node = std::make_shared<rclcpp::Node>("keep_all_backlog_idle_publisher");
		idle = idle_node->create_publisher<Int32>(topic, keep_all());
		ASSERT_TRUE(test_support::wait_until([&] { return idle->get_subscription_count() > 0; }, 20s));
	}
	for (const char* sharding : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
		unsetenv(sharding);
	test_support::ChildProcess publisher({"/proc/self/exe", "--gtest_filter=KeepAllBacklogPublisher.DISABLED_Run",
		"--gtest_also_run_disabled_tests"});
	ASSERT_TRUE(publisher.started());

	const long published = wait_for_number(publisher, "published ");
	ASSERT_EQ(published, backlog) << "the publisher's output:\n" << publisher.output();
	spin_for(backlog);
	ASSERT_EQ(received_.size(), size_t(backlog));
	for (int n = 0; n < backlog; ++n)
		ASSERT_EQ(received_[n], n) << "messages lost, repeated or out of order";

	publisher.send_signal(SIGUSR1);
	const long published_later = wait_for_number(publisher, "published later ");
	EXPECT_EQ(published_later, later) << "the publisher's output:\n" << publisher.output();
	spin_for(backlog + later);
	EXPECT_EQ(received_.size(), size_t(backlog + later));
	EXPECT_TRUE(refusal_lines().empty()) << refusal_lines()[0];
}

INSTANTIATE_TEST_SUITE_P(Publishers, KeepAllBacklogFromAnotherProcess,
	testing::Values(AnotherProcess{"OnlyThere", false}, AnotherProcess{"BesideAnIdleOneOfThisProcess", true}),
	[](const testing::TestParamInfo<AnotherProcess>& info) { return std::string(info.param.name); });

// The way round within a process: a keep-last subscription whose depth holds the backlog.
TEST_F(KeepAllBacklog, KeepLastSubscriptionOfTheSameProcessGetsABacklogItsDepthHolds)
{
	expect_backlog_and_later_from_same_process(rclcpp::QoS(rclcpp::KeepLast(backlog + later)).reliable());
}

// The publisher made first: the subscription is matched with it as it is made.
TEST_F(KeepAllBacklog, KeepAllSubscriptionOfTheSameProcessSaysOnceThatItRefusedAMessage)
{
	auto publishing_node = std::make_shared<rclcpp::Node>("keep_all_backlog_publisher");
	auto publisher = publishing_node->create_publisher<Int32>(topic, keep_all());
	subscribe(keep_all());
	ASSERT_TRUE(test_support::wait_until([&] { return publisher->get_subscription_count() > 0; }, 20s));

	publish_numbers(*publisher, 0, backlog);
	// Fast-DDS reports the refusal from its own threads, late on a loaded machine.
	ASSERT_TRUE(test_support::wait_until([] { return !refusal_lines().empty(); }, 60s));
	const auto lines = refusal_lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].find("Subscription to '/keep_all_backlog' refused a message: its keep-all history holds 5000 "
							"messages"),
		0u)
		<< lines[0];
}

// Fails with Fast-DDS 2.9: the subscription gets the first 5000 messages only, none of those
// published after it caught up, and the publisher keeps every sample it refused until its own
// history is full, then refuses every publish.
TEST_F(KeepAllBacklog, DISABLED_KeepAllSubscriptionOfTheSameProcessGetsTheWholeBacklogAndWhatFollows)
{
	expect_backlog_and_later_from_same_process(keep_all());
}

namespace
{
	/// New keep-all subscriptions of a keep-all publisher of this process that has written more
	/// messages than a keep-all history holds and goes on publishing while they are made.
	class KeepAllPublisherPastItsHistoryLimit : public KeepAllBacklog, public testing::WithParamInterface<bool>
	{
	protected:
		void SetUp() override
		{
			KeepAllBacklog::SetUp();
			if (GetParam())
				setenv("RMW_FASTRTPS_PUBLICATION_MODE", "SYNCHRONOUS", 1);
		}
		void TearDown() override
		{
			unsetenv("RMW_FASTRTPS_PUBLICATION_MODE");
			KeepAllBacklog::TearDown();
		}
	};
}

// Fast-DDS refuses such a subscription's first sample of the publisher at times: until the
// publisher's gap says where its history starts, the subscription counts every sequence number
// below that sample as still to come, more than its history holds. Its history is not full: it
// must not say that its full history refused a message.
TEST_P(KeepAllPublisherPastItsHistoryLimit, NewSubscriptionSaysNothingOfAFullHistory)
{
	auto publishing_node = std::make_shared<rclcpp::Node>("keep_all_past_limit_publisher");
	auto publisher = publishing_node->create_publisher<Int32>(topic, keep_all());
	// Nobody matched: taken off its history as soon as written.
	ASSERT_EQ(publish_numbers(*publisher, 0, 5100).size(), 5100u);

	std::atomic_bool stop{false};
	std::atomic_int next{5100};
	std::thread publishing;
	// Stopped and joined however the test ends.
	struct Joined
	{
		std::atomic_bool& stop;
		std::thread& thread;
		~Joined()
		{
			stop = true;
			if (thread.joinable())
				thread.join();
		}
	} joined{stop, publishing};
	publishing = std::thread([&] {
		Int32 message;
		while (!stop.load())
		{
			message.data = next.fetch_add(1);
			try
			{
				publisher->publish(message);
			}
			catch (const rclcpp::exceptions::RCLError&)
			{
				ADD_FAILURE() << "publish " << message.data << " refused";
			}
			std::this_thread::sleep_for(1ms);
		}
	});
	for (int round = 0; round < 10; ++round)
	{
		std::vector<int> got;
		auto node = std::make_shared<rclcpp::Node>("keep_all_past_limit_subscriber");
		auto subscription = node->create_subscription<Int32>(
			topic, keep_all(), [&](const Int32& message) { got.push_back(message.data); });
		// Published after the subscription was made: it must get it.
		const int first_after_made = next.load();
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		// Spun until 20 more have been published: the refusal, if any, comes with the first.
		const int last_wanted = next.load() + 20;
		test_support::spin_until(executor, [&] { return next.load() > last_wanted; }, 20s);
		// What it got has no gap. Fast-DDS 2.9 at times refuses such a subscription's first sample
		// for good instead (within a process it never hands a sample over again): the subscription
		// then gets nothing at all (5 of 12 cases, either mode, on 8 cores).
		for (size_t i = 1; i < got.size(); ++i)
			ASSERT_EQ(got[i], got[i - 1] + 1) << "round " << round << ": a message missed";
		if (!got.empty())
			EXPECT_LE(got.front(), first_after_made) << "round " << round << ": messages missed at the start";
	}
	EXPECT_TRUE(refusal_lines().empty()) << refusal_lines()[0];
}

INSTANTIATE_TEST_SUITE_P(PublicationModes, KeepAllPublisherPastItsHistoryLimit, testing::Bool(),
	[](const testing::TestParamInfo<bool>& info) { return info.param ? "Synchronous" : "Asynchronous"; });
