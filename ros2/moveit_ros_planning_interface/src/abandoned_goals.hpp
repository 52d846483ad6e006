#pragma once

// Goals this process handed to move_group and then gave up on: sent but unanswered in time, or
// started by an interface that was told to stop them. move_group may still run such a goal, so each
// stays here until its fate is known (refused, or canceled with move_group's confirmation), for the
// life of the process. A goal whose move_group has left the graph can no longer be answered: it
// stays (should that move_group come back and accept it, it is canceled) but no longer holds
// anyone up. The registry is process-wide: before the process ends (exit or ROS shutdown) it waits,
// bounded, for the goals whose move_group is still there and names those it could not confirm.
//
// One watcher thread serves every goal: it looks whether their move_groups are still on the graph,
// and spins the connections of destroyed interfaces until their goals are settled, then lets them go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rclcpp/executors.hpp"
#include "rclcpp/node.hpp"

namespace moveit
{
	namespace planning_interface
	{
		namespace detail
		{
			class AbandonedGoals
			{
			public:
				/// How long the end of the process (or ROS shutdown) waits for move_group's answers.
				static constexpr std::chrono::seconds END_WAIT{5};
				/// How often the watcher looks whether the move_groups of open goals are still there.
				static constexpr std::chrono::milliseconds SERVER_CHECK{200};

				/// Whether a move_group that may hold the goal is still on the graph.
				using ServerPresent = std::function<bool()>;

				/// The one registry. Its first use arranges the wait at process exit and at the
				/// shutdown of the default context; make it before the interface needs it.
				static AbandonedGoals& instance();

				/// A goal whose fate is not known yet; `what` names it in log lines, `owner` groups
				/// the goals of one interface, `motion` marks a goal that moves the robot.
				uint64_t add(uint64_t owner, std::string what, bool motion, ServerPresent present);
				/// Its fate is known now. Unknown or settled ids are ignored.
				void settle(uint64_t id);
				/// Not settled (also when its move_group is gone).
				bool open(uint64_t id) const;
				size_t open_of(uint64_t owner) const;
				/// Motions of `owner` whose fate is not known while their move_group is still there.
				size_t pending_motions_of(uint64_t owner) const;

				/// Waits up to `bound` until no goal is open at a move_group that is still there,
				/// then logs one warning naming those goals (each goal is named once).
				void wait_for_settled(std::chrono::nanoseconds bound);

				/// Spins `node` (a destroyed interface's connection; `keep` holds its clients) on
				/// the watcher until every goal of `owner` is settled, then lets both go.
				void adopt(uint64_t owner, rclcpp::Node::SharedPtr node, std::shared_ptr<const void> keep);

				/// Open goals and adopted connections, for diagnostics and tests.
				size_t goal_count() const;
				size_t adopted_count() const;

			private:
				AbandonedGoals() = default;
				void at_exit();
				/// Starts the watcher once; the caller holds mutex_.
				void ensure_watcher();
				void watch();
				/// Wakes the watcher from its wait.
				void wake();
				/// Marks the goals whose move_group left the graph.
				void check_servers();
				/// Lets go of the connections whose goals are all settled.
				void release_settled();

				struct Goal
				{
					uint64_t owner = 0;
					std::string what;
					bool motion = false;
					ServerPresent present;
					bool server_gone = false;
					bool named = false;
				};
				struct Adopted
				{
					uint64_t owner = 0;
					rclcpp::Node::SharedPtr node;
					std::shared_ptr<const void> keep;
				};
				/// Whether the goal may still hold someone up; the caller holds mutex_.
				static bool pending(const Goal& goal) { return !goal.server_gone; }

				mutable std::mutex mutex_;
				std::condition_variable changed_;
				std::map<uint64_t, Goal> goals_;
				uint64_t next_id_ = 1;
				std::map<uint64_t, Adopted> adopted_;
				uint64_t next_adopted_ = 1;
				bool stop_ = false;
				bool dirty_ = false;
				std::thread watcher_;
				std::atomic<bool> watcher_ended_{false};
				std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
			};
		} // namespace detail
	} // namespace planning_interface
} // namespace moveit
