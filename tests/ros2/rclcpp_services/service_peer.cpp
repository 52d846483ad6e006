// A program on our layer for the two-process service cases.
//   service_peer server <service> <requests> <timeout-s>   answers std_srvs/SetBool with
//       success = !data and message "<node> got <0|1>", exits 0 after <requests> requests
//   service_peer client <service> <calls> <timeout-s> [true|false]   calls it <calls> times
//       with that data (alternating when not given) and prints "<success> <message>" per reply
// Exit status 1 on timeout.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <std_srvs/srv/set_bool.hpp>

#include "rclcpp/rclcpp.hpp"

using SetBool = std_srvs::srv::SetBool;

int main(int argc, char** argv)
{
	if (argc != 5 && argc != 6)
	{
		std::fprintf(stderr, "usage: %s server|client <service> <count> <timeout-s> [true|false]\n", argv[0]);
		return 2;
	}
	std::string mode = argv[1];
	std::string service_name = argv[2];
	int count = std::atoi(argv[3]);
	std::string data = argc == 6 ? argv[5] : "";
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
	rclcpp::init(0, nullptr);
	auto node = std::make_shared<rclcpp::Node>(mode == "server" ? "set_bool_server" : "set_bool_client");
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node);
	int status = 1;
	if (mode == "server")
	{
		int served = 0;
		std::string prefix = node->get_fully_qualified_name();
		auto service = node->create_service<SetBool>(service_name,
			[&](const std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
				response->success = !request->data;
				response->message = prefix + " got " + (request->data ? "1" : "0");
				++served;
			});
		while (served < count && std::chrono::steady_clock::now() < deadline && rclcpp::ok())
			executor.spin_once(std::chrono::milliseconds(50));
		// Give the last reply time to leave before the participant goes away.
		auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
		while (std::chrono::steady_clock::now() < linger)
			executor.spin_once(std::chrono::milliseconds(50));
		status = served >= count ? 0 : 1;
	}
	else if (mode == "client")
	{
		auto client = node->create_client<SetBool>(service_name);
		if (client->wait_for_service(deadline - std::chrono::steady_clock::now()))
		{
			status = 0;
			for (int i = 0; i < count && status == 0; ++i)
			{
				auto request = std::make_shared<SetBool::Request>();
				request->data = data.empty() ? i % 2 == 0 : data == "true";
				auto result = client->async_send_request(request);
				if (executor.spin_until_future_complete(result, deadline - std::chrono::steady_clock::now()) !=
					rclcpp::FutureReturnCode::SUCCESS)
				{
					status = 1;
					break;
				}
				auto response = result.get();
				std::printf("%d %s\n", response->success ? 1 : 0, response->message.c_str());
				std::fflush(stdout);
			}
		}
	}
	else
	{
		status = 2;
	}
	node.reset();
	rclcpp::shutdown();
	return status;
}
