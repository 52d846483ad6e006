#pragma once

#include <stdexcept>

namespace rclcpp_action
{
	namespace exceptions
	{
		/// The goal handle does not belong to this client (or its goal has finished and been forgotten).
		class UnknownGoalHandleError : public std::invalid_argument
		{
		public:
			UnknownGoalHandleError() : std::invalid_argument("Goal handle is not known to this client.") {}
		};

		/// A result was asked of a goal handle that was not made result aware.
		class UnawareGoalHandleError : public std::runtime_error
		{
		public:
			UnawareGoalHandleError() : std::runtime_error("Goal handle is not tracking the goal result.") {}
		};
	} // namespace exceptions
} // namespace rclcpp_action
