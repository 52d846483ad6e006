// Services and clients within one process: callback forms, replies reaching only their
// caller, servers that never answer, clients that go away while a request is pending.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <std_srvs/srv/set_bool.hpp>
#include <std_srvs/srv/trigger.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using SetBool = std_srvs::srv::SetBool;
using Trigger = std_srvs::srv::Trigger;
using test_support::spin_until;

namespace
{
	// Server and client nodes each have their own executor, so a test can spin the server on a
	// thread, spin it by hand, or not spin it at all, while the client is spun separately.
	class Services : public testing::Test
	{
	protected:
		void SetUp() override
		{
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			server_node_ = std::make_shared<rclcpp::Node>("server", "/svc");
			client_node_ = std::make_shared<rclcpp::Node>("client", "/svc");
			server_executor_.add_node(server_node_);
			client_executor_.add_node(client_node_);
		}
		// The server thread is stopped first, so no spin is still running on the server node when
		// it and the context are released.
		void TearDown() override
		{
			stop_server_thread();
			client_node_.reset();
			server_node_.reset();
			rclcpp::shutdown();
		}

		/// The server's node spins on its own thread, as a server in another program would.
		void start_server_thread()
		{
			server_thread_ = std::thread([this] { server_executor_.spin(); });
		}
		// The joinable check lets a test stop the thread early and TearDown call this again
		// safely; cancel() is what makes spin() return so join() can finish.
		void stop_server_thread()
		{
			if (server_thread_.joinable())
			{
				server_executor_.cancel();
				server_thread_.join();
			}
		}

		rclcpp::Node::SharedPtr server_node_;
		rclcpp::Node::SharedPtr client_node_;
		rclcpp::executors::SingleThreadedExecutor server_executor_;
		rclcpp::executors::SingleThreadedExecutor client_executor_;
		std::thread server_thread_;
	};

	/// Answers SetBool with success = !data and a message naming the request.
	void invert(const std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response)
	{
		response->success = !request->data;
		response->message = request->data ? "was true" : "was false";
	}
}

// The handler records the id of the thread it runs on. The test compares it only after join, so
// that write has finished before it is read.
TEST_F(Services, RequestIsAnsweredOnTheServersSpinningThread)
{
	std::thread::id handler_thread;
	auto service = server_node_->create_service<SetBool>("flip",
		[&](const std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
			handler_thread = std::this_thread::get_id();
			invert(request, response);
		});
	EXPECT_STREQ(service->get_service_name(), "/svc/flip");
	auto client = client_node_->create_client<SetBool>("flip");
	EXPECT_STREQ(client->get_service_name(), "/svc/flip");
	// wait_for_service succeeds before the server thread starts, so discovery here does not need
	// the server to be spinning.
	ASSERT_TRUE(client->wait_for_service(10s));
	EXPECT_TRUE(client->service_is_ready());
	start_server_thread();
	auto server_thread_id = server_thread_.get_id();

	auto request = std::make_shared<SetBool::Request>();
	request->data = true;
	auto result = client->async_send_request(request);
	// Sequence numbers of a client's requests start at 1.
	EXPECT_GE(result.request_id, 1);
	ASSERT_EQ(client_executor_.spin_until_future_complete(result, 10s), rclcpp::FutureReturnCode::SUCCESS);
	auto response = result.get();
	EXPECT_FALSE(response->success);
	EXPECT_EQ(response->message, "was true");
	stop_server_thread();
	EXPECT_EQ(handler_thread, server_thread_id);
}

// In the header form the handler receives the request id; its sequence number must equal the
// request_id the client got back from async_send_request.
TEST_F(Services, HeaderFormAndCallbackFormOfTheClient)
{
	std::vector<int64_t> sequence_numbers;
	auto service = server_node_->create_service<Trigger>("trigger",
		[&](std::shared_ptr<rmw_request_id_t> header, const std::shared_ptr<Trigger::Request>,
			std::shared_ptr<Trigger::Response> response) {
			sequence_numbers.push_back(header->sequence_number);
			response->success = true;
			response->message = "seq " + std::to_string(header->sequence_number);
		});
	auto client = client_node_->create_client<Trigger>("/svc/trigger");
	ASSERT_TRUE(client->wait_for_service(10s));
	start_server_thread();

	std::atomic_int callbacks{0};
	std::string message;
	auto sent = client->async_send_request(std::make_shared<Trigger::Request>(),
		[&](rclcpp::Client<Trigger>::SharedFuture future) {
			message = future.get()->message;
			++callbacks;
		});
	// The response callback runs while the client executor spins, so the test spins it until the
	// callback has run once.
	ASSERT_TRUE(spin_until(client_executor_, [&] { return callbacks.load() == 1; }));
	EXPECT_EQ(sent.future.get()->message, message);
	stop_server_thread();
	ASSERT_EQ(sequence_numbers.size(), 1u);
	EXPECT_EQ(sequence_numbers[0], sent.request_id);
	EXPECT_EQ(message, "seq " + std::to_string(sent.request_id));
}

TEST_F(Services, ManyClientsOfOneServiceEachGetTheirOwnReply)
{
	auto service = server_node_->create_service<SetBool>("flip", invert);
	// Clients on several nodes and processes' worth of participants would behave alike; here
	// they share the client node, the tightest case: one reader per client, same topic.
	constexpr int clients_count = 5;
	std::vector<rclcpp::Client<SetBool>::SharedPtr> clients;
	for (int i = 0; i < clients_count; ++i)
	{
		clients.push_back(client_node_->create_client<SetBool>("flip"));
		ASSERT_TRUE(clients.back()->wait_for_service(10s));
	}
	start_server_thread();
	// Each round all clients call at once (within the service's queue depth of 10), with the
	// same sequence numbers but different data.
	for (int round = 0; round < 3; ++round)
	{
		std::vector<rclcpp::Client<SetBool>::SharedFuture> futures;
		for (int i = 0; i < clients_count; ++i)
		{
			auto request = std::make_shared<SetBool::Request>();
			request->data = (i + round) % 2 == 0;
			// share() makes the futures copyable, so the wait loop can poll them with wait_for(0s)
			// and still call get() on them later.
			futures.push_back(clients[i]->async_send_request(request).share());
		}
		ASSERT_TRUE(spin_until(client_executor_, [&] {
			for (auto& f : futures)
				if (f.wait_for(0s) != std::future_status::ready)
					return false;
			return true;
		}));
		for (int i = 0; i < clients_count; ++i)
		{
			bool data = (i + round) % 2 == 0;
			auto response = futures[i].get();
			EXPECT_EQ(response->success, !data) << "client " << i << " round " << round;
			EXPECT_EQ(response->message, data ? "was true" : "was false");
		}
	}
}

// The three-argument form takes the service and header and gives no response. Nothing answers, so
// only the caller's own time limit ends the wait.
TEST_F(Services, ServerThatNeverAnswersLeavesTheWaitToTheCaller)
{
	// The deferred form: the callback keeps the header and never answers.
	std::atomic_int requests{0};
	auto service = server_node_->create_service<Trigger>("silent",
		[&](std::shared_ptr<rclcpp::Service<Trigger>>, std::shared_ptr<rmw_request_id_t>,
			std::shared_ptr<Trigger::Request>) { ++requests; });
	auto client = client_node_->create_client<Trigger>("silent");
	ASSERT_TRUE(client->wait_for_service(10s));
	start_server_thread();
	auto result = client->async_send_request(std::make_shared<Trigger::Request>());
	auto start = std::chrono::steady_clock::now();
	// The spin must really take the full 300 ms before reporting TIMEOUT, and the future must
	// still not be ready afterwards.
	EXPECT_EQ(client_executor_.spin_until_future_complete(result, 300ms), rclcpp::FutureReturnCode::TIMEOUT);
	EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
	EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
	EXPECT_TRUE(test_support::wait_until([&] { return requests.load() == 1; }));
	// Removing the pending request works once; a second removal finds nothing and returns false.
	EXPECT_TRUE(client->remove_pending_request(result.request_id));
	EXPECT_FALSE(client->remove_pending_request(result.request_id));
}

// No server thread is started: the test spins the server executor itself until the header is kept,
// then sends the response from the test thread through the kept service.
TEST_F(Services, DeferredResponseIsSentLater)
{
	std::shared_ptr<rclcpp::Service<Trigger>> held_service;
	std::shared_ptr<rmw_request_id_t> held_header;
	auto service = server_node_->create_service<Trigger>("later",
		[&](std::shared_ptr<rclcpp::Service<Trigger>> service, std::shared_ptr<rmw_request_id_t> header,
			std::shared_ptr<Trigger::Request>) {
			held_service = service;
			held_header = header;
		});
	auto client = client_node_->create_client<Trigger>("later");
	ASSERT_TRUE(client->wait_for_service(10s));
	auto result = client->async_send_request(std::make_shared<Trigger::Request>());
	ASSERT_TRUE(spin_until(server_executor_, [&] { return held_header != nullptr; }));
	Trigger::Response response;
	response.success = true;
	response.message = "late";
	held_service->send_response(*held_header, response);
	ASSERT_EQ(client_executor_.spin_until_future_complete(result, 10s), rclcpp::FutureReturnCode::SUCCESS);
	EXPECT_EQ(result.get()->message, "late");
}

TEST_F(Services, ClientDestroyedWhileItsRequestIsPending)
{
	std::atomic_int received{0};
	auto service = server_node_->create_service<Trigger>("slow",
		[&](const std::shared_ptr<Trigger::Request>, std::shared_ptr<Trigger::Response> response) {
			++received;
			std::this_thread::sleep_for(200ms);
			response->success = true;
		});
	auto client = client_node_->create_client<Trigger>("slow");
	auto other = client_node_->create_client<Trigger>("slow");
	ASSERT_TRUE(client->wait_for_service(10s));
	ASSERT_TRUE(other->wait_for_service(10s));
	start_server_thread();
	std::atomic_int callbacks{0};
	// The first request has a callback and the second does not; the handler's 200 ms sleep keeps
	// the first in progress while the client is destroyed.
	auto abandoned = client->async_send_request(std::make_shared<Trigger::Request>(),
		[&](rclcpp::Client<Trigger>::SharedFuture) { ++callbacks; });
	auto plain = client->async_send_request(std::make_shared<Trigger::Request>());
	// The server is busy with the first request when its client goes.
	ASSERT_TRUE(test_support::wait_until([&] { return received.load() >= 1; }));
	client.reset();
	// The promise went with the client: waiting ends at once with a broken promise.
	EXPECT_THROW(plain.get(), std::future_error);
	// Requests are answered in order, so the replies to the dead client come before this one.
	auto kept = other->async_send_request(std::make_shared<Trigger::Request>());
	ASSERT_EQ(client_executor_.spin_until_future_complete(kept, 10s), rclcpp::FutureReturnCode::SUCCESS);
	EXPECT_TRUE(kept.get()->success);
	// After other's reply arrives, spin_some handles anything still queued; the callback count
	// stays 0, so the destroyed client's callback never runs, yet its future already reports
	// ready.
	client_executor_.spin_some();
	EXPECT_EQ(callbacks.load(), 0);
	EXPECT_EQ(abandoned.future.wait_for(0s), std::future_status::ready);
}

TEST_F(Services, DroppedServiceLeavesTheGraph)
{
	auto service = server_node_->create_service<SetBool>("listed", invert);
	auto client = client_node_->create_client<SetBool>("listed");
	ASSERT_TRUE(client->wait_for_service(10s));
	// The graph lists the service under its full name with the ROS type name, both overall and for
	// the server node.
	auto services = client_node_->get_service_names_and_types();
	ASSERT_EQ(services.count("/svc/listed"), 1u);
	EXPECT_EQ(services["/svc/listed"], std::vector<std::string>{"std_srvs/srv/SetBool"});
	auto by_node = client_node_->get_service_names_and_types_by_node("server", "/svc");
	EXPECT_EQ(by_node.count("/svc/listed"), 1u);
	// After the service is dropped, readiness turns false once discovery catches up; a further
	// wait fails and the server node no longer lists the service.
	service.reset();
	EXPECT_TRUE(test_support::wait_until([&] { return !client->service_is_ready(); }));
	EXPECT_FALSE(client->wait_for_service(100ms));
	EXPECT_EQ(client_node_->get_service_names_and_types_by_node("server", "/svc").count("/svc/listed"), 0u);
}

TEST_F(Services, WaitForServiceRespectsItsTimeAndShutdown)
{
	auto client = client_node_->create_client<Trigger>("nobody");
	auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(client->wait_for_service(200ms));
	EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
	// A zero timeout returns false at once when no server exists.
	EXPECT_FALSE(client->wait_for_service(0s));
	std::thread stopper([] {
		std::this_thread::sleep_for(100ms);
		rclcpp::shutdown();
	});
	start = std::chrono::steady_clock::now();
	// Without a timeout the wait ends only when another thread calls shutdown, about 100 ms later;
	// the 5 s bound shows it returned because of shutdown.
	EXPECT_FALSE(client->wait_for_service());
	EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
	stopper.join();
}

TEST_F(Services, InvalidServiceNameThrows)
{
	// Both client and service names are checked when created: a name containing a space and a name
	// starting with a digit both throw.
	EXPECT_THROW(client_node_->create_client<Trigger>("bad name"), rclcpp::exceptions::InvalidServiceNameError);
	EXPECT_THROW(server_node_->create_service<SetBool>("1bad", invert), rclcpp::exceptions::InvalidServiceNameError);
}
