/*
 * Helpers shared by action clients and servers: the names of an action's five middleware entities,
 * and a polling wait.
 */
#include "rclcpp_action/client.hpp"

#include <thread>

namespace rclcpp_action
{
	namespace detail
	{
		// "/fib" gives "/fib/_action/send_goal" and so on, in the order send_goal, get_result,
		// cancel_goal, feedback, status.
		ActionNames action_names(const std::string& expanded_action_name)
		{
			const std::string prefix = expanded_action_name + "/_action/";
			return {prefix + "send_goal", prefix + "get_result", prefix + "cancel_goal", prefix + "feedback", prefix + "status"};
		}

		// Polls ready() every 5 ms until it holds, rclcpp shuts down, or the timeout passes. A
		// negative timeout waits with no limit, and ready() is tried once before any other check.
		bool wait_for(const std::function<bool()>& ready, std::chrono::nanoseconds timeout)
		{
			auto start = std::chrono::steady_clock::now();
			for (;;)
			{
				if (ready())
					return true;
				if (!rclcpp::ok())
					return false;
				if (timeout >= std::chrono::nanoseconds(0) && std::chrono::steady_clock::now() - start >= timeout)
					return false;
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
		}
	} // namespace detail
} // namespace rclcpp_action
