// Services across processes: our client against a server program, server programs' worth
// of concurrent callers, and the CycloneDDS peer (an independent DDS implementation) calling
// a service of ours. The peer cannot serve a Fast-DDS client (see its README), so our client
// side is proven against our own server program only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <std_srvs/srv/set_bool.hpp>
#include <std_srvs/srv/trigger.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"
#include "detail/service_reply_linger.hpp"

using namespace std::chrono_literals;
using SetBool = std_srvs::srv::SetBool;
using Trigger = std_srvs::srv::Trigger;
using test_support::ChildProcess;

namespace
{
	class ServicesInterop : public testing::Test
	{
	protected:
		void SetUp() override
		{
			program_ = std::getenv("RCLCPP_TEST_SERVICE_PEER");
			ASSERT_NE(program_, nullptr);
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			node_ = std::make_shared<rclcpp::Node>("interop");
			executor_.add_node(node_);
		}
		void TearDown() override
		{
			node_.reset();
			rclcpp::shutdown();
		}

		/// Spins until the child exits (so that a server here can answer it); its exit status.
		int spin_until_exit(ChildProcess& child, std::chrono::seconds timeout)
		{
			auto end = std::chrono::steady_clock::now() + timeout;
			while (!child.exited() && std::chrono::steady_clock::now() < end)
				executor_.spin_once(20ms);
			return child.wait(1s);
		}

		const char* program_ = nullptr;
		rclcpp::Node::SharedPtr node_;
		rclcpp::executors::SingleThreadedExecutor executor_;
	};
}

TEST_F(ServicesInterop, OurClientCallsAServerInAnotherProcess)
{
	ChildProcess server({program_, "server", "/interop/flip", "4", "60"});
	ASSERT_TRUE(server.started());
	auto client = node_->create_client<SetBool>("/interop/flip");
	ASSERT_TRUE(client->wait_for_service(30s));
	for (bool data : {true, false, true, false})
	{
		auto request = std::make_shared<SetBool::Request>();
		request->data = data;
		auto result = client->async_send_request(request);
		ASSERT_EQ(executor_.spin_until_future_complete(result, 10s), rclcpp::FutureReturnCode::SUCCESS);
		auto response = result.get();
		EXPECT_EQ(response->success, !data);
		EXPECT_EQ(response->message, std::string("/set_bool_server got ") + (data ? "1" : "0"));
	}
	EXPECT_EQ(server.wait(20s), 0);
}

TEST_F(ServicesInterop, ConcurrentCallersInOtherProcessesGetTheirOwnReplies)
{
	// Two programs call our server at the same time with the same sequence numbers but
	// different data: a reply matched by sequence number alone would reach the wrong one.
	int served = 0;
	auto service = node_->create_service<SetBool>("/interop/shared",
		[&](const std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
			response->success = !request->data;
			response->message = request->data ? "true in" : "false in";
			++served;
		});
	ChildProcess yes({program_, "client", "/interop/shared", "5", "60", "true"});
	ChildProcess no({program_, "client", "/interop/shared", "5", "60", "false"});
	ASSERT_TRUE(yes.started() && no.started());
	// Our own client joins in from this process.
	auto client = node_->create_client<SetBool>("/interop/shared");
	ASSERT_TRUE(client->wait_for_service(30s));
	auto request = std::make_shared<SetBool::Request>();
	request->data = true;
	auto own = client->async_send_request(request);
	EXPECT_EQ(spin_until_exit(yes, 60s), 0);
	EXPECT_EQ(spin_until_exit(no, 60s), 0);
	ASSERT_EQ(executor_.spin_until_future_complete(own, 10s), rclcpp::FutureReturnCode::SUCCESS);
	EXPECT_EQ(own.get()->message, "true in");
	EXPECT_EQ(yes.output(), "0 true in\n0 true in\n0 true in\n0 true in\n0 true in\n");
	EXPECT_EQ(no.output(), "1 false in\n1 false in\n1 false in\n1 false in\n1 false in\n");
	EXPECT_EQ(served, 11);
}

TEST_F(ServicesInterop, ServerInAnotherProcessThatExitsLeavesTheCallerWaiting)
{
	ChildProcess server({program_, "server", "/interop/brief", "1", "60"});
	auto client = node_->create_client<SetBool>("/interop/brief");
	ASSERT_TRUE(client->wait_for_service(30s));
	auto first = client->async_send_request(std::make_shared<SetBool::Request>());
	ASSERT_EQ(executor_.spin_until_future_complete(first, 10s), rclcpp::FutureReturnCode::SUCCESS);
	EXPECT_EQ(server.wait(20s), 0);
	EXPECT_TRUE(test_support::wait_until([&] { return !client->service_is_ready(); }, 20s));
	auto second = client->async_send_request(std::make_shared<SetBool::Request>());
	EXPECT_EQ(executor_.spin_until_future_complete(second, 300ms), rclcpp::FutureReturnCode::TIMEOUT);
}

TEST_F(ServicesInterop, CycloneClientIsAnsweredByOurServer)
{
	const char* peer = std::getenv("CYCLONE_ROS_PEER");
	if (!peer)
		GTEST_SKIP() << "the CycloneDDS peer is not built";
	int served = 0;
	auto service = node_->create_service<Trigger>("/interop/trigger",
		[&](const std::shared_ptr<Trigger::Request>, std::shared_ptr<Trigger::Response> response) {
			response->success = true;
			response->message = "answered by fast-dds";
			++served;
		});
	ChildProcess client({peer, "trigger-client", "/interop/trigger", "30"});
	ASSERT_TRUE(client.started());
	EXPECT_EQ(spin_until_exit(client, 40s), 0);
	EXPECT_EQ(client.output(), "1 answered by fast-dds\n");
	EXPECT_GE(served, 1);
}


// A service keeps its last replies deliverable for a moment after it goes, but that moment is
// not spent on the thread that ends it: often the spinning thread, which serves every other
// entity of its executor. A client that was killed stays matched until its lease runs out and
// never acknowledges, so a thread that waited would wait the whole moment: made 5 s here, so
// that a teardown slowed by a loaded machine is not taken for one that waited.
namespace
{
	constexpr auto kReplyLinger = 5s;
	constexpr auto kPromptTeardown = kReplyLinger / 2;

	/// Sets the reply writers' wait for the test, and back at its end.
	struct LongReplyLinger
	{
		LongReplyLinger() { rclcpp::detail::set_service_reply_linger(kReplyLinger); }
		~LongReplyLinger() { rclcpp::detail::set_service_reply_linger(500ms); }
	};

	long long milliseconds(std::chrono::steady_clock::duration duration)
	{
		return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
	}

	/// Answers SetBool with success = !data; a request with data true comes from `doomed`,
	/// which is killed before the answer is written.
	auto answerAfterKilling(ChildProcess*& doomed)
	{
		return [&doomed](const std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
			if (request->data && doomed)
			{
				doomed->send_signal(SIGKILL);
				doomed->wait(10s);
			}
			response->success = !request->data;
		};
	}
}

TEST_F(ServicesInterop, ServiceThatAnsweredAClientThatWentIsDestroyedAtOnce)
{
	LongReplyLinger linger;
	ChildProcess* doomed = nullptr;
	auto service = node_->create_service<SetBool>("/interop/answered", answerAfterKilling(doomed));
	ChildProcess client({program_, "client", "/interop/answered", "1", "60", "true"});
	ASSERT_TRUE(client.started());
	doomed = &client;
	spin_until_exit(client, 90s);
	ASSERT_TRUE(client.exited());

	const auto start = std::chrono::steady_clock::now();
	service.reset();
	EXPECT_LT(milliseconds(std::chrono::steady_clock::now() - start), milliseconds(kPromptTeardown));
}

TEST_F(ServicesInterop, HandlerThatEndsItsServiceAnswersWithoutStallingItsThread)
{
	LongReplyLinger linger;
	ChildProcess* doomed = nullptr;
	rclcpp::Service<SetBool>::SharedPtr service;
	auto answer = answerAfterKilling(doomed);
	service = node_->create_service<SetBool>("/interop/ending",
		[&](const std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
			answer(request, response);
			if (!request->data)
			{
				response->message = "last";
				service.reset();
			}
		});
	// A client killed while matched holds the last answer's acknowledgement back.
	ChildProcess killed({program_, "client", "/interop/ending", "1", "60", "true"});
	ASSERT_TRUE(killed.started());
	doomed = &killed;
	spin_until_exit(killed, 90s);
	ASSERT_TRUE(killed.exited());

	ChildProcess client({program_, "client", "/interop/ending", "1", "60", "false"});
	ASSERT_TRUE(client.started());
	// The pass that runs the handler also lets the service go, as the executor drops it.
	std::chrono::steady_clock::duration handling_pass{};
	const auto end = std::chrono::steady_clock::now() + 90s;
	while (service && std::chrono::steady_clock::now() < end)
	{
		const auto start = std::chrono::steady_clock::now();
		executor_.spin_once(20ms);
		handling_pass = std::chrono::steady_clock::now() - start;
	}
	ASSERT_FALSE(service) << "the request never reached the handler";
	EXPECT_LT(milliseconds(handling_pass), milliseconds(kPromptTeardown));
	EXPECT_EQ(client.wait(30s), 0) << client.output();
	EXPECT_EQ(client.output(), "1 last\n");
}
