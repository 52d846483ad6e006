/*
 * Exercises the SimpleROSListener and SimpleROSPublisher templates against a live ROS graph.
 * Construction gives each endpoint a node of its own without advertising anything, start() checks
 * the topic name and the type the graph already announces, and messages are delivered off the test
 * thread. The later tests cover a second start, stop and restart, and destruction: while a
 * callback runs, from inside the endpoint's own callback, and through the interface pointer. Graph
 * matching is asynchronous, so deliveries and graph counts are polled with the bounded helpers
 * rather than checked once.
 */
#include "communication/ROSCommunication.h"

#include "CommunicationTestSupport.h"

#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		using test::errorTexts;
		using test::repeatUntil;
		using test::waitUntil;
		using std::chrono_literals::operator""ms;

		using StringListener = SimpleROSListener<std_msgs::msg::String>;
		using StringPublisher = SimpleROSPublisher<std_msgs::msg::String>;

		// Converts the address to intptr_t and prints it as a signed 64-bit decimal. The name
		// checks below use it to rebuild the suffix the endpoints append to their node names, and
		// Int32Topic uses it to give each instance a distinct node name.
		std::string decimalAddress(const void* p) { return std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(p))); }

		// A topic announced on the graph with std_msgs/Int32 by a node of the test's own.
		struct Int32Topic
		{
			// The topic appears on the graph with the Int32 type only while this object lives,
			// because its own node and publisher announce it, apart from any endpoint under test.
			explicit Int32Topic(const std::string& topic)
			{
				node = std::make_shared<rclcpp::Node>("comm_test_int32_" + decimalAddress(this));
				publisher = node->create_publisher<std_msgs::msg::Int32>(topic, rclcpp::QoS(10));
			}
			std::shared_ptr<rclcpp::Node> node;
			std::shared_ptr<rclcpp::Publisher<std_msgs::msg::Int32>> publisher;
		};

		// A constructed but unstarted endpoint must leave the topic empty on the graph, so both
		// graph counts are zero while the node already exists under its address-based name.
		TEST(GenericTopicEndpoints, ConstructionRegistersANamedNodeAndAdvertisesNothing)
		{
			StringListener listener("/comm/idle", "std_msgs/String", [](const std_msgs::msg::String&) {}, 10);
			StringPublisher publisher("/comm/idle", "std_msgs/String", 10);
			EXPECT_FALSE(listener.isRunning());
			EXPECT_FALSE(publisher.isRunning());
			EXPECT_EQ(publisher.m_messageCounter, 0);
			// The name joins the prefix with the object's address, so two endpoints alive at the
			// same time never share a node name; the chatter test checks this for two listeners.
			EXPECT_EQ(std::string(listener.node()->get_name()), "TessarynROSListener_" + decimalAddress(&listener));
			EXPECT_EQ(std::string(publisher.node()->get_name()), "TessarynROSPublisher_" + decimalAddress(&publisher));
			EXPECT_EQ(listener.node()->count_publishers("/comm/idle"), 0u);
			EXPECT_EQ(listener.node()->count_subscribers("/comm/idle"), 0u);

			// Publishing before start sends nothing and raises nothing.
			publisher.publish(std_msgs::msg::String());
			// stop() on an endpoint that was never started still returns true.
			EXPECT_TRUE(listener.stop());
			EXPECT_TRUE(publisher.stop());
			EXPECT_FALSE(listener.isRunning());
		}

		// Each endpoint refuses an empty topic with exactly one error line. Both expected texts
		// end in a space after "name", and the comparison is exact, so that space must stay in the
		// logged text.
		TEST(GenericTopicEndpoints, RefuseAnEmptyTopicWithOneLine)
		{
			Log::CapturingSink log;
			StringListener listener("", "std_msgs/String", [](const std_msgs::msg::String&) {}, 10);
			StringPublisher publisher("", "std_msgs/String", 10);
			EXPECT_FALSE(listener.start());
			EXPECT_FALSE(publisher.start());
			EXPECT_EQ(errorTexts(log), (std::vector<std::string>{"cannot start ROS listener without a topic name ",
										   "cannot start ROS publisher without a topic name "}));
			EXPECT_FALSE(listener.isRunning());
			EXPECT_FALSE(publisher.isRunning());
		}

		// The expected type is compared literally with the announced one. The graph's Int32 shows
		// up in the messages as "std_msgs/Int32", so a spelling with the "msg" segment is refused,
		// and so is an empty one. A topic absent from the graph starts whatever type is given.
		TEST(GenericTopicEndpoints, CheckTheTypeTheGraphAnnounces)
		{
			Int32Topic announced("/comm/ints");
			struct Case
			{
				std::string topic;
				std::string expected;
				bool starts;
				std::string line;
			};
			for (const auto& c : std::vector<Case>{
					 {"/comm/ints", "std_msgs/Int32", true, ""},
					 {"/comm/ints", "std_msgs/String", false, "Unexpected ROS topic type std_msgs/Int32 (expected std_msgs/String)"},
					 {"/comm/ints", "std_msgs/msg/Int32", false, "Unexpected ROS topic type std_msgs/Int32 (expected std_msgs/msg/Int32)"},
					 {"/comm/ints", "", false, "Unexpected ROS topic type std_msgs/Int32 (expected )"},
					 // A relative name resolves in the endpoint node's namespace before the check.
					 {"comm/ints", "std_msgs/Int32", true, ""},
					 {"comm/ints", "std_msgs/String", false, "Unexpected ROS topic type std_msgs/Int32 (expected std_msgs/String)"},
					 {"/comm/not_on_graph", "std_msgs/msg/Int32", true, ""},
				 })
			{
				Log::CapturingSink log;
				// Off the announced topic each endpoint gets a topic of its own: the one started
				// first would otherwise put the topic on the graph for the other.
				const bool announcedTopic = c.topic == "/comm/ints" || c.topic == "comm/ints";
				// Only the announced topic is shared; every other topic gets a "_l" or "_p"
				// suffix, as the comment above requires.
				SimpleROSListener<std_msgs::msg::Int32> listener(
					announcedTopic ? c.topic : c.topic + "_l", c.expected, [](const std_msgs::msg::Int32&) {}, 10);
				SimpleROSPublisher<std_msgs::msg::Int32> publisher(announcedTopic ? c.topic : c.topic + "_p", c.expected, 10);
				EXPECT_EQ(listener.start(), c.starts) << c.topic << " " << c.expected;
				EXPECT_EQ(publisher.start(), c.starts) << c.topic << " " << c.expected;
				EXPECT_EQ(listener.isRunning(), c.starts);
				EXPECT_EQ(publisher.isRunning(), c.starts);
				// A refused case expects two identical lines, one from the listener and one from
				// the publisher; a case that starts must log no error at all.
				const auto lines = errorTexts(log);
				if (c.line.empty())
					EXPECT_TRUE(lines.empty()) << c.expected;
				else
					EXPECT_EQ(lines, (std::vector<std::string>{c.line, c.line})) << c.expected;
			}
		}

		// Two listeners on one topic must each get the message, and the first also records whether
		// its callback ran on another thread than the test's.
		TEST(GenericTopicEndpoints, MessagesReachEveryListenerOnTheSpinThread)
		{
			std::atomic<int> first{0}, second{0};
			std::atomic<bool> offThread{false};
			const auto testThread = std::this_thread::get_id();
			StringListener a("/comm/chatter", "std_msgs/String", [&](const std_msgs::msg::String& m) {
				// This is overwritten on every call, so it reports the thread of the latest
				// delivery.
				offThread = std::this_thread::get_id() != testThread;
				if (m.data == "hello")
					++first;
			}, 10);
			StringListener b("/comm/chatter", "std_msgs/String", [&](const std_msgs::msg::String& m) {
				if (m.data == "hello")
					++second;
			}, 10);
			StringPublisher publisher("/comm/chatter", "std_msgs/String", 10);
			EXPECT_NE(std::string(a.node()->get_name()), b.node()->get_name());
			ASSERT_TRUE(a.start());
			ASSERT_TRUE(b.start());
			ASSERT_TRUE(publisher.start());

			// The sink is created after the first starts, so a repeated start() must return true
			// and log nothing at any level.
			Log::CapturingSink log;
			EXPECT_TRUE(a.start()) << "a second start keeps the subscription";
			EXPECT_TRUE(publisher.start());
			EXPECT_TRUE(log.records().empty());
			// Two subscribers (a and b) and one publisher confirm that the repeated starts did not
			// add a second subscription or publisher.
			EXPECT_EQ(a.node()->count_subscribers("/comm/chatter"), 2u);
			EXPECT_EQ(a.node()->count_publishers("/comm/chatter"), 1u);

			std_msgs::msg::String message;
			message.data = "hello";
			ASSERT_TRUE(repeatUntil([&] { publisher.publish(message); }, [&] { return first > 0 && second > 0; }));
			EXPECT_TRUE(offThread);

			// Stopped endpoints withdraw from the topic and start again after a new check.
			EXPECT_TRUE(a.stop());
			EXPECT_FALSE(a.isRunning());
			// The graph reflects a's withdrawal only after a delay, so the count is polled through
			// b's node, which stays on the topic.
			EXPECT_TRUE(waitUntil([&] { return b.node()->count_subscribers("/comm/chatter") == 1u; }));
			EXPECT_TRUE(a.start());
			// The snapshot makes the later condition require a delivery that happened after the
			// restart.
			const int before = first;
			ASSERT_TRUE(repeatUntil([&] { publisher.publish(message); }, [&] { return first > before; }));
		}

		TEST(GenericTopicEndpoints, DestructionWaitsForADeliveryInProgressAndEndsDelivery)
		{
			std::atomic<bool> entered{false}, finished{false};
			std::atomic<int> afterDestruction{0};
			std::atomic<bool> destroyed{false};
			// A delivery that starts after the reset finds `destroyed` true and increments
			// afterDestruction; the test requires zero of these.
			auto listener = std::make_unique<StringListener>("/comm/slow", "std_msgs/String", [&](const std_msgs::msg::String&) {
				if (destroyed)
					++afterDestruction;
				entered = true;
				// The 300 ms sleep keeps the callback running while reset() is called, so the
				// destructor has to wait for it.
				std::this_thread::sleep_for(300ms);
				finished = true;
			}, 10);
			StringPublisher publisher("/comm/slow", "std_msgs/String", 10);
			ASSERT_TRUE(listener->start());
			ASSERT_TRUE(publisher.start());
			ASSERT_TRUE(repeatUntil([&] { publisher.publish(std_msgs::msg::String()); }, [&] { return entered.load(); }));

			// Held past the listener: a subscription it failed to end would go on delivering.
			const auto node = listener->node();
			listener.reset();
			EXPECT_TRUE(finished) << "the destructor returned while the callback still ran";
			destroyed = true;

			// Messages demonstrably flow on the topic after the destruction: a second listener
			// receives several.
			std::atomic<int> witnessed{0};
			// The witness subscribes to the same topic, so reaching five deliveries proves that
			// messages still flowed while the dead listener got none.
			StringListener witness("/comm/slow", "std_msgs/String", [&](const std_msgs::msg::String&) { ++witnessed; }, 10);
			ASSERT_TRUE(witness.start());
			ASSERT_TRUE(repeatUntil([&] { publisher.publish(std_msgs::msg::String()); }, [&] { return witnessed >= 5; }));
			EXPECT_EQ(afterDestruction, 0);
		}

		TEST(GenericTopicEndpoints, AListenerDeletedFromItsOwnCallbackIsReleasedAfterIt)
		{
			Log::CapturingSink log;
			std::unique_ptr<StringListener> listener;
			std::weak_ptr<rclcpp::Node> node;
			std::atomic<bool> deleted{false};
			std::atomic<int> others{0};
			listener = std::make_unique<StringListener>("/comm/self_delete", "std_msgs/String", [&](const std_msgs::msg::String&) {
				// exchange() returns the previous value, so only the first delivery resets the
				// owning pointer; any delivery already queued behind it returns at once.
				if (deleted.exchange(true))
					return;
				listener.reset();
			}, 10);
			node = listener->node();
			StringListener other("/comm/self_delete_other", "std_msgs/String", [&](const std_msgs::msg::String&) { ++others; }, 10);
			StringPublisher publisher("/comm/self_delete", "std_msgs/String", 10);
			StringPublisher otherPublisher("/comm/self_delete_other", "std_msgs/String", 10);
			ASSERT_TRUE(listener->start());
			ASSERT_TRUE(other.start());
			ASSERT_TRUE(publisher.start());
			ASSERT_TRUE(otherPublisher.start());
			ASSERT_TRUE(repeatUntil([&] { publisher.publish(std_msgs::msg::String()); }, [&] { return deleted.load(); }));
			// Delivery on an unrelated topic shows that the spin thread is not blocked by the
			// listener deleted from inside its own callback.
			ASSERT_TRUE(repeatUntil([&] { otherPublisher.publish(std_msgs::msg::String()); }, [&] { return others > 0; }))
				<< "the spin thread waits for itself";
			EXPECT_TRUE(waitUntil([&] { return node.expired(); })) << "the node is released after the callback";
			// Exactly one warning is expected, and the node may expire only after the callback has
			// returned.
			EXPECT_EQ(errorTexts(log, Log::Warning),
				(std::vector<std::string>{"The ROS listener of the topic /comm/self_delete was ended from inside its own callback; "
										  "it is released when that callback returns"}));
		}

		TEST(GenericTopicEndpoints, DeletingThroughTheInterfaceRunsTheEndpointsDestructor)
		{
			std::weak_ptr<rclcpp::Node> listenerNode, publisherNode;
			{
				auto* listener = new StringListener("/comm/iface", "std_msgs/String", [](const std_msgs::msg::String&) {}, 10);
				auto* publisher = new StringPublisher("/comm/iface", "std_msgs/String", 10);
				listenerNode = listener->node();
				publisherNode = publisher->node();
				// Owning the endpoints only through their interface types, the nodes expire at the
				// end of the scope only if deleting through the interface reaches the derived
				// destructor.
				std::unique_ptr<SimpleROSListenerInterface> l(listener);
				std::unique_ptr<SimpleROSPublisherInterface> p(publisher);
				EXPECT_TRUE(l->start());
				EXPECT_TRUE(p->start());
			}
			EXPECT_TRUE(listenerNode.expired());
			EXPECT_TRUE(publisherNode.expired());
		}
	}
}
