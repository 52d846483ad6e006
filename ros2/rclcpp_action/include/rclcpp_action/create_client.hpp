#pragma once

#include <memory>
#include <string>

#include "rclcpp_action/client.hpp"

namespace rclcpp_action
{
	/// An action client on `node` (a shared rclcpp::Node) for the action `name`; its callbacks
	/// run on the executor that spins the node.
	template <typename ActionT, typename NodeT>
	typename Client<ActionT>::SharedPtr create_client(NodeT node, const std::string& name, rclcpp::CallbackGroup::SharedPtr group = nullptr,
	                                                  const rcl_action_client_options_t& options = rcl_action_client_get_default_options())
	{
		auto client = std::make_shared<Client<ActionT>>(node, name, options);
		client->init(std::move(group));
		return client;
	}
} // namespace rclcpp_action
