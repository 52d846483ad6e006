#include "abandoned_goals.hpp"

#include <cstdlib>

#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"

namespace moveit
{
	namespace planning_interface
	{
		namespace detail
		{
			constexpr std::chrono::seconds AbandonedGoals::END_WAIT;

			namespace
			{
				rclcpp::Logger logger()
				{
					return rclcpp::get_logger("moveit.ros_planning_interface.move_group_interface");
				}
			} // namespace

			AbandonedGoals& AbandonedGoals::instance()
			{
				// Never destroyed: the exit handler below uses it after static destruction began.
				// Registered after the ROS context exists (an interface needs a node), so the exit
				// handler runs before the context and the middleware are torn down.
				static AbandonedGoals* registry = []
				{
					auto* goals = new AbandonedGoals;
					std::atexit([] { instance().at_exit(); });
					rclcpp::on_shutdown([] { instance().wait_for_settled(END_WAIT); });
					return goals;
				}();
				return *registry;
			}

			uint64_t AbandonedGoals::add(uint64_t owner, std::string what)
			{
				std::vector<std::thread> ended;
				uint64_t id = 0;
				{
					std::lock_guard<std::mutex> lock(mutex_);
					id = next_id_++;
					goals_[id] = Goal{owner, std::move(what), false};
					reap_ended(ended);
				}
				for (auto& thread : ended)
					thread.join();
				return id;
			}

			void AbandonedGoals::settle(uint64_t id)
			{
				{
					std::lock_guard<std::mutex> lock(mutex_);
					if (!goals_.erase(id))
						return;
				}
				settled_.notify_all();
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

			void AbandonedGoals::wait_for_settled(std::chrono::nanoseconds bound)
			{
				std::unique_lock<std::mutex> lock(mutex_);
				auto unnamed = [this]
				{
					for (const auto& entry : goals_)
						if (!entry.second.named)
							return true;
					return false;
				};
				if (!unnamed())
					return;
				RCLCPP_INFO(logger(), "Waiting for move_group to confirm the cancel of the goals given up on");
				if (settled_.wait_for(lock, bound, [&] { return !unnamed(); }))
					return;
				std::string names;
				for (auto& entry : goals_)
					if (!entry.second.named)
					{
						entry.second.named = true;
						names += (names.empty() ? "" : ", ") + entry.second.what;
					}
				RCLCPP_WARN(logger(), "move_group did not confirm within %.0f s that these goals given up on will not run: %s",
				            std::chrono::duration<double>(bound).count(), names.c_str());
			}

			void AbandonedGoals::adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended, std::function<void()> stop)
			{
				std::vector<std::thread> joinable;
				bool keep = false;
				{
					std::lock_guard<std::mutex> lock(mutex_);
					reap_ended(joinable);
					// Past the exit handler nobody would join it: it ends here.
					keep = !ending_;
					if (keep)
						kept_.push_back(Kept{std::move(thread), ended, stop});
				}
				for (auto& done : joinable)
					done.join();
				if (keep)
					return;
				while (!ended->load())
				{
					stop();
					std::this_thread::sleep_for(std::chrono::milliseconds(2));
				}
				thread.join();
			}

			void AbandonedGoals::reap_ended(std::vector<std::thread>& joinable)
			{
				for (auto it = kept_.begin(); it != kept_.end();)
				{
					if (it->ended->load())
					{
						joinable.push_back(std::move(it->thread));
						it = kept_.erase(it);
					}
					else
					{
						++it;
					}
				}
			}

			void AbandonedGoals::at_exit()
			{
				wait_for_settled(END_WAIT);
				ending_ = true;
				std::vector<Kept> kept;
				{
					std::lock_guard<std::mutex> lock(mutex_);
					kept.swap(kept_);
				}
				for (auto& entry : kept)
				{
					while (!entry.ended->load())
					{
						entry.stop();
						std::this_thread::sleep_for(std::chrono::milliseconds(2));
					}
					entry.thread.join();
				}
			}
		} // namespace detail
	} // namespace planning_interface
} // namespace moveit
