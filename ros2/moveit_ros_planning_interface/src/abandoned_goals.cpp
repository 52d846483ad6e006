/*
 * Keeps one registry per process of goals given up on, with one mutex and condition variable and a
 * watcher thread that starts when first needed. add and adopt start the watcher and set dirty_,
 * which ends its wait. settle erases a goal, then wakes both waiters and the executor. On each
 * pass the watcher drops the lock, releases adopted nodes whose owner has no open goal, polls the
 * ServerPresent callbacks at most every SERVER_CHECK, and then either spins the adopted nodes or
 * sleeps on the condition variable. wait_for_settled blocks until no goal is both pending and
 * unnamed; at_exit runs it, then sets stop_, ends and joins the watcher, and drops what was
 * adopted.
 */
#include "abandoned_goals.hpp"

#include <cstdlib>
#include <vector>

#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"

namespace moveit
{
	namespace planning_interface
	{
		namespace detail
		{
			// Namespace-scope definitions of the static constexpr members, which let them be
			// odr-used (END_WAIT is bound by reference when converted to nanoseconds) under rules
			// older than C++17.
			constexpr std::chrono::seconds AbandonedGoals::END_WAIT;
			constexpr std::chrono::milliseconds AbandonedGoals::SERVER_CHECK;

			namespace
			{
				rclcpp::Logger logger()
				{
					return rclcpp::get_logger("moveit.ros_planning_interface.move_group_interface");
				}

				/// How long the watcher waits for work when there is nothing to look at; adopting a
				/// connection and ending wake it earlier.
				constexpr std::chrono::seconds IDLE_SPIN{1};
			} // namespace

			// The function-local static runs the lambda exactly once, even when threads race.
			// Later calls, including those from the atexit and on_shutdown handlers, only return
			// the pointer.
			AbandonedGoals& AbandonedGoals::instance()
			{
				// Never destroyed: the exit handler below uses it after static destruction began.
				// Registered after the ROS context exists (an interface needs a node), so the exit
				// handler runs before the context and the middleware are torn down.
				static AbandonedGoals* registry = []
				{
					auto* goals = new AbandonedGoals;
					// Process exit runs the full shutdown: wait, stop the watcher, join it, drop
					// the connections.
					std::atexit([] { instance().at_exit(); });
					// ROS shutdown only waits; the watcher keeps running, because at_exit still
					// has to end it.
					rclcpp::on_shutdown([] { instance().wait_for_settled(END_WAIT); });
					return goals;
				}();
				return *registry;
			}

			// Ids start at 1, so 0 is never issued and can stand for "no entry yet".
			uint64_t AbandonedGoals::add(uint64_t owner, std::string what, bool motion, ServerPresent present)
			{
				std::lock_guard<std::mutex> lock(mutex_);
				const uint64_t id = next_id_++;
				goals_[id] = Goal{owner, std::move(what), motion, std::move(present), false, false};
				// Called with mutex_ held, as ensure_watcher requires.
				ensure_watcher();
				dirty_ = true;
				// A watcher blocked with no timeout wakes here, sees a server to check, and
				// switches to timed waits of SERVER_CHECK.
				changed_.notify_all();
				return id;
			}

			void AbandonedGoals::settle(uint64_t id)
			{
				{
					std::lock_guard<std::mutex> lock(mutex_);
					// An unknown or already settled id returns without waking anyone.
					if (!goals_.erase(id))
						return;
				}
				changed_.notify_all();
				// wake locks mutex_ again, which is why the lock scope above is closed first. Its
				// executor cancel also ends a spin early, so release_settled can free an adopted
				// node without waiting a full spin.
				wake();
			}

			bool AbandonedGoals::open(uint64_t id) const
			{
				std::lock_guard<std::mutex> lock(mutex_);
				return goals_.count(id) > 0;
			}

			size_t AbandonedGoals::open_of(uint64_t owner) const
			{
				std::lock_guard<std::mutex> lock(mutex_);
				size_t count = 0;
				for (const auto& entry : goals_)
					count += entry.second.owner == owner ? 1 : 0;
				return count;
			}

			size_t AbandonedGoals::pending_motions_of(uint64_t owner) const
			{
				std::lock_guard<std::mutex> lock(mutex_);
				size_t count = 0;
				for (const auto& entry : goals_)
					count += entry.second.owner == owner && entry.second.motion && pending(entry.second) ? 1 : 0;
				return count;
			}

			size_t AbandonedGoals::goal_count() const
			{
				std::lock_guard<std::mutex> lock(mutex_);
				return goals_.size();
			}

			size_t AbandonedGoals::adopted_count() const
			{
				std::lock_guard<std::mutex> lock(mutex_);
				return adopted_.size();
			}

			void AbandonedGoals::wait_for_settled(std::chrono::nanoseconds bound)
			{
				std::unique_lock<std::mutex> lock(mutex_);
				// Goals whose move_group is gone cannot be answered: nothing to wait for.
				auto unnamed = [this]
				{
					for (const auto& entry : goals_)
						if (pending(entry.second) && !entry.second.named)
							return true;
					// True while some goal still has its move_group and has not been named in an
					// earlier warning.
					return false;
				};
				if (!unnamed())
					return;
				RCLCPP_INFO(logger(), "Waiting for move_group to confirm the cancel of the goals given up on");
				// Woken by settle and check_servers; the predicate is checked again on each
				// wake-up. For example, two open goals with live servers: settling one is not
				// enough, and the call returns only after the other settles or is marked gone.
				if (changed_.wait_for(lock, bound, [&] { return !unnamed(); }))
					return;
				std::string names;
				for (auto& entry : goals_)
					if (pending(entry.second) && !entry.second.named)
					{
						// Marking the goal named makes a later call skip it. After on_shutdown has
						// waited 5 s and named a goal, at_exit does not wait for that goal again.
						entry.second.named = true;
						names += (names.empty() ? "" : ", ") + entry.second.what;
					}
				RCLCPP_WARN(logger(), "move_group did not confirm within %.0f s that these goals given up on will not run: %s",
				            std::chrono::duration<double>(bound).count(), names.c_str());
			}

			void AbandonedGoals::adopt(uint64_t owner, rclcpp::Node::SharedPtr node, std::shared_ptr<const void> keep)
			{
				{
					std::lock_guard<std::mutex> lock(mutex_);
					// Past the exit handler nothing spins any more: the connection goes here.
					if (stop_)
						return;
					// This creates executor_ if needed, so it is set before add_node below.
					ensure_watcher();
					adopted_[next_adopted_++] = Adopted{owner, node, std::move(keep)};
					dirty_ = true;
				}
				// The executor takes nodes from any thread and wakes its spin for them.
				try
				{
					// Called without mutex_, because adding a node may run graph work. If it
					// throws, the entry stays in adopted_ and is released like any other.
					executor_->add_node(node);
				}
				catch (const std::exception& e)
				{
					RCLCPP_ERROR(logger(), "The connection kept for goals given up on cannot be spun: %s", e.what());
				}
				// dirty_ is already set, so a watcher asleep without spins re-reads adopted_ and
				// starts spinning.
				changed_.notify_all();
			}

			void AbandonedGoals::ensure_watcher()
			{
				// Once stop_ is set no thread starts. A joinable watcher means executor_ already
				// exists, so the executor is made only once.
				if (watcher_.joinable() || stop_)
					return;
				// Made before the thread starts, so watch() always finds it.
				executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
				watcher_ = std::thread([this] { watch(); });
			}

			void AbandonedGoals::wake()
			{
				{
					std::lock_guard<std::mutex> lock(mutex_);
					dirty_ = true;
				}
				changed_.notify_all();
				if (executor_)
					executor_->cancel();
			}

			void AbandonedGoals::watch()
			{
				// The epoch makes the first pass with a server to check run check_servers at once.
				auto last_check = std::chrono::steady_clock::time_point{};
				std::unique_lock<std::mutex> lock(mutex_);
				while (!stop_)
				{
					bool checks = false;
					for (const auto& entry : goals_)
						checks = checks || (entry.second.present && !entry.second.server_gone);
					const bool spins = !adopted_.empty();
					// Cleared while locked and before the snapshot is used: any change after this
					// sets it again, and the wait below sees it.
					dirty_ = false;
					lock.unlock();

					release_settled();
					if (checks && std::chrono::steady_clock::now() - last_check >= SERVER_CHECK)
					{
						check_servers();
						last_check = std::chrono::steady_clock::now();
					}
					// With servers to check, waits are SERVER_CHECK (200 ms); with none, IDLE_SPIN
					// (1 s).
					const std::chrono::nanoseconds wait = checks ? std::chrono::nanoseconds(SERVER_CHECK) : std::chrono::nanoseconds(IDLE_SPIN);
					// While nodes are adopted, waking comes from the executor's cancel instead of
					// the condition variable.
					if (spins)
					{
						try
						{
							if (rclcpp::ok())
								executor_->spin_once(wait);
							else
							{
								// After shutdown the executor no longer waits; answers still due
								// are handled until the exit handler ends this thread.
								executor_->spin_once(std::chrono::nanoseconds(0));
								std::this_thread::sleep_for(std::chrono::milliseconds(10));
							}
						}
						catch (const std::exception& e)
						{
							RCLCPP_ERROR(logger(), "A callback for goals given up on failed: %s", e.what());
						}
						catch (...)
						{
							RCLCPP_ERROR(logger(), "A callback for goals given up on failed");
						}
						lock.lock();
					}
					else
					{
						lock.lock();
						auto woken = [this] { return stop_ || dirty_; };
						// Without servers to check and without adopted nodes, the thread sleeps
						// until add, adopt, settle or stop sets a flag.
						if (checks)
							changed_.wait_for(lock, wait, woken);
						else
							changed_.wait(lock, woken);
					}
				}
				// Read by at_exit's loop, which keeps cancelling until this is set.
				watcher_ended_ = true;
			}

			void AbandonedGoals::check_servers()
			{
				// Graph queries need a running context; goals keep their state until ROS is up
				// again or the process ends.
				if (!rclcpp::ok())
					return;
				// Callbacks are copied under the lock and called without it, because they query
				// the ROS graph.
				std::vector<std::pair<uint64_t, ServerPresent>> asked;
				{
					std::lock_guard<std::mutex> lock(mutex_);
					for (const auto& entry : goals_)
						if (entry.second.present && !entry.second.server_gone)
							asked.emplace_back(entry.first, entry.second.present);
				}
				std::vector<uint64_t> gone;
				for (const auto& [id, present] : asked)
				{
					try
					{
						if (!present())
							gone.push_back(id);
					}
					catch (const std::exception& e)
					{
						RCLCPP_ERROR(logger(), "Cannot look for the move_group of a goal given up on: %s", e.what());
					}
				}
				if (gone.empty())
					return;
				{
					std::lock_guard<std::mutex> lock(mutex_);
					for (uint64_t id : gone)
					{
						auto it = goals_.find(id);
						// The goal may have settled while the callbacks ran.
						if (it == goals_.end())
							continue;
						// pending() is now false for this goal, so wait_for_settled and
						// pending_motions_of stop counting it.
						it->second.server_gone = true;
						RCLCPP_WARN(logger(),
						            "The move_group holding %s has left; the goal holds nothing up any more and is canceled should it "
						            "ever be accepted",
						            it->second.what.c_str());
					}
				}
				// Lets wait_for_settled re-check its predicate.
				changed_.notify_all();
			}

			void AbandonedGoals::release_settled()
			{
				std::vector<Adopted> released;
				{
					std::lock_guard<std::mutex> lock(mutex_);
					for (auto it = adopted_.begin(); it != adopted_.end();)
					{
						// An owner with any open goal keeps its connection, including goals whose
						// server is gone.
						bool open = false;
						for (const auto& entry : goals_)
							open = open || entry.second.owner == it->second.owner;
						if (open)
						{
							++it;
							continue;
						}
						released.push_back(std::move(it->second));
						it = adopted_.erase(it);
					}
				}
				// Outside the lock: taking a node's entities down waits for the middleware.
				for (auto& connection : released)
				{
					try
					{
						// Removed outside the lock. The moved-out node and keep are destroyed when
						// released goes out of scope at the end of the function.
						executor_->remove_node(connection.node);
					}
					catch (const std::exception& e)
					{
						RCLCPP_ERROR(logger(), "A connection kept for goals given up on was not spun: %s", e.what());
					}
				}
			}

			void AbandonedGoals::at_exit()
			{
				// Waits first, so that the watcher can still spin the answers that come in during
				// the wait.
				wait_for_settled(END_WAIT);
				{
					std::lock_guard<std::mutex> lock(mutex_);
					stop_ = true;
				}
				changed_.notify_all();
				if (watcher_.joinable())
				{
					// A cancel that comes between two waits is lost: repeated until the thread ends.
					while (!watcher_ended_.load())
					{
						// executor_ is set here, because a joinable watcher means ensure_watcher
						// created it.
						executor_->cancel();
						changed_.notify_all();
						std::this_thread::sleep_for(std::chrono::milliseconds(2));
					}
					watcher_.join();
				}
				std::map<uint64_t, Adopted> adopted;
				{
					std::lock_guard<std::mutex> lock(mutex_);
					// The adopted connections are swapped out and then destroyed with the local
					// map, outside the lock, after the watcher has stopped.
					adopted.swap(adopted_);
				}
			}
		} // namespace detail
	} // namespace planning_interface
} // namespace moveit
