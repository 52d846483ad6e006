#include "communication/ROSCommunication.h"

#include "CommunicationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace Tessaryn::ROS
{
	namespace
	{
		using test::errorTexts;
		using std::chrono_literals::operator""s;
		using std::chrono_literals::operator""ms;
		using SetBool = std_srvs::srv::SetBool;

		SimpleROSServiceServer<SetBool>::Handler negating(std::atomic<int>& calls)
		{
			return [&calls](const SetBool::Request& request) {
				++calls;
				SetBool::Response response;
				response.success = !request.data;
				response.message = request.data ? "was true" : "was false";
				return response;
			};
		}

		TEST(ServiceEndpoints, GenericCallerGetsWhatTheHandlerAnswers)
		{
			std::atomic<int> calls{0};
			SimpleROSServiceServer<SetBool> server("/comm/negate", "std_srvs/SetBool", negating(calls));
			SimpleROSServiceCaller<SetBool> caller("/comm/negate", "std_srvs/SetBool");
			ASSERT_TRUE(server.connect());
			ASSERT_TRUE(caller.connect());
			ASSERT_TRUE(caller.waitForService(10000));

			SetBool::Request request;
			request.data = true;
			auto future = caller.call(request);
			request.data = false; // the call sent a copy
			ASSERT_TRUE(future);
			ASSERT_EQ(future->wait_for(10s), std::future_status::ready);
			const auto response = future->get();
			EXPECT_FALSE(response.success);
			EXPECT_EQ(response.message, "was true");
			EXPECT_EQ(calls, 1);

			Log::CapturingSink log;
			EXPECT_TRUE(server.connect()) << "a second connect keeps the service";
			EXPECT_TRUE(caller.connect());
			EXPECT_TRUE(log.records().empty());
		}

		TEST(ServiceEndpoints, RefusalsBeforeConnectAndWithoutAName)
		{
			Log::CapturingSink log;
			SimpleROSServiceCaller<SetBool> caller("/comm/unconnected", "std_srvs/msg/SetBool");
			EXPECT_TRUE(caller.disconnect());
			EXPECT_FALSE(caller.isConnected());
			EXPECT_FALSE(caller.waitForService(5000));
			EXPECT_FALSE(caller.call(SetBool::Request()));
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>{"The service /comm/unconnected was not connected, can't wait for service",
										   "The service /comm/unconnected was not connected, can't call"}));

			log.clear();
			SimpleROSServiceCaller<SetBool> unnamedCaller("", "std_srvs/SetBool");
			std::atomic<int> calls{0};
			SimpleROSServiceServer<SetBool> unnamedServer("", "std_srvs/SetBool", negating(calls));
			EXPECT_FALSE(unnamedCaller.connect());
			EXPECT_FALSE(unnamedServer.connect());
			EXPECT_FALSE(unnamedCaller.isConnected());
			EXPECT_FALSE(unnamedServer.isConnected());
			EXPECT_TRUE(unnamedServer.disconnect());
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>(2, "cannot start ROS service caller without a service name ")));
		}

		TEST(ServiceEndpoints, WaitingForAnAbsentServerEndsAfterTheTime)
		{
			SimpleROSServiceCaller<SetBool> caller("/comm/absent", "std_srvs/SetBool");
			ASSERT_TRUE(caller.connect());
			EXPECT_FALSE(caller.waitForService(200));
		}

		TEST(ServiceEndpoints, ACallerThatGivesUpOnASilentServerIsNotHeld)
		{
			// The server never answers: it is never connected while the call is pending. Dropping
			// the future and the caller must return at once.
			auto caller = std::make_unique<SimpleROSServiceCaller<SetBool>>("/comm/silent", "std_srvs/SetBool");
			ASSERT_TRUE(caller->connect());
			{
				auto future = caller->call(SetBool::Request());
				ASSERT_TRUE(future);
				EXPECT_EQ(future->wait_for(100ms), std::future_status::timeout);
			}
			auto future = caller->call(SetBool::Request());
			caller.reset();
			ASSERT_TRUE(future);
			// Whatever the future now holds, it is no longer pending on a caller that is gone.
			EXPECT_EQ(future->wait_for(5s), std::future_status::ready);
		}

		TEST(ServiceEndpoints, ADisconnectedServerIsNoLongerFoundAndCanComeBack)
		{
			std::atomic<int> calls{0};
			SimpleROSServiceServer<SetBool> server("/comm/toggle", "std_srvs/SetBool", negating(calls));
			SimpleROSServiceCaller<SetBool> caller("/comm/toggle", "std_srvs/SetBool");
			ASSERT_TRUE(caller.connect());
			ASSERT_TRUE(server.connect());
			ASSERT_TRUE(caller.waitForService(10000));
			EXPECT_TRUE(server.disconnect());
			EXPECT_FALSE(server.isConnected());
			EXPECT_TRUE(test::waitUntil([&] { return !caller.waitForService(50); }));
			ASSERT_TRUE(server.connect());
			EXPECT_TRUE(caller.waitForService(10000));
		}

		// ---- std_srvs endpoints -----------------------------------------------------------------

		TEST(TypedServices, TriggerAnswersWithTheCallbacksResult)
		{
			std::atomic<bool> answer{true};
			SimpleROSTriggerServiceServer server("/comm/trigger", [&] { return answer.load(); });
			SimpleROSTriggerServiceCaller caller("/comm/trigger");
			EXPECT_EQ(caller.message(), "");
			ASSERT_TRUE(server.connect());
			ASSERT_TRUE(caller.connect());
			ASSERT_TRUE(caller.waitForService(10000));

			auto first = caller.call();
			ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
			EXPECT_TRUE(first.get());
			EXPECT_EQ(caller.message(), "");
			answer = false;
			auto second = caller.call();
			ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
			EXPECT_FALSE(second.get());
		}

		TEST(TypedServices, SetBoolPassesTheValueAndReturnsSuccessAndMessage)
		{
			std::vector<bool> received;
			SimpleROSSetBoolServiceServer server("/comm/setbool", [&](bool value) {
				received.push_back(value);
				return value;
			});
			ASSERT_TRUE(server.connect());
			SimpleROSSetBoolServiceCaller caller("/comm/setbool");
			ASSERT_TRUE(caller.connect());
			ASSERT_TRUE(caller.waitForService(10000));
			for (bool value : {true, false})
			{
				auto future = caller.call(value);
				ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
				EXPECT_EQ(future.get(), value);
			}
			EXPECT_EQ(received, (std::vector<bool>{true, false}));
			EXPECT_EQ(caller.message(), "");

			// A server answering with a text of its own: the caller keeps it.
			std::atomic<int> calls{0};
			SimpleROSServiceServer<SetBool> generic("/comm/setbool_text", "std_srvs/SetBool", negating(calls));
			ASSERT_TRUE(generic.connect());
			SimpleROSSetBoolServiceCaller textCaller("/comm/setbool_text");
			ASSERT_TRUE(textCaller.connect());
			ASSERT_TRUE(textCaller.waitForService(10000));
			auto future = textCaller.call(true);
			ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
			EXPECT_FALSE(future.get());
			EXPECT_EQ(textCaller.message(), "was true");
		}

		TEST(TypedServices, EmptyRunsTheCallbackOncePerRequest)
		{
			std::atomic<int> calls{0};
			SimpleROSEmptyServiceServer server("/comm/empty", [&] {
				++calls;
				return false;
			});
			ASSERT_TRUE(server.connect());
			SimpleROSEmptyServiceCaller caller("/comm/empty");
			ASSERT_TRUE(caller.connect());
			ASSERT_TRUE(caller.waitForService(10000));
			for (int i = 1; i <= 2; ++i)
			{
				auto future = caller.call();
				ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
				EXPECT_NO_THROW(future.get());
				EXPECT_EQ(calls, i);
			}
		}

		TEST(TypedServices, UnconnectedCallersReportFailure)
		{
			Log::CapturingSink log;
			SimpleROSTriggerServiceCaller trigger("/comm/t");
			SimpleROSSetBoolServiceCaller setBool("/comm/s");
			SimpleROSEmptyServiceCaller empty("/comm/e");
			EXPECT_FALSE(trigger.call().get());
			EXPECT_FALSE(setBool.call(true).get());
			EXPECT_EQ(trigger.message(), "");
			auto emptyFuture = empty.call();
			EXPECT_THROW(emptyFuture.get(), std::runtime_error) << "nothing was called, so the caller must not report success";
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>{"The service /comm/t was not connected, can't call",
										   "The service /comm/s was not connected, can't call",
										   "The service /comm/e was not connected, can't call"}));
		}

		TEST(TypedServices, ServersRefuseAnEmptyNameAndDisconnectWhenNeverConnected)
		{
			Log::CapturingSink log;
			SimpleROSTriggerServiceServer trigger("", [] { return true; });
			SimpleROSEmptyServiceServer empty("", [] { return true; });
			SimpleROSSetBoolServiceServer setBool("", [](bool) { return true; });
			for (SimpleROSServiceServerInterface* server : std::vector<SimpleROSServiceServerInterface*>{&trigger, &empty, &setBool})
			{
				EXPECT_FALSE(server->connect());
				EXPECT_FALSE(server->isConnected());
				EXPECT_TRUE(server->disconnect());
			}
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>(3, "cannot start ROS service caller without a service name ")));
		}
	}
}
