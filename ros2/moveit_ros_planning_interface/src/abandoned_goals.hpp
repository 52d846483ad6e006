#pragma once

// Goals this process handed to move_group and then gave up on: sent but unanswered in time, or
// started by an interface that was told to stop them. move_group may still run such a goal, so each
// stays here until its fate is known (refused, or canceled with move_group's confirmation). The
// registry is process-wide: before the process ends (exit or ROS shutdown) it waits, bounded, for
// the goals still open and names those it could not confirm. It also keeps the threads that spin
// the connections of destroyed interfaces until their goals are settled, and joins them.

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
#include <vector>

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

				/// The one registry. Its first use arranges the wait at process exit and at the
				/// shutdown of the default context; make it before the interface needs it.
				static AbandonedGoals& instance();

				/// A goal whose fate is not known yet; `what` names it in log lines, `owner` groups
				/// the goals of one interface.
				uint64_t add(uint64_t owner, std::string what);
				/// Its fate is known now. Unknown or settled ids are ignored.
				void settle(uint64_t id);
				bool open(uint64_t id) const;
				size_t open_of(uint64_t owner) const;

				/// Waits up to `bound` until no goal is open, then logs one warning naming the goals
				/// still open (each goal is named once).
				void wait_for_settled(std::chrono::nanoseconds bound);

				/// Keeps `thread` (spinning a destroyed interface's connection) until it ends; `stop`
				/// asks it to end and `ended` says it did. Ended threads are joined on the next call
				/// and all are stopped and joined when the process ends.
				void adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended, std::function<void()> stop);
				/// The process is ending: kept threads stop.
				bool ending() const { return ending_.load(); }

			private:
				AbandonedGoals() = default;
				void at_exit();
				/// Joins the kept threads that ended; the caller holds mutex_.
				void reap_ended(std::vector<std::thread>& joinable);

				struct Goal
				{
					uint64_t owner = 0;
					std::string what;
					bool named = false;
				};
				struct Kept
				{
					std::thread thread;
					std::shared_ptr<const std::atomic<bool>> ended;
					std::function<void()> stop;
				};
				mutable std::mutex mutex_;
				std::condition_variable settled_;
				std::map<uint64_t, Goal> goals_;
				uint64_t next_id_ = 1;
				std::vector<Kept> kept_;
				std::atomic<bool> ending_{false};
			};
		} // namespace detail
	} // namespace planning_interface
} // namespace moveit
