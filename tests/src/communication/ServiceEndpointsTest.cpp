/*
 * Exercises ROS 2 service endpoints: the generic SimpleROSServiceServer and
 * SimpleROSServiceCaller, templated on std_srvs SetBool, and the typed Trigger, SetBool and Empty
 * wrappers. Each test builds a server and a caller on the same service name and connects both. It
 * then calls waitForService before any call, and waits on the answer's future with a time bound.
 * Handlers run on the manager's spin thread, so the state they touch is atomic. Several tests
 * check that the thread keeps serving after a handler deletes its own server, after a handler
 * throws, and after a caller is destroyed mid-reply. Errors and warnings are read back through a
 * Log::CapturingSink and compared as exact texts.
 */
#include "communication/ROSCommunication.h"

#include "CommunicationTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		using test::errorTexts;
		using std::chrono_literals::operator""s;
		using std::chrono_literals::operator""ms;
		using SetBool = std_srvs::srv::SetBool;

		// Builds a handler that negates the request: data true gives success false and the message
		// "was true", and data false gives success true and "was false". It counts each request in
		// calls, which it holds by reference, so the counter must outlive the server that runs the
		// handler.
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
			// Waits up to 10000 ms for the server to be found, and the call below is only made
			// once it is.
			ASSERT_TRUE(caller.waitForService(10000));

			SetBool::Request request;
			request.data = true;
			auto future = caller.call(request);
			request.data = false; // the call sent a copy
			// call returns an empty value when it refuses, so the future is checked before it is
			// used.
			ASSERT_TRUE(future);
			ASSERT_EQ(future->wait_for(10s), std::future_status::ready);
			// Traced: data was true when sent, so the negating handler answers success false with
			// "was true", and it ran exactly once.
			const auto response = future->get();
			EXPECT_FALSE(response.success);
			EXPECT_EQ(response.message, "was true");
			EXPECT_EQ(calls, 1);

			// The sink is made only now, so it holds nothing from the first round, and the
			// repeated connect calls below must add no log record.
			Log::CapturingSink log;
			EXPECT_TRUE(server.connect()) << "a second connect keeps the service";
			EXPECT_TRUE(caller.connect());
			EXPECT_TRUE(log.records().empty());
		}

		TEST(ServiceEndpoints, RefusalsBeforeConnectAndWithoutAName)
		{
			Log::CapturingSink log;
			SimpleROSServiceCaller<SetBool> caller("/comm/unconnected", "std_srvs/msg/SetBool");
			// Disconnecting a caller that never connected counts as success. Waiting and calling
			// refuse instead, each with one error line naming the service.
			EXPECT_TRUE(caller.disconnect());
			EXPECT_FALSE(caller.isConnected());
			EXPECT_FALSE(caller.waitForService(5000));
			EXPECT_FALSE(caller.call(SetBool::Request()));
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>{"The service /comm/unconnected was not connected, can't wait for service",
										   "The service /comm/unconnected was not connected, can't call"}));

			log.clear();
			// An empty service name makes connect fail for both the caller and the server, and the
			// server's disconnect still returns true.
			SimpleROSServiceCaller<SetBool> unnamedCaller("", "std_srvs/SetBool");
			std::atomic<int> calls{0};
			SimpleROSServiceServer<SetBool> unnamedServer("", "std_srvs/SetBool", negating(calls));
			EXPECT_FALSE(unnamedCaller.connect());
			EXPECT_FALSE(unnamedServer.connect());
			EXPECT_FALSE(unnamedCaller.isConnected());
			EXPECT_FALSE(unnamedServer.isConnected());
			EXPECT_TRUE(unnamedServer.disconnect());
			// Both refusals log the same text, trailing space included, so the expected list is
			// two copies of it.
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>(2, "cannot start ROS service caller without a service name ")));
		}

		TEST(ServiceEndpoints, WaitingForAnAbsentServerEndsAfterTheTime)
		{
			SimpleROSServiceCaller<SetBool> caller("/comm/absent", "std_srvs/SetBool");
			ASSERT_TRUE(caller.connect());
			// No server ever offers /comm/absent, so the wait must end false once its 200 ms pass.
			EXPECT_FALSE(caller.waitForService(200));
		}

		TEST(ServiceEndpoints, ACallerThatGivesUpOnASilentServerIsNotHeld)
		{
			// The server never answers: it is never connected while the call is pending. Dropping
			// the future and the caller must return at once.
			auto caller = std::make_unique<SimpleROSServiceCaller<SetBool>>("/comm/silent", "std_srvs/SetBool");
			ASSERT_TRUE(caller->connect());
			{
				// A first call is left to time out, and its future is dropped at the end of this
				// block while the caller lives on.
				auto future = caller->call(SetBool::Request());
				ASSERT_TRUE(future);
				EXPECT_EQ(future->wait_for(100ms), std::future_status::timeout);
			}
			auto future = caller->call(SetBool::Request());
			// The caller is destroyed while a second call is still pending. The future must then
			// turn ready within 5 s, whether it holds a value or an error.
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
			// Disconnecting returns true and clears isConnected at once. The caller may still see
			// the service for a while, so the check below polls short 50 ms waits until one fails.
			EXPECT_TRUE(server.disconnect());
			EXPECT_FALSE(server.isConnected());
			EXPECT_TRUE(test::waitUntil([&] { return !caller.waitForService(50); }));
			ASSERT_TRUE(server.connect());
			ASSERT_TRUE(caller.waitForService(10000));
			// A default request has data false, so the negating handler answers success true.
			// calls is 1 because no request reached the handler before the reconnect.
			auto future = caller.call(SetBool::Request());
			ASSERT_TRUE(future);
			ASSERT_EQ(future->wait_for(10s), std::future_status::ready) << "the handler stayed closed after connecting again";
			EXPECT_TRUE(future->get().success);
			EXPECT_EQ(calls, 1);
		}

		TEST(ServiceEndpoints, AHandlerThatDeletesItsOwnServerDoesNotStopTheSpinThread)
		{
			Log::CapturingSink log;
			std::atomic<int> calls{0};
			std::atomic<bool> deleted{false};
			// The handler needs the server's own address, which exists only after construction. It
			// reads that address through this pointer, which is set once the server is built and
			// before connect lets any request in.
			SimpleROSServiceServer<SetBool>* self = nullptr;
			// A request with data true ends the server; the first, false, makes sure the reply
			// path is matched, so that the last answer is not held back for a later pass.
			auto handler = [&](const SetBool::Request& request) {
				if (request.data)
				{
					// Deleting here runs the server's destructor on the spin thread inside its own
					// callback. The expected warning below shows the release is put off until the
					// callback returns.
					delete self;
					deleted = true;
				}
				SetBool::Response response;
				response.success = request.data;
				return response;
			};
			self = new SimpleROSServiceServer<SetBool>("/comm/self_delete", "std_srvs/SetBool", handler);
			ASSERT_TRUE(self->connect());
			SimpleROSServiceCaller<SetBool> caller("/comm/self_delete", "std_srvs/SetBool");
			ASSERT_TRUE(caller.connect());
			ASSERT_TRUE(caller.waitForService(10000));
			// With data false, the handler answers success false and deletes nothing.
			auto warmUp = caller.call(SetBool::Request());
			ASSERT_TRUE(warmUp);
			ASSERT_EQ(warmUp->wait_for(10s), std::future_status::ready);
			SetBool::Request request;
			request.data = true;
			auto future = caller.call(request);
			ASSERT_TRUE(future);
			// Polls until the handler has deleted the server. The response built after the delete
			// must still reach the caller, with success true because data was true.
			ASSERT_TRUE(test::waitUntil([&] { return deleted.load(); })) << "the spin thread waits for itself";
			ASSERT_EQ(future->wait_for(10s), std::future_status::ready) << "the handler's answer goes out with the server";
			EXPECT_TRUE(future->get().success);

			// A second round trip through another server shows the spin thread goes on.
			SimpleROSServiceServer<SetBool> other("/comm/after_self_delete", "std_srvs/SetBool", negating(calls));
			SimpleROSServiceCaller<SetBool> otherCaller("/comm/after_self_delete", "std_srvs/SetBool");
			ASSERT_TRUE(other.connect());
			ASSERT_TRUE(otherCaller.connect());
			ASSERT_TRUE(otherCaller.waitForService(10000));
			auto second = otherCaller.call(SetBool::Request());
			ASSERT_TRUE(second);
			ASSERT_EQ(second->wait_for(10s), std::future_status::ready);
			// Only the other server's negating handler counts, so calls is 1; the self-deleting
			// handler never touches it.
			EXPECT_EQ(calls, 1);
			// Exactly one warning is expected, from the delete inside the callback, and nothing
			// else.
			EXPECT_EQ(errorTexts(log, Log::Warning),
				(std::vector<std::string>{"The ROS service server /comm/self_delete was ended from inside its own callback; it is "
										  "released when that callback returns"}));
		}

		TEST(TypedServices, AServerDeletedFromItsOwnCallbackAnswersAndServingGoesOn)
		{
			// The callback reads what it captured after the delete: that must still exist.
			struct Kind
			{
				std::string service;
				// Creates the server on the heap with the given callback, so the callback can
				// delete it. The SetBool kind ignores the requested value.
				std::function<SimpleROSServiceServerInterface*(std::function<bool()>)> makeServer;
				// Connects a caller and returns a call; the call yields what arrived, nothing
				// when no answer came.
				std::function<std::function<std::optional<bool>()>()> makeCaller;
			};
			// Waits up to 10 s for a reply and yields its bool, or nothing when none came.
			const auto answerOf = [](auto future) -> std::optional<bool> {
				if (future.wait_for(10s) != std::future_status::ready)
					return std::nullopt;
				return future.get();
			};
			const std::vector<Kind> kinds = {
				{"/comm/self_delete_trigger",
					[](std::function<bool()> callback) { return new SimpleROSTriggerServiceServer("/comm/self_delete_trigger", callback); },
					[&] {
						// The caller lives in a shared_ptr that is copied into the returned call,
						// so it outlives makeCaller and serves both calls of the loop.
						auto caller = std::make_shared<SimpleROSTriggerServiceCaller>("/comm/self_delete_trigger");
						EXPECT_TRUE(caller->connect() && caller->waitForService(10000));
						return [caller, answerOf] { return answerOf(caller->call()); };
					}},
				{"/comm/self_delete_set_bool",
					[](std::function<bool()> callback) {
						return new SimpleROSSetBoolServiceServer("/comm/self_delete_set_bool", [callback](bool) { return callback(); });
					},
					[&] {
						auto caller = std::make_shared<SimpleROSSetBoolServiceCaller>("/comm/self_delete_set_bool");
						EXPECT_TRUE(caller->connect() && caller->waitForService(10000));
						return [caller, answerOf] { return answerOf(caller->call(false)); };
					}},
				{"/comm/self_delete_empty",
					[](std::function<bool()> callback) { return new SimpleROSEmptyServiceServer("/comm/self_delete_empty", callback); },
					[&] {
						auto caller = std::make_shared<SimpleROSEmptyServiceCaller>("/comm/self_delete_empty");
						EXPECT_TRUE(caller->connect() && caller->waitForService(10000));
						// An Empty reply carries no value, so an arrived reply is reported as
						// true.
						return [caller](void) -> std::optional<bool> {
							auto future = caller->call();
							if (future.wait_for(10s) != std::future_status::ready)
								return std::nullopt;
							future.get();
							return true;
						};
					}},
			};
			for (const Kind& kind : kinds)
			{
				Log::CapturingSink log;
				// The callback reads the server through this atomic, which is assigned once
				// makeServer returns and before connect.
				std::atomic<SimpleROSServiceServerInterface*> server{nullptr};
				std::atomic<bool> deleteNow{false};
				std::atomic<bool> flag{true};
				std::atomic<int> calls{0};
				server = kind.makeServer([&] {
					++calls;
					// Only the second call deletes. flag, calls and deleteNow are locals of this
					// iteration that outlive the server, so reading flag after the delete still
					// finds them.
					if (deleteNow)
						delete server.load();
					return flag.load();
				});
				ASSERT_TRUE(server.load()->connect()) << kind.service;
				const auto call = kind.makeCaller();
				// The first call matches the reply path, so that the last answer is not held back.
				ASSERT_EQ(call(), std::optional<bool>(true)) << kind.service;
				// From here the next call deletes the server inside its callback. That call must
				// still answer true, leave calls at 2, keep the manager running and log one
				// warning naming the service.
				deleteNow = true;
				EXPECT_EQ(call(), std::optional<bool>(true)) << kind.service << ": the answer goes out with the server";
				EXPECT_EQ(calls, 2) << kind.service;
				EXPECT_TRUE(TessarynROSManager::isRunning()) << kind.service;
				EXPECT_EQ(errorTexts(log, Log::Warning), (std::vector<std::string>{"The ROS service server " + kind.service +
															 " was ended from inside its own callback; it is released when that callback returns"}));
			}
		}

		TEST(ServiceEndpoints, AThrowingHandlerIsAnsweredWithAFailureAndServingGoesOn)
		{
			// Handlers are a consumer's code: one that throws costs its request, never the spin
			// thread that serves every endpoint of the process.
			SimpleROSServiceServer<SetBool> faulty("/comm/faulty", "std_srvs/SetBool", [](const SetBool::Request& request) -> SetBool::Response {
				// Data true throws a std::exception with a message. Data false throws an int,
				// which has no message and is reported as unknown exception.
				if (request.data)
					throw std::runtime_error("handler failed on purpose");
				throw 42;
			});
			// The Trigger and Empty servers throw logic_error from their callbacks, so each kind
			// of endpoint goes through the failure path.
			SimpleROSTriggerServiceServer faultyTrigger("/comm/faulty_trigger", []() -> bool { throw std::logic_error("trigger failed"); });
			SimpleROSEmptyServiceServer faultyEmpty("/comm/faulty_empty", []() -> bool { throw std::logic_error("empty failed"); });
			std::atomic<int> calls{0};
			SimpleROSServiceServer<SetBool> healthy("/comm/healthy", "std_srvs/SetBool", negating(calls));
			SimpleROSServiceCaller<SetBool> faultyCaller("/comm/faulty", "std_srvs/SetBool");
			SimpleROSTriggerServiceCaller triggerCaller("/comm/faulty_trigger");
			SimpleROSEmptyServiceCaller emptyCaller("/comm/faulty_empty");
			SimpleROSServiceCaller<SetBool> healthyCaller("/comm/healthy", "std_srvs/SetBool");
			for (SimpleROSServiceServerInterface* server : std::vector<SimpleROSServiceServerInterface*>{&faulty, &faultyTrigger, &faultyEmpty, &healthy})
				ASSERT_TRUE(server->connect());
			for (SimpleROSServiceCallerInterface* caller :
				std::vector<SimpleROSServiceCallerInterface*>{&faultyCaller, &triggerCaller, &emptyCaller, &healthyCaller})
			{
				ASSERT_TRUE(caller->connect());
				ASSERT_TRUE(caller->waitForService(10000));
			}

			// The sink starts after setup, so it holds only the handler failures.
			Log::CapturingSink log;
			struct Case
			{
				bool data;
				std::string message;
			};
			// Each case sends one request, and the failure reply carries success false with the
			// exception text as its message.
			for (const Case& c : {Case{true, "handler failed on purpose"}, Case{false, "unknown exception"}})
			{
				SetBool::Request request;
				request.data = c.data;
				auto future = faultyCaller.call(request);
				ASSERT_TRUE(future);
				ASSERT_EQ(future->wait_for(10s), std::future_status::ready) << c.message;
				const auto response = future->get();
				EXPECT_FALSE(response.success);
				EXPECT_EQ(response.message, c.message);
			}
			auto trigger = triggerCaller.call();
			ASSERT_EQ(trigger.wait_for(10s), std::future_status::ready);
			// The Trigger caller gets false and keeps the exception text as its message.
			EXPECT_FALSE(trigger.get());
			EXPECT_EQ(triggerCaller.message(), "trigger failed");
			auto empty = emptyCaller.call();
			ASSERT_EQ(empty.wait_for(10s), std::future_status::ready);
			EXPECT_NO_THROW(empty.get()) << "an Empty response has no failure to carry";

			// A healthy server called last shows the spin thread still serves. Its default data
			// false gives success true.
			auto after = healthyCaller.call(SetBool::Request());
			ASSERT_TRUE(after);
			ASSERT_EQ(after->wait_for(10s), std::future_status::ready) << "the spin thread must still serve";
			EXPECT_TRUE(after->get().success);
			EXPECT_TRUE(TessarynROSManager::isRunning());
			// One error line per failed handler, in call order, each naming the service and the
			// exception text.
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>{"The handler of the service /comm/faulty failed: handler failed on purpose",
										   "The handler of the service /comm/faulty failed: unknown exception",
										   "The handler of the service /comm/faulty_trigger failed: trigger failed",
										   "The handler of the service /comm/faulty_empty failed: empty failed"}));
		}

		TEST(ServiceEndpoints, WaitTimesBeyondTheClockRangeStayFinite)
		{
			using std::chrono::nanoseconds;
			constexpr unsigned long kLongestExact = 9223372036854ul; // whole milliseconds in nanoseconds::max()
			// Traced: nanoseconds::max() is 9223372036854775807 ns, which is 9223372036854 whole
			// ms plus a remainder. Values below kLongestExact convert exactly, so 1 ms gives
			// 1000000 ns. From kLongestExact up, ~0ul included, the test expects
			// nanoseconds::max() instead of a wrapped value.
			const struct
			{
				unsigned long milliseconds;
				nanoseconds expected;
			} cases[] = {
				{0, nanoseconds(0)},
				{1, nanoseconds(1000000)},
				{kLongestExact - 1, nanoseconds((kLongestExact - 1) * 1000000)},
				{kLongestExact, nanoseconds::max()},
				{kLongestExact + 1, nanoseconds::max()},
				{~0ul, nanoseconds::max()},
			};
			for (const auto& c : cases)
				EXPECT_EQ(serviceWaitTimeout(c.milliseconds), c.expected) << c.milliseconds;
		}

		// ---- std_srvs endpoints -----------------------------------------------------------------

		TEST(TypedServices, TriggerAnswersWithTheCallbacksResult)
		{
			std::atomic<bool> answer{true};
			// The callback reads answer at each request, so flipping it between calls changes the
			// reply.
			SimpleROSTriggerServiceServer server("/comm/trigger", [&] { return answer.load(); });
			SimpleROSTriggerServiceCaller caller("/comm/trigger");
			// message() is empty before any reply. It stays empty after a reply whose server set
			// no text.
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
			// Each requested value is recorded and echoed back as success.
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
			// Both values arrived, in the order they were sent.
			EXPECT_EQ(received, (std::vector<bool>{true, false}));
			EXPECT_EQ(caller.message(), "");

			// A server answering with a text of its own: the caller keeps it.
			std::atomic<int> calls{0};
			SimpleROSServiceServer<SetBool> generic("/comm/setbool_text", "std_srvs/SetBool", negating(calls));
			ASSERT_TRUE(generic.connect());
			SimpleROSSetBoolServiceCaller textCaller("/comm/setbool_text");
			ASSERT_TRUE(textCaller.connect());
			ASSERT_TRUE(textCaller.waitForService(10000));
			// Traced through negating: true gives success false and the text "was true", which the
			// typed caller keeps as its message.
			auto future = textCaller.call(true);
			ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
			EXPECT_FALSE(future.get());
			EXPECT_EQ(textCaller.message(), "was true");
		}

		TEST(TypedServices, EmptyRunsTheCallbackOncePerRequest)
		{
			std::atomic<int> calls{0};
			// The callback returns false, yet the caller's future below does not throw, because an
			// Empty reply has no result to carry.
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
				// calls equals the loop counter, so each request ran the callback exactly once.
				EXPECT_EQ(calls, i);
			}
		}

		TEST(TypedServices, DestroyingACallerWhileItsReplyIsOnTheWayIsSafe)
		{
			// The Trigger server answers off the spin thread, on a node of its own.
			auto answeringNode = std::make_shared<rclcpp::Node>("comm_trigger_answerer");
			std::atomic<int> answered{0};
			// A service on a separate node and executor answers at once from answerThread, while
			// the manager's spin thread is held below.
			auto service = answeringNode->create_service<std_srvs::srv::Trigger>("/comm/trigger_late",
				[&](std::shared_ptr<std_srvs::srv::Trigger::Request>, std::shared_ptr<std_srvs::srv::Trigger::Response> response) {
					response->success = true;
					response->message = std::string(64, 'm'); // on the heap
					++answered;
				});
			rclcpp::executors::SingleThreadedExecutor answering;
			answering.add_node(answeringNode);
			std::atomic<bool> stopAnswering{false};
			// Spins the answering node in 10 ms slices, so the stop flag is checked often.
			std::thread answerThread([&] {
				while (!stopAnswering)
					answering.spin_once(10ms);
			});

			// A server on the main node made before the caller's client comes first in every
			// executor pass: its handler holds the spin thread inside a pass that has already
			// taken the caller's client.
			std::promise<void> held;
			std::promise<void> release;
			std::shared_future<void> released = release.get_future().share();
			// Its handler signals held, then blocks the spin thread until release is set.
			SimpleROSServiceServer<SetBool> holder("/comm/hold", "std_srvs/SetBool", [&](const SetBool::Request&) {
				held.set_value();
				released.wait();
				return SetBool::Response();
			});
			ASSERT_TRUE(holder.connect());
			SimpleROSServiceCaller<SetBool> holdCaller("/comm/hold", "std_srvs/SetBool");
			auto caller = std::make_unique<SimpleROSTriggerServiceCaller>("/comm/trigger_late");
			ASSERT_TRUE(holdCaller.connect());
			ASSERT_TRUE(caller->connect());
			ASSERT_TRUE(holdCaller.waitForService(10000));
			ASSERT_TRUE(caller->waitForService(10000));

			// This starts the blocking handler. Waiting on held makes sure the spin thread is
			// stuck before the Trigger call goes out.
			auto holding = holdCaller.call(SetBool::Request());
			ASSERT_EQ(held.get_future().wait_for(10s), std::future_status::ready);
			auto pending = caller->call();
			// Polls until the answering node has replied.
			ASSERT_TRUE(test::waitUntil([&] { return answered > 0; }));
			std::this_thread::sleep_for(50ms); // the reply crosses loopback to the caller's reader
			// The caller is destroyed while its reply waits behind the blocked spin thread. Only
			// then is the spin thread released to process the reply.
			caller.reset();
			release.set_value();

			// The reply finds its caller gone: the call ends as a broken promise, nothing is
			// written into the freed caller.
			ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
			// The expected future_error is the broken promise of a caller destroyed before its
			// reply was delivered.
			EXPECT_THROW(pending.get(), std::future_error);
			ASSERT_TRUE(holding);
			EXPECT_EQ(holding->wait_for(10s), std::future_status::ready);
			// Stops and joins the answering thread before the node, the executor and the captured
			// locals go out of scope.
			stopAnswering = true;
			answerThread.join();
		}

		TEST(TypedServices, MessageCanBeReadWhileRepliesArrive)
		{
			// Replies write the message on the spin thread while this thread reads it; each read
			// is a whole text of one of the replies.
			std::atomic<int> served{0};
			SimpleROSServiceServer<std_srvs::srv::Trigger> server("/comm/trigger_texts", "std_srvs/Trigger", [&](const auto&) {
				std_srvs::srv::Trigger::Response response;
				response.success = true;
				// Replies alternate: the first (served 0) is 80 'b', the next is 40 'a', and so
				// on.
				response.message = (served++ % 2) ? std::string(40, 'a') : std::string(80, 'b');
				return response;
			});
			ASSERT_TRUE(server.connect());
			SimpleROSTriggerServiceCaller caller("/comm/trigger_texts");
			ASSERT_TRUE(caller.connect());
			ASSERT_TRUE(caller.waitForService(10000));
			// Rounds of a few overlapping calls: a burst beyond the request queue's depth of 10
			// may lose requests, as in any ROS 2 service.
			for (int round = 0; round < 4; ++round)
			{
				std::vector<std::future<bool>> calls;
				for (int i = 0; i < 5; ++i)
					calls.push_back(caller.call());
				// Checks, without blocking, whether every call of this round has its reply.
				const auto allReady = [&] {
					return std::all_of(calls.begin(), calls.end(), [](auto& f) { return f.wait_for(0s) == std::future_status::ready; });
				};
				const auto end = std::chrono::steady_clock::now() + 10s;
				// Reads the message as fast as it can while replies land, for at most 10 s. Any
				// torn or mixed text fails the check inside.
				while (!allReady() && std::chrono::steady_clock::now() < end)
				{
					const std::string text = caller.message();
					EXPECT_TRUE(text.empty() || text == std::string(40, 'a') || text == std::string(80, 'b')) << text;
				}
				ASSERT_TRUE(allReady());
				for (auto& f : calls)
					EXPECT_TRUE(f.get());
			}
		}

		TEST(TypedServices, UnconnectedCallersReportFailure)
		{
			Log::CapturingSink log;
			SimpleROSTriggerServiceCaller trigger("/comm/t");
			SimpleROSSetBoolServiceCaller setBool("/comm/s");
			SimpleROSEmptyServiceCaller empty("/comm/e");
			// The typed callers still return a future when unconnected. Trigger and SetBool give
			// false, the Empty future throws runtime_error, and each caller logs one line.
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
				// Each server refuses an empty name and stays unconnected, yet a disconnect still
				// reports success.
				EXPECT_FALSE(server->connect());
				EXPECT_FALSE(server->isConnected());
				EXPECT_TRUE(server->disconnect());
			}
			// All three kinds of server log the same text.
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>(3, "cannot start ROS service caller without a service name ")));
		}
	}
}
