// A server disconnected while the executor pass that runs it already holds one of its
// requests. The spin thread takes one piece of work per wait, so this runs where the caller
// spins the manager (`spinSome`), whose passes take every ready entity at once; hence a process
// of its own.

#include "communication/ROSCommunication.h"

#include "CommunicationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

namespace Tessaryn::ROS
{
	namespace
	{
		using SetBool = std_srvs::srv::SetBool;
		using std::chrono_literals::operator""s;

		std::weak_ptr<rclcpp::ServiceBase> serviceNamed(const std::shared_ptr<rclcpp::Node>& node, const std::string& name)
		{
			for (const auto& waitable : node->get_node_base_interface()->get_waitables())
				if (auto service = std::dynamic_pointer_cast<rclcpp::ServiceBase>(waitable); service && service->get_service_name() == name)
					return service;
			return {};
		}

		bool ready(const std::weak_ptr<rclcpp::ServiceBase>& service)
		{
			auto locked = service.lock();
			return locked && locked->is_ready();
		}

		TEST(ServiceDisconnectInPass, ARequestAlreadyTakenInThePassDoesNotReachTheHandlerAfterDisconnect)
		{
			auto* manager = TessarynROSManager::instance();
			std::atomic<int> secondCalls{0};
			std::atomic<bool> disconnected{false};
			SimpleROSServiceServer<SetBool>* second = nullptr;
			// Made first, so the first server's service comes first in every pass.
			SimpleROSServiceServer<SetBool> first("/pass/first", "std_srvs/SetBool", [&](const SetBool::Request&) {
				second->disconnect();
				disconnected = true;
				return SetBool::Response();
			});
			SimpleROSServiceServer<SetBool> secondServer("/pass/second", "std_srvs/SetBool", [&](const SetBool::Request&) {
				++secondCalls;
				return SetBool::Response();
			});
			second = &secondServer;
			ASSERT_TRUE(first.connect());
			ASSERT_TRUE(secondServer.connect());
			SimpleROSServiceCaller<SetBool> firstCaller("/pass/first", "std_srvs/SetBool");
			auto secondCaller = std::make_unique<SimpleROSServiceCaller<SetBool>>("/pass/second", "std_srvs/SetBool");
			ASSERT_TRUE(firstCaller.connect());
			ASSERT_TRUE(secondCaller->connect());
			ASSERT_TRUE(firstCaller.waitForService(10000));
			ASSERT_TRUE(secondCaller->waitForService(10000));
			const auto firstService = serviceNamed(manager->mainNode(), "/pass/first");
			const auto secondService = serviceNamed(manager->mainNode(), "/pass/second");

			// From here this thread spins the manager's executor.
			manager->spinSome();
			auto firstFuture = firstCaller.call(SetBool::Request());
			auto secondFuture = secondCaller->call(SetBool::Request());
			ASSERT_TRUE(firstFuture && secondFuture);
			ASSERT_TRUE(test::waitUntil([&] { return ready(firstService) && ready(secondService); }));

			// One pass takes both requests; the first handler disconnects the second server.
			manager->spinSome();
			EXPECT_TRUE(disconnected);
			EXPECT_EQ(secondCalls, 0);
			EXPECT_FALSE(secondServer.isConnected());

			ASSERT_TRUE(test::waitUntil([&] {
				manager->spinSome();
				return firstFuture->wait_for(0s) == std::future_status::ready;
			}));
			EXPECT_EQ(secondCalls, 0);
			secondCaller.reset(); // the unanswered call ends with its caller
		}
	}
}
