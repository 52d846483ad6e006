// Threads that share one keep-all publisher whose writes must wait: a subscription of the
// process that takes nothing holds the histories full, so each write waits Fast-DDS's
// max_blocking_time and is refused. Writes go first come, first served: while one thread's
// write waits its turn, no other thread gets more than one write in ahead of it. With a plain
// mutex the thread that had just written took it again and again, and one thread's publish()
// waited through many writes of the others (up to 19 times max_blocking_time with 4 threads).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <std_msgs/msg/int32.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/small_histories.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::Int32;

namespace
{
	constexpr char topic[] = "shared_keep_all_publisher";
	constexpr int threads = 4;
	constexpr int writes_per_thread = 8;

	struct Write
	{
		int thread;
		std::chrono::steady_clock::time_point begin;
		std::chrono::steady_clock::time_point end;
	};
}

TEST(SharedPublisher, WritesThatWaitGoInTheOrderTheyCame)
{
	ASSERT_TRUE(test_support::use_small_histories(20));
	rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
	{
		auto node = std::make_shared<rclcpp::Node>("shared_publisher");
		const auto keep_all = rclcpp::QoS(rclcpp::KeepAll()).reliable();
		auto publisher = node->create_publisher<Int32>(topic, keep_all);
		// In no executor: it takes nothing.
		auto stalled = node->create_subscription<Int32>(topic, keep_all, [](const Int32&) {});
		ASSERT_TRUE(test_support::wait_until([&] { return publisher->get_subscription_count() > 0; }, 20s));
		bool full = false;
		for (int n = 0; n < 1000 && !full; ++n)
		{
			try
			{
				publisher->publish(Int32());
			}
			catch (const rclcpp::exceptions::RCLError&)
			{
				full = true;
			}
		}
		ASSERT_TRUE(full) << "the histories never filled";

		std::mutex mutex;
		std::vector<Write> writes;
		std::vector<std::thread> writers;
		std::atomic_int started{0};
		for (int t = 0; t < threads; ++t)
			writers.emplace_back([&, t] {
				started.fetch_add(1);
				while (started.load() < threads)
					std::this_thread::yield();
				for (int i = 0; i < writes_per_thread; ++i)
				{
					const auto begin = std::chrono::steady_clock::now();
					try
					{
						publisher->publish(Int32());
					}
					catch (const rclcpp::exceptions::RCLError&)
					{
						// refused after waiting for room: every write here is
					}
					std::lock_guard<std::mutex> lock(mutex);
					writes.push_back({t, begin, std::chrono::steady_clock::now()});
				}
			});
		for (auto& writer : writers)
			writer.join();

		// A write that came while another one waited gets its turn after it; so within one
		// write's wait, another thread completes at most the write it had in when this one came,
		// plus one whose turn it took in the instant between this write's start and its own
		// turn. Only writes that waited for room count (Fast-DDS refuses some at once, when the
		// topic's payload pool is out): Fast-DDS's max_blocking_time is 100 ms.
		const auto waited = [](const Write& write) { return write.end - write.begin >= 50ms; };
		int most_overtaken = 0;
		std::string worst;
		for (const auto& waiting : writes)
			for (int other = 0; other < threads; ++other)
			{
				if (other == waiting.thread)
					continue;
				const auto inside = std::count_if(writes.begin(), writes.end(), [&](const Write& write) {
					return write.thread == other && waited(write) && write.begin >= waiting.begin &&
						write.end <= waiting.end;
				});
				if (inside > most_overtaken)
				{
					most_overtaken = static_cast<int>(inside);
					worst = "thread " + std::to_string(other) + " completed " + std::to_string(inside) +
						" writes while one write of thread " + std::to_string(waiting.thread) + " waited";
				}
			}
		EXPECT_LE(most_overtaken, 2) << worst;
	}
	rclcpp::shutdown();
}
