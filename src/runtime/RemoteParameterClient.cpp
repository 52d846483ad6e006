/*
 * Reaches another node's parameter services through one node per process, made on first use and
 * guarded by a mutex. A `NodeLease` holds that mutex for its whole life, so only the holding
 * thread spins the node. `reach` builds a synchronous client on a fresh executor, waits for the
 * remote services, and then runs the caller's callback. When the services never show, it reports
 * whether the remote node was on the graph at all. The node's name sits under a second mutex, so
 * `nodeName` never waits behind a running operation.
 */
#include "runtime/RemoteParameterClient.h"

#include "runtime/ROSManager.h"

#include <rmw/qos_profiles.h>

#include <algorithm>

namespace Tessaryn::ROS::RemoteParameters
{
	namespace
	{
		struct SharedNode
		{
			std::mutex mutex;
			std::shared_ptr<rclcpp::Node> node;
			std::string name; // written under the mutex, read by nodeName() without waiting for an operation
			std::mutex nameMutex;
		};

		SharedNode& sharedNode()
		{
			// A function-local static is initialised once, even with concurrent first callers, and
			// lives until the process exits.
			static SharedNode shared;
			return shared;
		}

		bool nodeOnGraph(rclcpp::Node& localNode, const std::string& remoteNode)
		{
			const auto names = localNode.get_node_names();
			// Both sides are compared in qualified form, so a caller's "cam" matches the graph's
			// "/cam".
			return std::find(names.begin(), names.end(), qualifiedNodeName(remoteNode)) != names.end();
		}
	}

	std::string describe(Failure failure, const std::string& remoteNode)
	{
		const std::string node = qualifiedNodeName(remoteNode);
		switch (failure)
		{
		case Failure::NodeNotShown:
			return "the node " + node + " did not show on the ROS2 network";
		case Failure::ServiceNotShown:
			return "the node " + node + " offers no parameter services";
		case Failure::NoAnswer:
			return "the node " + node + " did not answer";
		}
		// Reached only by a value outside the three enumerators, such as one cast from an integer.
		return "the node " + node + " was not reached";
	}

	std::string qualifiedNodeName(const std::string& remoteNode)
	{
		// "cam" becomes "/cam", "/cam" stays as it is, and an empty name becomes "/".
		return !remoteNode.empty() && remoteNode.front() == '/' ? remoteNode : "/" + remoteNode;
	}

	// The lock is taken in the initialiser, before the body, so creating the node happens under
	// it. If creation throws, the already-built lock member is destroyed and unlocks.
	NodeLease::NodeLease() : m_lock(sharedNode().mutex)
	{
		auto& shared = sharedNode();
		if (!shared.node)
		{
			// Spun only during an operation: parameter services of its own would leave other
			// processes' requests unanswered.
			shared.node = std::make_shared<rclcpp::Node>(
				"TessarynParamNode" + random_string(8), rclcpp::NodeOptions().start_parameter_services(false));
			// Written under `nameMutex` as well as the operation lock, because `nodeName` readers
			// take only `nameMutex`.
			std::lock_guard<std::mutex> lock(shared.nameMutex);
			shared.name = shared.node->get_fully_qualified_name();
		}
		m_node = shared.node;
	}

	std::string NodeLease::nodeName()
	{
		auto& shared = sharedNode();
		std::lock_guard<std::mutex> lock(shared.nameMutex);
		return shared.name;
	}

	std::optional<Failure> waitForServices(rclcpp::AsyncParametersClient& client, rclcpp::Node& localNode,
		const std::string& remoteNode, std::chrono::nanoseconds timeout)
	{
		// One wait with a deadline: discovery goes on in the background meanwhile.
		if (client.wait_for_service(timeout))
			return std::nullopt;
		// Tells "node absent" apart from "node present without parameter services".
		return nodeOnGraph(localNode, remoteNode) ? Failure::ServiceNotShown : Failure::NodeNotShown;
	}

	std::optional<Failure> reach(const std::shared_ptr<rclcpp::Node>& localNode, const std::string& remoteNode,
		const std::function<void(rclcpp::SyncParametersClient&)>& use)
	{
		// Each call gets its own executor, so spinning for this client touches no other executor.
		auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
		rclcpp::SyncParametersClient client(executor, localNode, remoteNode, rmw_qos_profile_parameters);
		if (!client.wait_for_service(kServiceWait))
			return nodeOnGraph(*localNode, remoteNode) ? Failure::ServiceNotShown : Failure::NodeNotShown;
		// `use` runs exactly once, and only after the services appeared; whatever it throws
		// reaches the caller.
		use(client);
		return std::nullopt;
	}

	std::optional<Failure> reach(const std::string& remoteNode, const std::function<void(rclcpp::SyncParametersClient&)>& use)
	{
		// The lease stays alive until `reach` returns, keeping the shared node to this thread
		// throughout.
		NodeLease lease;
		return reach(lease.node(), remoteNode, use);
	}

	bool withClient(const std::shared_ptr<rclcpp::Node>& temporaryNode, const std::string& remoteNode,
		const std::function<void(rclcpp::SyncParametersClient&)>& use)
	{
		// The reason for a failure is dropped; only whether `use` ran survives.
		return !reach(temporaryNode, remoteNode, use);
	}
}
