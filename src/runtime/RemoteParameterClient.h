#pragma once

// The shared way of reaching another node's parameter services from the calling thread: a
// parameter client on a node that only its caller spins, served by an executor of its own.

#include <rclcpp/executors.hpp>
#include <rclcpp/node.hpp>
#include <rclcpp/parameter_client.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Tessaryn::ROS::RemoteParameters
{
	/// How long an operation waits for another node's parameter services to show. Discovery of
	/// a node that has just started takes more than a second on a loaded machine.
	inline constexpr std::chrono::seconds kServiceWait{5};
	/// How long one request may wait for its reply once the service is there. Bounded: a node
	/// that dies between the two steps would otherwise block the caller for good.
	inline constexpr std::chrono::seconds kResponseWait{5};

	/// Why another node's parameters could not be had.
	enum class Failure
	{
		NodeNotShown,	 ///< the node is not on the graph
		ServiceNotShown, ///< the node is there but offers no parameter services
		NoAnswer,		 ///< the services are there but no reply came in time
	};

	/// "the node /x did not show on the ROS2 network" and the like, for log lines.
	std::string describe(Failure failure, const std::string& remoteNode);

	/// The fully qualified name of a node name as a parameter client on the global namespace
	/// resolves it: "/" in front of a relative name.
	std::string qualifiedNodeName(const std::string& remoteNode);

	/// The process's one node for remote parameter operations, made on first use and kept, so
	/// that an operation costs no node of its own. Holding a lease gives its holder the node
	/// alone: the node is spun only by the thread that holds it, one operation at a time.
	class NodeLease
	{
	public:
		/// Waits for the operation of another thread to end. Throws what creating the node throws.
		NodeLease();

		const std::shared_ptr<rclcpp::Node>& node() const { return m_node; }

		/// The node's fully qualified name; empty while none was made.
		static std::string nodeName();

	private:
		std::unique_lock<std::mutex> m_lock;
		std::shared_ptr<rclcpp::Node> m_node;
	};

	/// Waits up to `timeout` for the parameter services `client` asks; nothing when they are
	/// there, else why not (`localNode`, the client's node, sees the graph).
	std::optional<Failure> waitForServices(rclcpp::AsyncParametersClient& client, rclcpp::Node& localNode,
		const std::string& remoteNode, std::chrono::nanoseconds timeout);

	/// Spins `localNode` (no one else's meanwhile) until `reply` is ready or `timeout` passed;
	/// true when it is ready.
	template <typename FutureT>
	bool awaitReply(const std::shared_ptr<rclcpp::Node>& localNode, const FutureT& reply, std::chrono::nanoseconds timeout)
	{
		rclcpp::executors::SingleThreadedExecutor executor;
		return rclcpp::executors::spin_node_until_future_complete(executor, localNode->get_node_base_interface(), reply, timeout) ==
			rclcpp::FutureReturnCode::SUCCESS;
	}

	/// Waits up to `kServiceWait` for `remoteNode`'s parameter services, then runs `use` once
	/// with a client on `localNode`; nothing when it runs, else why it did not. `localNode` must
	/// be spun by no one else meanwhile.
	std::optional<Failure> reach(const std::shared_ptr<rclcpp::Node>& localNode, const std::string& remoteNode,
		const std::function<void(rclcpp::SyncParametersClient&)>& use);

	/// As `reach`, on the shared node of `NodeLease`.
	std::optional<Failure> reach(const std::string& remoteNode, const std::function<void(rclcpp::SyncParametersClient&)>& use);

	/// As `reach` with `localNode`: true when `use` ran.
	bool withClient(const std::shared_ptr<rclcpp::Node>& temporaryNode, const std::string& remoteNode,
		const std::function<void(rclcpp::SyncParametersClient&)>& use);
}
