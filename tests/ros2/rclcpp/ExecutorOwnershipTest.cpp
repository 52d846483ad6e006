// A node belongs to one executor at a time, also while it moves between executors that spin:
// none of its callbacks runs on an executor once remove_node has returned there, a mutually
// exclusive group runs one callback at a time whichever executor takes it, and no message is
// lost in the moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <std_msgs/msg/string.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::String;
using test_support::wait_until;

namespace
{
	/// Two executors, each spinning on a thread of its own until this object goes.
	class TwoSpinners
	{
	public:
		TwoSpinners()
		{
			for (size_t i = 0; i < executors_.size(); ++i)
				threads_[i] = std::thread([this, i] {
					ids_[i] = std::this_thread::get_id();
					executors_[i].spin();
				});
			// A cancel before spin() has begun would be lost.
			wait_until([this] { return executors_[0].is_spinning() && executors_[1].is_spinning(); });
		}
		~TwoSpinners()
		{
			for (size_t i = 0; i < executors_.size(); ++i)
			{
				executors_[i].cancel();
				threads_[i].join();
			}
		}

		rclcpp::Executor& operator[](size_t i) { return executors_[i]; }
		std::thread::id thread_id(size_t i) const { return ids_[i].load(); }
		/// The executor whose thread calls this; -1 on any other thread.
		int current() const
		{
			for (size_t i = 0; i < ids_.size(); ++i)
				if (ids_[i].load() == std::this_thread::get_id())
					return static_cast<int>(i);
			return -1;
		}

	private:
		std::array<rclcpp::executors::SingleThreadedExecutor, 2> executors_;
		std::array<std::thread, 2> threads_;
		std::array<std::atomic<std::thread::id>, 2> ids_{};
	};

	/// How many callbacks run at once, at most.
	class Concurrency
	{
	public:
		void enter()
		{
			const int now = ++inside_;
			int seen = most_.load();
			while (now > seen && !most_.compare_exchange_weak(seen, now))
			{
			}
		}
		void leave() { --inside_; }
		int most() const { return most_.load(); }

	private:
		std::atomic_int inside_{0};
		std::atomic_int most_{0};
	};

	class ExecutorOwnership : public testing::Test
	{
	protected:
		void SetUp() override { rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None); }
		void TearDown() override
		{
			rclcpp::detail::set_executor_pass_hook(nullptr);
			rclcpp::detail::set_executor_before_wait_hook(nullptr);
			rclcpp::shutdown();
		}
	};

	// Whether the watched executor made a whole pass that found the watched entity ready from
	// its start, and went to sleep after it: it left the entity's work alone. Hooks are plain
	// functions, hence globals.
	std::atomic<std::thread::id> g_watchedThread{};
	std::mutex g_watchedMutex;
	std::weak_ptr<rclcpp::Waitable> g_watchedEntity;
	std::atomic_bool g_readyAtPassStart{false};
	std::atomic_bool g_leftReadyEntity{false};

	void notePass()
	{
		if (std::this_thread::get_id() != g_watchedThread.load())
			return;
		std::lock_guard<std::mutex> lock(g_watchedMutex);
		auto entity = g_watchedEntity.lock();
		g_readyAtPassStart = entity && entity->is_ready();
	}

	void noteSleep()
	{
		if (std::this_thread::get_id() == g_watchedThread.load() && g_readyAtPassStart.load())
			g_leftReadyEntity = true;
	}
}

TEST_F(ExecutorOwnership, ANodeBelongsToOneExecutorAtATime)
{
	auto node = std::make_shared<rclcpp::Node>("owned", "/ownership");
	rclcpp::executors::SingleThreadedExecutor first;
	rclcpp::executors::SingleThreadedExecutor second;
	first.add_node(node);
	try
	{
		second.add_node(node);
		ADD_FAILURE() << "a node was added to a second executor";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Node '/ownership/owned' has already been added to an executor.");
	}
	EXPECT_THROW(second.remove_node(node), std::runtime_error);
	first.remove_node(node);
	EXPECT_NO_THROW(second.add_node(node));
}

TEST_F(ExecutorOwnership, NodeMovedBetweenSpinningExecutorsRunsOneCallbackAtATime)
{
	constexpr int kMessages = 3000;
	const auto qos = rclcpp::QoS(kMessages).reliable();
	TwoSpinners spinners;
	auto node = std::make_shared<rclcpp::Node>("moved", "/ownership");
	// removed[i]: remove_node has returned on executor i, and the node was not added there since.
	std::array<std::atomic_bool, 2> removed{};
	removed[1] = true;
	Concurrency concurrency;
	std::atomic_int calls{0};
	std::atomic_int afterRemoval{0};
	auto subscription = node->create_subscription<String>("moved", qos, [&](const String&) {
		concurrency.enter();
		const int executor = spinners.current();
		if (executor < 0 || removed[executor])
			++afterRemoval;
		// Long enough for the other executor to come along meanwhile.
		std::this_thread::sleep_for(20us);
		if (executor < 0 || removed[executor])
			++afterRemoval;
		concurrency.leave();
		++calls;
	});
	auto source = std::make_shared<rclcpp::Node>("source", "/ownership");
	auto publisher = source->create_publisher<String>("moved", qos);
	ASSERT_TRUE(wait_until([&] { return publisher->get_subscription_count() == 1; }));
	spinners[0].add_node(node);

	std::atomic_bool publishing{true};
	int moves = 0;
	std::thread mover([&] {
		size_t from = 0;
		while (publishing)
		{
			std::this_thread::sleep_for(200us);
			const size_t to = 1 - from;
			spinners[from].remove_node(node);
			removed[from] = true;
			removed[to] = false;
			spinners[to].add_node(node);
			from = to;
			++moves;
		}
	});
	String message;
	for (int i = 0; i < kMessages; ++i)
	{
		message.data = std::to_string(i);
		publisher->publish(message);
		std::this_thread::sleep_for(50us);
	}
	publishing = false;
	mover.join();

	EXPECT_TRUE(wait_until([&] { return calls == kMessages; }, 60s)) << calls << " of " << kMessages << " messages";
	EXPECT_EQ(concurrency.most(), 1) << "the callback ran on two threads at once";
	EXPECT_EQ(afterRemoval, 0) << "callbacks ran on an executor after remove_node returned there";
	EXPECT_GT(moves, 100);
}

// A callback moves its own node to the other executor and goes on running there: the other
// executor may run another callback of the node meanwhile only when its group is reentrant.
TEST_F(ExecutorOwnership, ANodeMovedFromItsOwnCallbackKeepsItsGroupExclusive)
{
	struct Case
	{
		rclcpp::CallbackGroupType group;
		bool runsAlongside;
	};
	for (const Case& c : {Case{rclcpp::CallbackGroupType::MutuallyExclusive, false},
			 Case{rclcpp::CallbackGroupType::Reentrant, true}})
	{
		const bool exclusive = c.group == rclcpp::CallbackGroupType::MutuallyExclusive;
		SCOPED_TRACE(exclusive ? "mutually exclusive" : "reentrant");
		TwoSpinners spinners;
		auto node = std::make_shared<rclcpp::Node>("mover", "/ownership");
		auto group = node->create_callback_group(c.group);
		Concurrency concurrency;
		std::atomic_int secondCalls{0};
		std::atomic_int secondCallsDuringFirst{-1};
		rclcpp::SubscriptionOptions options;
		options.callback_group = group;
		auto second = node->create_subscription<String>("second", 10,
			[&](const String&) {
				concurrency.enter();
				++secondCalls;
				concurrency.leave();
			},
			options);
		auto source = std::make_shared<rclcpp::Node>("source", "/ownership");
		auto secondPublisher = source->create_publisher<String>("second", 10);
		auto first = node->create_subscription<String>("first", 10,
			[&](const String&) {
				concurrency.enter();
				spinners[0].remove_node(node);  // on its own thread: must not wait for itself
				spinners[1].add_node(node);
				secondPublisher->publish(String());
				if (c.runsAlongside)
				{
					wait_until([&] { return secondCalls == 1; }, 20s);
				}
				else
				{
					// The other executor has seen the message and left it to this one's end.
					wait_until([&] { return g_leftReadyEntity || secondCalls > 0; }, 20s);
				}
				secondCallsDuringFirst = secondCalls.load();
				concurrency.leave();
			},
			options);
		auto firstPublisher = source->create_publisher<String>("first", 10);
		ASSERT_TRUE(wait_until([&] {
			return firstPublisher->get_subscription_count() == 1 && secondPublisher->get_subscription_count() == 1;
		}));
		g_watchedThread = spinners.thread_id(1);
		{
			std::lock_guard<std::mutex> lock(g_watchedMutex);
			g_watchedEntity = second;
		}
		g_readyAtPassStart = g_leftReadyEntity = false;
		rclcpp::detail::set_executor_pass_hook(&notePass);
		rclcpp::detail::set_executor_before_wait_hook(&noteSleep);
		spinners[0].add_node(node);
		firstPublisher->publish(String());

		ASSERT_TRUE(wait_until([&] { return secondCallsDuringFirst >= 0; }, 30s));
		EXPECT_EQ(secondCallsDuringFirst, c.runsAlongside ? 1 : 0);
		if (!c.runsAlongside)
		{
			EXPECT_TRUE(g_leftReadyEntity) << "the other executor never looked at the waiting message";
		}
		// Letting go of the group wakes the executor that had to leave the message.
		EXPECT_TRUE(wait_until([&] { return secondCalls == 1; }, 20s)) << "the waiting message was never run";
		EXPECT_EQ(concurrency.most(), c.runsAlongside ? 2 : 1);
		rclcpp::detail::set_executor_pass_hook(nullptr);
		rclcpp::detail::set_executor_before_wait_hook(nullptr);
	}
}
