/*
 * Reads parameters of a namespace's move_group node through a fresh temporary node made for each
 * request. read and list go through RemoteParameters::withClient with a synchronous client, and
 * any exception becomes an empty result logged at Debug level. readAll instead spins its own
 * single-threaded executor with an asynchronous client, so it can give up between waits. All three
 * return empty without touching the network while the manager has no main node.
 */
#include "moveit/MoveGroupParameters.h"

#include "moveit/MoveItControlStream.h"
#include "runtime/ROSManager.h"
#include "runtime/RemoteParameterClient.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/executors.hpp>
#include <rclcpp/parameter_client.hpp>
#include <rclcpp/utilities.hpp>

#include <random>

namespace Tessaryn::ROS::MoveGroupParameters
{
	namespace
	{
		// Each call makes a new node named "TessarynParamNode" followed by 8 random letters or
		// digits, so two temporary nodes alive at once are unlikely to share a name. The generator
		// is thread_local, so threads never share its state.
		std::shared_ptr<rclcpp::Node> temporaryNode()
		{
			static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
			thread_local std::mt19937 generator{std::random_device{}()};
			// sizeof counts the closing null, so 0..sizeof-2 covers exactly the 62 usable
			// characters.
			std::uniform_int_distribution<size_t> pick(0, sizeof(letters) - 2);
			std::string name = "TessarynParamNode";
			for (int i = 0; i < 8; ++i)
				name += letters[pick(generator)];
			return std::make_shared<rclcpp::Node>(name, rclcpp::NodeOptions());
		}
	}

	/// How often an interruptible read looks whether it should give up.
	constexpr std::chrono::milliseconds kStopCheck{50};

	std::string nodeName(const std::string& ns) { return MoveItControlStream::namespaceBase(ns) + "/move_group"; }

	std::optional<std::string> read(const std::string& ns, const std::string& name)
	{
		if (!TessarynROSManager::instance()->mainNode())
			return std::nullopt;
		std::optional<std::string> result;
		try
		{
			RemoteParameters::withClient(temporaryNode(), nodeName(ns), [&](rclcpp::SyncParametersClient& client) {
				const auto values = client.get_parameters({name}, RemoteParameters::kResponseWait);
				// An empty reply or a PARAMETER_NOT_SET value leaves result empty; value_to_string
				// turns a value of any type into text.
				if (!values.empty() && values.front().get_type() != rclcpp::ParameterType::PARAMETER_NOT_SET)
					result = values.front().value_to_string();
			});
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Debug, "ROS.MoveItControlStream", "Reading " + nodeName(ns) + "/" + name + " failed: " + e.what());
		}
		return result;
	}

	std::optional<std::vector<std::string>> list(const std::string& ns, const std::string& prefix)
	{
		if (!TessarynROSManager::instance()->mainNode())
			return std::nullopt;
		std::optional<std::vector<std::string>> result;
		try
		{
			RemoteParameters::withClient(temporaryNode(), nodeName(ns), [&](rclcpp::SyncParametersClient& client) {
				// Only the names are kept; a failed or thrown call leaves result empty.
				result = client.list_parameters({prefix}, 10, RemoteParameters::kResponseWait).names;
			});
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Debug, "ROS.MoveItControlStream", "Failure while listing parameters for node " + nodeName(ns) + ": " + e.what());
		}
		return result;
	}

	std::optional<std::vector<std::optional<std::string>>> readAll(const std::string& ns, const std::vector<std::string>& names,
		std::chrono::milliseconds wait, const std::function<bool()>& stopped)
	{
		if (!TessarynROSManager::instance()->mainNode())
			return std::nullopt;
		const auto deadline = std::chrono::steady_clock::now() + wait;
		// Stops waiting as soon as ROS shuts down, the caller's stop answers true, or wait has
		// passed since the start.
		auto goOn = [&] { return rclcpp::ok() && !stopped() && std::chrono::steady_clock::now() < deadline; };
		try
		{
			auto node = temporaryNode();
			rclcpp::executors::SingleThreadedExecutor executor;
			executor.add_node(node);
			auto client = std::make_shared<rclcpp::AsyncParametersClient>(node, nodeName(ns));
			// Each wait lasts at most kStopCheck, so a stop or the deadline is noticed within
			// about 50 ms.
			while (!client->wait_for_service(kStopCheck))
				if (!goOn())
					return std::nullopt;
			auto reply = client->get_parameters(names);
			while (executor.spin_until_future_complete(reply, kStopCheck) != rclcpp::FutureReturnCode::SUCCESS)
				if (!goOn())
					return std::nullopt;
			std::vector<std::optional<std::string>> values(names.size());
			// Values are matched to names by name, not by reply position. A name the reply lacks
			// stays empty: names {a, b} with only b answered gives {empty, b's text}.
			for (const auto& parameter : reply.get())
				for (size_t i = 0; i < names.size(); ++i)
					if (parameter.get_name() == names[i] && parameter.get_type() != rclcpp::ParameterType::PARAMETER_NOT_SET)
						values[i] = parameter.value_to_string();
			return values;
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Debug, "ROS.MoveItControlStream", "Reading the parameters of " + nodeName(ns) + " failed: " + e.what());
			return std::nullopt;
		}
	}
}
