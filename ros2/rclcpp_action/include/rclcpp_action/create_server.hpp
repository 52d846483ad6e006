#pragma once

#include <memory>
#include <string>

#include "rclcpp_action/server.hpp"

namespace rclcpp_action
{
	/// An action server on `node` (a shared rclcpp::Node). The goal, cancel and accepted
	/// callbacks run on the executor that spins the node; the accepted callback should hand
	/// long work to a thread of its own.
	template <typename ActionT, typename NodeT>
	typename Server<ActionT>::SharedPtr
	create_server(NodeT node, const std::string& name, typename Server<ActionT>::GoalCallback handle_goal,
	              typename Server<ActionT>::CancelCallback handle_cancel, typename Server<ActionT>::AcceptedCallback handle_accepted,
	              const rcl_action_server_options_t& options = rcl_action_server_get_default_options(),
	              rclcpp::CallbackGroup::SharedPtr group = nullptr)
	{
		auto server = std::make_shared<Server<ActionT>>(node, name, options, std::move(handle_goal), std::move(handle_cancel),
		                                                std::move(handle_accepted));
		server->init(std::move(group));
		return server;
	}
} // namespace rclcpp_action
