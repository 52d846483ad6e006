// The gate between the writes to a topic and the making of a reader of it, on its own: a
// reader's making waits only for the writes under way, while writes of several threads
// overlap without a pause; writes are not kept out by readers made one after another; a
// thread already inside the gate passes through. Hangs end in every thread's stack.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detail/topic_gate.hpp"
#include "support/hang_watchdog.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using rclcpp::detail::TopicGate;
using test_support::HangWatchdog;
using test_support::wait_until;

namespace
{
	/// Who went in, in order.
	class Entries
	{
	public:
		void add(const std::string& who)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			order_.push_back(who);
		}
		std::vector<std::string> order()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return order_;
		}

	private:
		std::mutex mutex_;
		std::vector<std::string> order_;
	};
}

/// A write that comes while a reader's making waits for a write under way goes in after the
/// making, not beside the write it waits for.
TEST(TopicGate, WriteThatComesWhileAReaderWaitsGoesInAfterIt)
{
	HangWatchdog watchdog;
	watchdog.start("a reader's making behind one write", 20s);
	TopicGate gate;
	Entries entries;
	std::atomic_bool first_in{false};
	std::atomic_bool release_first{false};
	std::thread first([&] {
		const TopicGate::Write write(gate);
		first_in = true;
		wait_until([&] { return release_first.load(); }, 20s);
	});
	ASSERT_TRUE(wait_until([&] { return first_in.load(); }));
	std::thread reader([&] {
		const TopicGate::Match match(gate);
		entries.add("reader");
	});
	ASSERT_TRUE(wait_until([&] { return gate.matches_waiting() == 1; }));
	std::thread second([&] {
		const TopicGate::Write write(gate);
		entries.add("second write");
	});
	release_first = true;
	first.join();
	reader.join();
	second.join();
	watchdog.finish();
	EXPECT_EQ(entries.order(), (std::vector<std::string>{"reader", "second write"}));
}

namespace
{
	struct Overlap
	{
		const char* name;
		int writer_threads;
		/// How long each write stays in the gate: none, or like a write that blocks in Fast-DDS
		/// on a full keep-all history.
		std::chrono::microseconds write_time;
	};

	class TopicGateOverlap : public testing::TestWithParam<Overlap>
	{
	};
}

/// Threads that write without a pause, their writes overlapping all the time: readers are
/// made one after another regardless, and between two of them every writer still gets in.
TEST_P(TopicGateOverlap, ReadersAreMadeAndWritesGoOn)
{
	const Overlap overlap = GetParam();
	constexpr int readers = 100;
	HangWatchdog watchdog;
	TopicGate gate;
	std::atomic_bool stop{false};
	std::atomic_bool matching{false};
	std::atomic_int writes_beside_a_reader{0};
	std::vector<std::atomic_long> writes(overlap.writer_threads);
	std::vector<std::thread> writers;
	for (int i = 0; i < overlap.writer_threads; ++i)
		writers.emplace_back([&, i] {
			while (!stop.load())
			{
				const TopicGate::Write write(gate);
				if (matching.load())
					++writes_beside_a_reader;
				++writes[i];
				if (overlap.write_time.count() > 0)
					std::this_thread::sleep_for(overlap.write_time);
				else
					std::this_thread::yield();
			}
		});
	for (auto& count : writes)
		ASSERT_TRUE(wait_until([&] { return count.load() > 0; }));

	int writers_kept_out = 0;
	for (int round = 0; round < readers; ++round)
	{
		std::vector<long> before;
		for (auto& count : writes)
			before.push_back(count.load());
		watchdog.start("reader " + std::to_string(round) + " beside " + std::to_string(overlap.writer_threads) +
				" writing threads",
			20s);
		{
			const TopicGate::Match match(gate);
			matching = true;
			std::this_thread::yield();
			matching = false;
		}
		// The writes that waited for this reader go before the next one.
		watchdog.start("writes after reader " + std::to_string(round), 20s);
		for (size_t i = 0; i < writes.size(); ++i)
			if (!wait_until([&] { return writes[i].load() > before[i]; }, 20s))
				++writers_kept_out;
	}
	watchdog.finish();
	stop = true;
	for (auto& writer : writers)
		writer.join();
	EXPECT_EQ(writes_beside_a_reader.load(), 0);
	EXPECT_EQ(writers_kept_out, 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, TopicGateOverlap,
	testing::Values(Overlap{"TwoThreadsFlatOut", 2, 0us}, Overlap{"FourThreadsFlatOut", 4, 0us},
		Overlap{"EightThreadsFlatOut", 8, 0us}, Overlap{"TwoThreadsBlockingWrites", 2, 2000us},
		Overlap{"FourThreadsBlockingWrites", 4, 2000us}),
	[](const testing::TestParamInfo<Overlap>& info) { return std::string(info.param.name); });

namespace
{
	enum class Passage
	{
		Write,
		Match,
	};

	struct Nesting
	{
		const char* name;
		Passage outer;
		Passage inner;
	};

	class TopicGateNesting : public testing::TestWithParam<Nesting>
	{
	};

	void pass(TopicGate& gate, Passage passage, const std::function<void()>& inside)
	{
		if (passage == Passage::Write)
		{
			const TopicGate::Write write(gate);
			inside();
		}
		else
		{
			const TopicGate::Match match(gate);
			inside();
		}
	}
}

/// A thread inside the gate goes through it again (a delivery within the process that writes
/// back, a callback of a reader's making that writes, a reader made from within a write) while
/// another thread's reader waits at the gate: nothing waits for itself.
TEST_P(TopicGateNesting, ThreadInsideTheGatePassesAgain)
{
	const Nesting nesting = GetParam();
	HangWatchdog watchdog;
	watchdog.start(std::string("a nested passage: ") + nesting.name, 20s);
	TopicGate gate;
	std::atomic_bool outer_in{false};
	std::atomic_bool inner_done{false};
	std::atomic_bool other_reader_done{false};
	std::thread nested([&] {
		pass(gate, nesting.outer, [&] {
			outer_in = true;
			wait_until([&] { return gate.matches_waiting() == 1; }, 20s);
			pass(gate, nesting.inner, [] {});
			inner_done = true;
		});
	});
	ASSERT_TRUE(wait_until([&] { return outer_in.load(); }));
	std::thread other_reader([&] {
		const TopicGate::Match match(gate);
		other_reader_done = true;
	});
	nested.join();
	other_reader.join();
	watchdog.finish();
	EXPECT_TRUE(inner_done.load());
	EXPECT_TRUE(other_reader_done.load());
}

INSTANTIATE_TEST_SUITE_P(Passages, TopicGateNesting,
	testing::Values(Nesting{"WriteInsideWrite", Passage::Write, Passage::Write},
		Nesting{"WriteInsideMatch", Passage::Match, Passage::Write},
		Nesting{"MatchInsideMatch", Passage::Match, Passage::Match},
		Nesting{"MatchInsideWrite", Passage::Write, Passage::Match}),
	[](const testing::TestParamInfo<Nesting>& info) { return std::string(info.param.name); });
