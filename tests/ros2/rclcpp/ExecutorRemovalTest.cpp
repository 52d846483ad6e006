// remove_node called from every kind of place while callbacks of the node run: from the node's
// own callback, from a callback of another node of the same executor, from a callback of another
// executor (also two executors removing each other's nodes at once), and from a plain thread.
// Every call returns; no callback of a removed node starts on that executor afterwards; a node's
// mutually exclusive callbacks never run on two threads at once, also when a node removed while
// its callback ran goes to a third executor at once; a plain thread's call returns only once the
// node's running callback has ended. A round that hangs prints every thread's stack.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "support/hang_watchdog.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using test_support::wait_until;

namespace
{
	constexpr size_t kExecutors = 3;
	constexpr size_t A = 0, B = 1, C = 2;

	enum class Kind
	{
		SingleThreaded,
		MultiThreaded,
	};

	/// Executors of one round, each spinning on a thread of its own until stop().
	class Spinners
	{
	public:
		explicit Spinners(Kind kind)
		{
			for (auto& executor : executors_)
				if (kind == Kind::MultiThreaded)
					executor = std::make_unique<rclcpp::executors::MultiThreadedExecutor>(rclcpp::ExecutorOptions(), 4);
				else
					executor = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
			for (size_t i = 0; i < kExecutors; ++i)
				threads_[i] = std::thread([this, i] {
					ids_[i] = std::this_thread::get_id();
					executors_[i]->spin();
				});
			// A cancel before spin() has begun would be lost.
			wait_until([this] {
				for (auto& executor : executors_)
					if (!executor->is_spinning())
						return false;
				return true;
			});
		}
		~Spinners() { stop(); }

		void stop()
		{
			for (size_t i = 0; i < kExecutors; ++i)
				if (threads_[i].joinable())
				{
					executors_[i]->cancel();
					threads_[i].join();
				}
		}
		void destroy_executors()
		{
			stop();
			for (auto& executor : executors_)
				executor.reset();
		}

		rclcpp::Executor& operator[](size_t i) { return *executors_[i]; }
		/// The executor whose thread calls this; -1 on any other thread.
		int current() const
		{
			for (size_t i = 0; i < kExecutors; ++i)
				if (ids_[i].load() == std::this_thread::get_id())
					return static_cast<int>(i);
			return -1;
		}

	private:
		std::array<std::unique_ptr<rclcpp::Executor>, kExecutors> executors_;
		std::array<std::thread, kExecutors> threads_;
		std::array<std::atomic<std::thread::id>, kExecutors> ids_{};
	};

	/// A node with a timer due every millisecond. Its callback runs `action` once when armed, and
	/// notes each start on an executor that had let the node go and any overlap of two callbacks.
	struct Actor
	{
		Actor(const std::string& name, Spinners& spinners) : spinners(spinners)
		{
			for (auto& removed : removed_from)
				removed = true;
			node = std::make_shared<rclcpp::Node>(name, "/removal",
				rclcpp::NodeOptions().start_parameter_services(false).start_parameter_event_publisher(false));
			timer = node->create_wall_timer(1ms, [this] { tick(); });
		}

		void tick()
		{
			const int executor = spinners.current();
			if (executor < 0 || removed_from[static_cast<size_t>(executor)])
				++starts_after_removal;
			if (++inside > 1)
				++overlaps;
			if (armed.exchange(false))
			{
				entered = true;
				action();
				action_done = true;
			}
			--inside;
			++calls[static_cast<size_t>(executor < 0 ? 0 : executor)];
		}

		void add_to(size_t executor)
		{
			removed_from[executor] = false;
			spinners[executor].add_node(node);
		}
		void remove_from(size_t executor)
		{
			spinners[executor].remove_node(node);
			removed_from[executor] = true;
		}
		int calls_on(size_t executor) const { return calls[executor].load(); }

		Spinners& spinners;
		rclcpp::Node::SharedPtr node;
		rclcpp::TimerBase::SharedPtr timer;
		std::array<std::atomic_bool, kExecutors> removed_from{};
		std::array<std::atomic_int, kExecutors> calls{};
		std::atomic_int starts_after_removal{0};
		std::atomic_int inside{0};
		std::atomic_int overlaps{0};
		std::function<void()> action;
		std::atomic_bool armed{false};
		std::atomic_bool entered{false};
		std::atomic_bool action_done{false};
	};

	/// One round: nodes X and Z on executor A, Y on B, a witness node on each executor that
	/// shows the executor goes on running after a removal.
	struct Round
	{
		explicit Round(Kind kind) : spinners(kind), x("x", spinners), y("y", spinners), z("z", spinners)
		{
			for (size_t i = 0; i < kExecutors; ++i)
			{
				witnesses[i] = std::make_unique<Actor>("witness_" + std::to_string(i), spinners);
				witnesses[i]->add_to(i);
			}
			x.add_to(A);
			z.add_to(A);
			y.add_to(B);
		}
		// The callbacks use the actors: no executor spins once they go.
		~Round() { spinners.stop(); }

		/// Waits until every executor has run its witness a few more times: each has since had
		/// the chance to start a due timer of a removed node.
		bool executors_went_on()
		{
			std::array<int, kExecutors> before{};
			for (size_t i = 0; i < kExecutors; ++i)
				before[i] = witnesses[i]->calls_on(i);
			return wait_until([&] {
				for (size_t i = 0; i < kExecutors; ++i)
					if (witnesses[i]->calls_on(i) < before[i] + 3)
						return false;
				return true;
			}, 20s);
		}

		Spinners spinners;
		Actor x, y, z;
		std::array<std::unique_ptr<Actor>, kExecutors> witnesses;
	};

	/// The kernel's run state of a thread of this process ('S': asleep, such as in a wait).
	char thread_state(pid_t tid)
	{
		std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
		std::string line;
		std::getline(stat, line);
		const auto end_of_name = line.rfind(')');
		return end_of_name == std::string::npos || end_of_name + 2 >= line.size() ? '?' : line[end_of_name + 2];
	}

	// Each scenario arms actions, waits for them to end and checks what only it knows; the
	// rules every scenario keeps are checked after it.
	using Scenario = void (*)(Round&);

	void own_node_from_its_callback(Round& r)
	{
		r.x.action = [&] { r.x.remove_from(A); };
		r.x.armed = true;
		ASSERT_TRUE(wait_until([&] { return r.x.action_done.load(); }, 20s));
	}

	void other_node_of_the_same_executor(Round& r)
	{
		r.x.action = [&] { r.z.remove_from(A); };
		r.x.armed = true;
		ASSERT_TRUE(wait_until([&] { return r.x.action_done.load(); }, 20s));
	}

	// Y's callback waits for the call that removes Y: the call must not wait for that callback.
	void node_of_another_executor_whose_callback_waits_for_the_caller(Round& r)
	{
		std::atomic_bool removed{false};
		std::atomic_bool removed_while_running{false};
		r.y.action = [&] { removed_while_running = wait_until([&] { return removed.load(); }, 60s); };
		r.x.action = [&] {
			wait_until([&] { return r.y.entered.load(); }, 20s);
			r.y.remove_from(B);
			removed = true;
		};
		r.y.armed = true;
		r.x.armed = true;
		ASSERT_TRUE(wait_until([&] { return r.x.action_done && r.y.action_done; }, 60s));
		EXPECT_TRUE(removed_while_running);
	}

	/// X's callback removes Y from B while Y's callback removes X from A, both running at once;
	/// with `then_to_c` each then puts the other's node on C while that node's callback still runs.
	void crossing(Round& r, bool then_to_c)
	{
		auto remove_other = [then_to_c](Actor& other, size_t other_executor) {
			wait_until([&] { return other.entered.load(); }, 20s);
			other.remove_from(other_executor);
			if (then_to_c)
				other.add_to(C);
		};
		r.x.action = [&] { remove_other(r.y, B); };
		r.y.action = [&] { remove_other(r.x, A); };
		r.x.armed = true;
		r.y.armed = true;
		ASSERT_TRUE(wait_until([&] { return r.x.action_done && r.y.action_done; }, 60s));
		if (then_to_c)
		{
			const int x_before = r.x.calls_on(C), y_before = r.y.calls_on(C);
			EXPECT_TRUE(wait_until([&] { return r.x.calls_on(C) > x_before && r.y.calls_on(C) > y_before; }, 20s))
				<< "the third executor did not run the nodes it was given";
		}
	}

	void two_executors_crossing(Round& r) { crossing(r, false); }
	void two_executors_crossing_then_to_a_third(Round& r) { crossing(r, true); }

	// Not inside any callback, the caller may rely on the node's callbacks having ended (it may
	// free what they use): its call returns only after the running one.
	void plain_thread_while_the_callback_runs(Round& r)
	{
		std::atomic<pid_t> remover_tid{0};
		std::atomic_bool returned{false};
		std::atomic_bool returned_while_running{true};
		r.x.action = [&] {
			// Until the remover sleeps in its call, or (wrongly) returned from it.
			wait_until([&] {
				const pid_t tid = remover_tid.load();
				return returned || (tid != 0 && thread_state(tid) == 'S');
			}, 20s);
			returned_while_running = returned.load();
		};
		r.x.armed = true;
		ASSERT_TRUE(wait_until([&] { return r.x.entered.load(); }, 20s));
		std::thread remover([&] {
			remover_tid = gettid();
			r.x.remove_from(A);
			returned = true;
		});
		remover.join();
		EXPECT_TRUE(r.x.action_done);
		EXPECT_FALSE(returned_while_running) << "remove_node returned while the node's callback ran";
	}

	struct Case
	{
		const char* name;
		Scenario scenario;
	};

	class ExecutorRemoval : public testing::Test
	{
	protected:
		void SetUp() override { rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None); }
		void TearDown() override { rclcpp::shutdown(); }
	};
}

TEST_F(ExecutorRemoval, EveryCallerReturnsAndNoCallbackOfTheRemovedNodeStartsAfter)
{
	constexpr int kRounds = 25;
	const Case cases[] = {
		{"own node from its callback", own_node_from_its_callback},
		{"other node of the same executor from a callback", other_node_of_the_same_executor},
		{"node of another executor whose callback waits for the caller",
			node_of_another_executor_whose_callback_waits_for_the_caller},
		{"two executors removing each other's node at once", two_executors_crossing},
		{"two executors crossing, each node then put on a third", two_executors_crossing_then_to_a_third},
		{"plain thread while the node's callback runs", plain_thread_while_the_callback_runs},
	};
	test_support::HangWatchdog watchdog;
	for (const Case& c : cases)
		for (Kind kind : {Kind::SingleThreaded, Kind::MultiThreaded})
			for (int round = 0; round < kRounds; ++round)
			{
				std::ostringstream what;
				what << c.name << (kind == Kind::MultiThreaded ? ", multi-threaded" : ", single-threaded")
					 << ", round " << round;
				SCOPED_TRACE(what.str());
				watchdog.start(what.str(), 40s);
				{
					Round r(kind);
					c.scenario(r);
					EXPECT_TRUE(r.executors_went_on());
					for (Actor* actor : {&r.x, &r.y, &r.z})
					{
						EXPECT_EQ(actor->starts_after_removal, 0)
							<< actor->node->get_name() << ": a callback started on an executor after remove_node returned there";
						EXPECT_EQ(actor->overlaps, 0) << actor->node->get_name() << ": two callbacks ran at once";
					}
					// Executors destroyed while they hold nodes, or nodes that go before their executors.
					if (round % 2 == 0)
						r.spinners.destroy_executors();
				}
				watchdog.finish();
				if (HasFailure())
					return;
			}
}
