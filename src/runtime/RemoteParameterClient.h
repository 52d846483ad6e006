#pragma once

// The shared way of reaching another node's parameter services from the calling thread: a
// parameter client on the caller's short-lived node, served by an executor of its own.

#include <rclcpp/node.hpp>
#include <rclcpp/parameter_client.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Tessaryn::ROS::RemoteParameters
{
	/// How long one request may wait for its reply once the service is there. Bounded: a node
	/// that dies between the two steps would otherwise block the caller for good.
	inline constexpr std::chrono::seconds kResponseWait{5};

	/// Waits for `remoteNode`'s parameter services up to 10 times 100 ms, then runs `use` once
	/// with the client and returns true; false without running it when the service never shows.
	bool withClient(const std::shared_ptr<rclcpp::Node>& temporaryNode, const std::string& remoteNode,
		const std::function<void(rclcpp::SyncParametersClient&)>& use);
}
