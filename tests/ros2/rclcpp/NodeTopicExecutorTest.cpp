// Nodes, names, topics, QoS, executors, timers and the graph, over real DDS on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <rmw_dds_common/msg/node_entities_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>
#include <std_srvs/srv/trigger.hpp>

#include "rclcpp/rclcpp.hpp"
#include "rcutils/logging.h"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::String;
using test_support::spin_until;
using test_support::wait_until;

namespace
{
	// A message whose type support can be replaced, as when a message library is unloaded
	// and loaded again at another address.
	struct Probe : std_msgs::msg::String
	{
	};
	// Holds the type support that Probe resolves to. It is built by load_probe_support and dropped
	// with reset, and the Probe specialisation below dereferences it, so it must be loaded before
	// any Probe endpoint is made and kept until the last one is gone.
	std::unique_ptr<rosidl_runtime_cpp::MessageTypeSupport> probe_support;

	// Each call allocates a fresh copy of String's type support and replaces the previous one,
	// which frees the old object. Probe therefore travels with String's layout but under another
	// type name, and the address the middleware sees changes from one call to the next.
	void load_probe_support()
	{
		probe_support = std::make_unique<rosidl_runtime_cpp::MessageTypeSupport>(
			rosidl_runtime_cpp::get_message_type_support<std_msgs::msg::String>());
		// Both names are changed so that the graph and DDS see a type distinct from
		// std_msgs/msg/String, even though the encoding is the same.
		probe_support->ros_name = "probe_msgs/msg/Probe";
		probe_support->dds_name = "probe_msgs::msg::dds_::Probe_";
	}
}

// Routes rclcpp's lookup for Probe to whatever probe_support holds at the time an endpoint is
// created, rather than to a generated table.
template <>
const rosidl_runtime_cpp::MessageTypeSupport& rosidl_runtime_cpp::get_message_type_support<Probe>()
{
	return *probe_support;
}

namespace
{
	// Each test runs in a fresh default context, initialised in SetUp and shut down in TearDown.
	// SignalHandlerOptions::None keeps rclcpp from installing signal handlers for the test
	// process.
	class RosTest : public testing::Test
	{
	protected:
		void SetUp() override { rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None); }
		void TearDown() override { rclcpp::shutdown(); }

		String text(const std::string& s)
		{
			String m;
			m.data = s;
			return m;
		}
	};

	// A second init on a live context throws runtime_error. Once shut down, node creation fails
	// with RCLError until init runs again. TearDown then shuts down the context re-initialised
	// here.
	TEST_F(RosTest, ContextInitShutdownRules)
	{
		EXPECT_TRUE(rclcpp::ok());
		EXPECT_THROW(rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None),
			std::runtime_error);
		rclcpp::shutdown();
		EXPECT_FALSE(rclcpp::ok());
		EXPECT_THROW(std::make_shared<rclcpp::Node>("late"), rclcpp::exceptions::RCLError);
		// Logger levels set while not initialised survive initialisation.
		ASSERT_EQ(rcutils_logging_set_logger_level("before_init", RCUTILS_LOG_SEVERITY_WARN), RCUTILS_RET_OK);
		rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
		EXPECT_EQ(rcutils_logging_get_logger_level("before_init"), RCUTILS_LOG_SEVERITY_WARN);
		EXPECT_TRUE(rclcpp::ok());
		EXPECT_NO_THROW(std::make_shared<rclcpp::Node>("again"));
	}

	TEST_F(RosTest, NodeAndNamespaceValidation)
	{
		struct Case
		{
			const char* name;
			const char* ns;
			const char* fqn;  // null: the node name is rejected; "ns": the namespace is
		};
		// Relative namespaces gain a leading slash ("relative" becomes "/relative/rel"). Node
		// names that are empty, start with a digit, or contain '-' or '/' are rejected. Namespaces
		// with an empty segment, a trailing slash, a segment starting with a digit, a dash, or "~"
		// are rejected too.
		const Case cases[] = {
			{"talker", "", "/talker"},
			{"_private1", "/a/b", "/a/b/_private1"},
			{"rel", "relative", "/relative/rel"},
			{"", "", nullptr},
			{"1abc", "", nullptr},
			{"my-node", "", nullptr},
			{"ns/name", "", nullptr},
			{"ok", "/a//b", "ns"},
			{"ok", "/a/", "ns"},
			{"ok", "/1a", "ns"},
			{"ok", "/a-b", "ns"},
			{"ok", "~", "ns"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(std::string(c.name) + " in '" + c.ns + "'");
			// The fqn field picks the outcome: null expects a node-name error, "ns" expects a
			// namespace error, and anything else is the expected fully qualified name.
			if (!c.fqn)
				EXPECT_THROW(std::make_shared<rclcpp::Node>(c.name, c.ns), rclcpp::exceptions::InvalidNodeNameError);
			else if (std::string(c.fqn) == "ns")
				EXPECT_THROW(std::make_shared<rclcpp::Node>(c.name, c.ns), rclcpp::exceptions::InvalidNamespaceError);
			else
				EXPECT_STREQ(std::make_shared<rclcpp::Node>(c.name, c.ns)->get_fully_qualified_name(), c.fqn);
		}
		auto node = std::make_shared<rclcpp::Node>("n", "/ns");
		EXPECT_STREQ(node->get_name(), "n");
		EXPECT_STREQ(node->get_namespace(), "/ns");
		// The logger name drops the namespace's leading slash and joins the parts with dots: "/ns"
		// and "n" give "ns.n".
		EXPECT_STREQ(node->get_logger().get_name(), "ns.n");
	}

	TEST_F(RosTest, TopicNamesExpandOrThrow)
	{
		auto node = std::make_shared<rclcpp::Node>("n", "/ns");
		// Relative names take the node's namespace. "~" expands to the node's fully qualified
		// name, and {node} is replaced by the node name, so "{node}/x" in "/ns" becomes "/ns/n/x".
		const std::pair<const char*, const char*> valid[] = {
			{"chatter", "/ns/chatter"},
			{"/abs/topic", "/abs/topic"},
			{"~", "/ns/n"},
			{"~/private", "/ns/n/private"},
			{"{node}/x", "/ns/n/x"},
			{"a/b_2", "/ns/a/b_2"},
		};
		for (const auto& [in, out] : valid)
		{
			SCOPED_TRACE(in);
			EXPECT_STREQ(node->create_publisher<String>(in, 10)->get_topic_name(), out);
		}
		// Every name here is rejected by both publisher and subscription creation, with the same
		// exception type.
		const char* invalid[] = {"", "1x", "a//b", "a/", "a~", "~x", "a b", "{bad", "/a/2b", "bad-dash"};
		for (const char* name : invalid)
		{
			SCOPED_TRACE(name);
			EXPECT_THROW(node->create_publisher<String>(name, 10), rclcpp::exceptions::InvalidTopicNameError);
			EXPECT_THROW(node->create_subscription<String>(name, 10, [](String::ConstSharedPtr) {}),
				rclcpp::exceptions::InvalidTopicNameError);
		}
	}

	// One publish must reach five subscriptions that take the message in five different callback
	// forms. The MessageInfo form must also carry the publisher's gid and a source timestamp near
	// the publish time.
	TEST_F(RosTest, EveryCallbackSignatureReceivesWithMessageInfo)
	{
		auto node = std::make_shared<rclcpp::Node>("sigs");
		std::vector<std::string> got;
		rclcpp::MessageInfo info_seen;
		auto s1 = node->create_subscription<String>("sig", 10, [&](std::shared_ptr<const String> m) {
			got.push_back("const:" + m->data);
		});
		auto s2 = node->create_subscription<String>("sig", 10, [&](String::SharedPtr m) {
			got.push_back("shared:" + m->data);
		});
		auto s3 = node->create_subscription<String>("sig", 10, [&](const String& m) { got.push_back("ref:" + m.data); });
		auto s4 = node->create_subscription<String>("sig", 10,
			[&](std::shared_ptr<const String> m, const rclcpp::MessageInfo& info) {
				got.push_back("info:" + m->data);
				info_seen = info;
			});
		auto s5 = node->create_subscription<String>("sig", 10, [&](std::unique_ptr<String> m) {
			got.push_back("unique:" + m->data);
		});
		auto pub = node->create_publisher<String>("sig", 10);
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		// The test waits for all five matches before publishing. The subscriptions are volatile,
		// so one matched later would never see the single message.
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 5; }));
		EXPECT_EQ(s1->get_publisher_count(), 1u);
		auto before = std::chrono::system_clock::now();
		pub->publish(std::make_unique<String>(text("x")));
		ASSERT_TRUE(spin_until(executor, [&] { return got.size() == 5; }));
		// Sorted because the order in which the executor serves the five subscriptions is not
		// fixed.
		std::sort(got.begin(), got.end());
		EXPECT_EQ(got, (std::vector<std::string>{"const:x", "info:x", "ref:x", "shared:x", "unique:x"}));
		const auto& rmw = info_seen.get_rmw_message_info();
		auto stamp = std::chrono::system_clock::time_point(std::chrono::nanoseconds(rmw.source_timestamp));
		// The timestamp is checked against the wall clock taken just before publishing, with five
		// seconds of slack either way.
		EXPECT_LE(std::chrono::abs(stamp - before), std::chrono::seconds(5));
		EXPECT_EQ(0, std::memcmp(rmw.publisher_gid.data, pub->get_gid().data, RMW_GID_STORAGE_SIZE));
	}

	// All five messages are published before the executor runs, and they wait in histories of
	// depth 10. The longer text arriving after "b" would show up if a buffer held by `kept` were
	// reused for a later message.
	TEST_F(RosTest, MessagesKeptByACallbackAreNotReused)
	{
		auto node = std::make_shared<rclcpp::Node>("keeper");
		std::vector<String::ConstSharedPtr> kept;
		std::vector<std::string> seen;
		auto keep = node->create_subscription<String>("keep", 10, [&](String::ConstSharedPtr m) {
			if (m->data != "dropped")
				kept.push_back(m);
		});
		auto look = node->create_subscription<String>("keep", 10, [&](const String& m) { seen.push_back(m.data); });
		auto pub = node->create_publisher<String>("keep", 10);
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 2; }));
		for (const char* text_value : {"a", "dropped", "b", "a much longer text than before", "c"})
			pub->publish(text(text_value));
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		ASSERT_TRUE(spin_until(executor, [&] { return kept.size() == 4 && seen.size() == 5; }));
		std::vector<std::string> kept_texts;
		for (const auto& m : kept)
			kept_texts.push_back(m->data);
		EXPECT_EQ(kept_texts, (std::vector<std::string>{"a", "b", "a much longer text than before", "c"}));
		EXPECT_EQ(seen, (std::vector<std::string>{"a", "dropped", "b", "a much longer text than before", "c"}));
	}

	// Four threads publish 25 distinct strings each. A set is used because the interleaving is
	// free, so reaching a size of 100 means each string arrived. KeepAll on both sides keeps any
	// of them from being dropped before the executor spins.
	TEST_F(RosTest, PublishFromManyThreadsDeliversEverything)
	{
		auto node = std::make_shared<rclcpp::Node>("threads");
		std::set<std::string> got;
		auto sub = node->create_subscription<String>("mt", rclcpp::QoS(rclcpp::KeepAll()),
			[&](const String& m) { got.insert(m.data); });
		auto pub = node->create_publisher<String>("mt", rclcpp::QoS(rclcpp::KeepAll()));
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 1; }));
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; ++t)
			threads.emplace_back([&, t] {
				for (int i = 0; i < 25; ++i)
					pub->publish(text(std::to_string(t) + "-" + std::to_string(i)));
			});
		for (auto& thread : threads)
			thread.join();
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		EXPECT_TRUE(spin_until(executor, [&] { return got.size() == 100; }));
	}

	// A 300-character name overflows the bounded string, so the publish throws. The next publish
	// succeeds, which shows the refusal left the publisher usable.
	TEST_F(RosTest, PublishingAMessageThatCannotBeEncodedThrows)
	{
		auto node = std::make_shared<rclcpp::Node>("bounded");
		auto pub = node->create_publisher<rmw_dds_common::msg::NodeEntitiesInfo>("bounded", 10);
		rmw_dds_common::msg::NodeEntitiesInfo info;
		info.node_name.assign(300, 'n');  // string<=256
		EXPECT_THROW(pub->publish(info), rclcpp::exceptions::RCLError);
		info.node_name = "fits";
		EXPECT_NO_THROW(pub->publish(info));
	}

	// In each round the subscription and publisher are destroyed at the end of the loop body, so
	// the topic loses its last endpoint. The next round registers Probe again with a type support
	// at a new address. probe_support is reset only after the final round's endpoints are gone.
	TEST_F(RosTest, TypeSupportMayGoAwayWithItsLastTopic)
	{
		auto node = std::make_shared<rclcpp::Node>("reload");
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		for (int round = 0; round < 2; ++round)
		{
			SCOPED_TRACE(round);
			load_probe_support();  // a new address each round; the old one is freed
			std::vector<std::string> got;
			auto sub = node->create_subscription<Probe>("probe", 10, [&](const Probe& m) { got.push_back(m.data); });
			auto pub = node->create_publisher<Probe>("probe", 10);
			ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 1; }));
			Probe m;
			m.data = "round " + std::to_string(round);
			pub->publish(m);
			ASSERT_TRUE(spin_until(executor, [&] { return got.size() == 1; }));
			EXPECT_EQ(got[0], m.data);
		}
		probe_support.reset();
	}

	// The publisher is transient local with depth 2 and publishes three messages before any
	// subscription exists. Only m1 and m2 stay in its history. The transient-local late joiner
	// gets exactly those two; the volatile one gets nothing, even after 100 ms more of spinning.
	TEST_F(RosTest, TransientLocalReachesLateJoinersVolatileDoesNot)
	{
		auto node = std::make_shared<rclcpp::Node>("latched");
		auto pub = node->create_publisher<String>("latched", rclcpp::QoS(2).transient_local());
		for (int i = 0; i < 3; ++i)
			pub->publish(text("m" + std::to_string(i)));
		std::vector<std::string> late, volatile_late;
		auto sub = node->create_subscription<String>("latched", rclcpp::QoS(10).transient_local(),
			[&](const String& m) { late.push_back(m.data); });
		auto vsub = node->create_subscription<String>("latched", rclcpp::QoS(10),
			[&](const String& m) { volatile_late.push_back(m.data); });
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		ASSERT_TRUE(spin_until(executor, [&] { return late.size() == 2; }));
		EXPECT_EQ(late, (std::vector<std::string>{"m1", "m2"}));
		executor.spin_some(100ms);
		EXPECT_TRUE(volatile_late.empty());
	}

	// Both loops share one 10-second deadline, so a stuck executor ends the test instead of
	// hanging it.
	TEST_F(RosTest, SpinSomeTakesOneMessagePerSubscriptionSpinAllDrains)
	{
		auto node = std::make_shared<rclcpp::Node>("batches");
		int count = 0;
		auto sub = node->create_subscription<String>("batch", 10, [&](const String&) { ++count; });
		auto pub = node->create_publisher<String>("batch", 10);
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 1; }));
		for (int i = 0; i < 3; ++i)
			pub->publish(text("m"));
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		auto end = std::chrono::steady_clock::now() + 10s;
		while (count < 3 && std::chrono::steady_clock::now() < end)
		{
			int before = count;
			executor.spin_some();
			// Each spin_some call may run this subscription's callback at most once, even with
			// three messages waiting.
			ASSERT_LE(count - before, 1);
		}
		EXPECT_EQ(count, 3);
		for (int i = 0; i < 3; ++i)
			pub->publish(text("m"));
		// spin_all keeps taking work until none is left or 100 ms pass.
		while (count < 6 && std::chrono::steady_clock::now() < end)
			executor.spin_all(100ms);
		EXPECT_EQ(count, 6);
	}

	// The exception thrown in the callback must come out of spin_some to the caller. The loop is
	// bounded so that, if it never does, EXPECT_THROW fails instead of the test hanging.
	TEST_F(RosTest, ExceptionInCallbackLeavesSpinSome)
	{
		auto node = std::make_shared<rclcpp::Node>("thrower");
		auto sub = node->create_subscription<String>("boom", 10, [](const String&) {
			throw std::logic_error("from callback");
		});
		auto pub = node->create_publisher<String>("boom", 10);
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 1; }));
		pub->publish(text("x"));
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		EXPECT_THROW(
			{
				auto end = std::chrono::steady_clock::now() + 10s;
				while (std::chrono::steady_clock::now() < end)
					executor.spin_some();
			},
			std::logic_error);
	}

	// Nodes are added, removed and dropped from this thread while another thread spins the
	// executor.
	TEST_F(RosTest, ExecutorHoldsNodesWeaklyAndAcceptsChangesWhileSpinning)
	{
		rclcpp::executors::SingleThreadedExecutor executor;
		std::thread spinner([&] { executor.spin(); });

		auto source = std::make_shared<rclcpp::Node>("source");
		auto pub = source->create_publisher<String>("weak", 10);
		std::atomic<int> a_count{0}, b_count{0};
		auto node_a = std::make_shared<rclcpp::Node>("a");
		auto sub_a = node_a->create_subscription<String>("weak", 10, [&](const String&) { ++a_count; });
		auto node_b = std::make_shared<rclcpp::Node>("b");
		auto sub_b = node_b->create_subscription<String>("weak", 10, [&](const String&) { ++b_count; });

		executor.add_node(node_a);
		executor.add_node(node_b);
		// Adding a node that the executor already holds throws.
		EXPECT_THROW(executor.add_node(node_a), std::runtime_error);
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 2; }));
		pub->publish(text("1"));
		EXPECT_TRUE(wait_until([&] { return a_count == 1 && b_count == 1; }));

		executor.remove_node(node_b);
		std::weak_ptr<rclcpp::Node> weak_a = node_a;
		sub_a.reset();
		node_a.reset();  // destroyed by its owner while the executor spins
		// Expiry right after the test drops its own references shows the executor kept no strong
		// reference to the node.
		EXPECT_TRUE(weak_a.expired());
		pub->publish(text("2"));
		// The 200 ms gives message "2" time to arrive anywhere it could. Neither count may move: a
		// was destroyed and b was removed.
		std::this_thread::sleep_for(200ms);
		EXPECT_EQ(a_count, 1);
		EXPECT_EQ(b_count, 1);

		executor.add_node(node_b);
		pub->publish(text("3"));
		// The check is ">= 2" rather than "== 2" so the test does not depend on how many messages
		// b has seen since it was re-added.
		EXPECT_TRUE(wait_until([&] { return b_count >= 2; }));
		// cancel ends spin on the other thread; without it, the join would block forever.
		executor.cancel();
		spinner.join();
	}

	// The first callback blocks until the test has dropped its only pointer to the subscription.
	// The executor must keep the subscription alive through that call, let it go afterwards, and
	// run no callback for it once it has expired.
	TEST_F(RosTest, NoCallbackAfterSubscriptionDestroyedAndAliveDuringCallback)
	{
		auto node = std::make_shared<rclcpp::Node>("lifetime");
		// A depth of 100 holds each batch of 20, so every message waits for the executor instead
		// of being dropped.
		auto pub = node->create_publisher<String>("life", rclcpp::QoS(100));
		std::atomic<int> calls{0};
		std::atomic<bool> destroyed{false};
		std::atomic<bool> called_after_destroy{false};
		std::promise<void> in_callback;
		std::atomic<bool> first{true};
		std::promise<void> released;
		auto released_future = released.get_future();
		rclcpp::Subscription<String>::SharedPtr sub;
		sub = node->create_subscription<String>("life", rclcpp::QoS(100), [&](const String&) {
			if (destroyed)
				called_after_destroy = true;
			++calls;
			if (first.exchange(false))
			{
				in_callback.set_value();
				// The first callback blocks here until released is set, after the test has dropped
				// its pointer to the subscription.
				released_future.wait();  // the owner drops the subscription meanwhile
			}
		});
		std::weak_ptr<rclcpp::SubscriptionBase> weak = sub;
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		std::thread spinner([&] { executor.spin(); });
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 1; }));
		for (int i = 0; i < 20; ++i)
			pub->publish(text("x"));
		in_callback.get_future().wait();
		sub.reset();
		EXPECT_FALSE(weak.expired());  // the running callback keeps it alive
		released.set_value();
		// This can only become true after the running callback returns and the executor releases
		// its own hold.
		ASSERT_TRUE(wait_until([&] { return weak.expired(); }));
		destroyed = true;
		// Any "x" messages the executor delivered between the release and expiry are counted here.
		// The final check therefore covers only calls made after destruction.
		int calls_at_destruction = calls;
		for (int i = 0; i < 20; ++i)
			pub->publish(text("y"));
		std::this_thread::sleep_for(200ms);
		executor.cancel();
		spinner.join();
		EXPECT_FALSE(called_after_destroy);
		EXPECT_EQ(calls, calls_at_destruction);
	}

	// The timer fires every 10 ms and cancels itself on the fifth tick, which completes the
	// future. Five periods are 50 ms; the check allows 45 ms to absorb timing slack.
	TEST_F(RosTest, TimersAndFutures)
	{
		auto node = std::make_shared<rclcpp::Node>("timers");
		int ticks = 0;
		std::promise<int> done;
		auto future = done.get_future();
		rclcpp::TimerBase::SharedPtr timer;
		timer = node->create_wall_timer(10ms, [&]() {
			if (++ticks == 5)
			{
				done.set_value(ticks);
				timer->cancel();
			}
		});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		auto start = std::chrono::steady_clock::now();
		EXPECT_EQ(executor.spin_until_future_complete(future, 5s), rclcpp::FutureReturnCode::SUCCESS);
		EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
		EXPECT_EQ(future.get(), 5);
		EXPECT_TRUE(timer->is_canceled());
		// A later spin of 50 ms, long enough for several periods, must add no ticks, which shows
		// the cancel took effect.
		executor.spin_some(50ms);
		EXPECT_EQ(ticks, 5);

		std::promise<void> never;
		auto never_future = never.get_future();
		// A future that never completes returns TIMEOUT once the 50 ms run out.
		EXPECT_EQ(executor.spin_until_future_complete(never_future, 50ms), rclcpp::FutureReturnCode::TIMEOUT);
	}

	// Bytes serialised by hand and published raw must reach both a typed subscription and one that
	// takes SerializedMessage. The raw copy keeps the published length. Publishing an empty
	// SerializedMessage is rejected with RCLInvalidArgument.
	TEST_F(RosTest, SerializedPublishAndSubscribe)
	{
		auto node = std::make_shared<rclcpp::Node>("raw");
		std::vector<std::string> typed;
		std::vector<size_t> raw_sizes;
		auto sub = node->create_subscription<String>("raw", 10, [&](const String& m) { typed.push_back(m.data); });
		auto raw_sub = node->create_subscription<String>("raw", 10,
			[&](std::shared_ptr<rclcpp::SerializedMessage> m) { raw_sizes.push_back(m->size()); });
		auto pub = node->create_publisher<String>("raw", 10);
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 2; }));
		String m = text("bytes");
		rclcpp::SerializedMessage serialized;
		rclcpp::Serialization<String>().serialize_message(&m, &serialized);
		pub->publish(serialized);
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		ASSERT_TRUE(spin_until(executor, [&] { return typed.size() == 1 && raw_sizes.size() == 1; }));
		EXPECT_EQ(typed[0], "bytes");
		EXPECT_EQ(raw_sizes[0], serialized.size());
		EXPECT_THROW(pub->publish(rclcpp::SerializedMessage()), rclcpp::exceptions::RCLInvalidArgument);
	}

	// The generic publisher accepts the short type name "std_msgs/String", while the graph reports
	// the full "std_msgs/msg/String". An unknown package throws runtime_error when the generic
	// publisher is created.
	TEST_F(RosTest, GenericEndpointsByTypeName)
	{
		auto node = std::make_shared<rclcpp::Node>("generic");
		std::vector<std::string> typed;
		std::vector<std::shared_ptr<rclcpp::SerializedMessage>> raw;
		auto sub = node->create_subscription<String>("generic", 10, [&](const String& m) { typed.push_back(m.data); });
		auto raw_sub = node->create_generic_subscription("generic", "std_msgs/msg/String", 10,
			[&](std::shared_ptr<rclcpp::SerializedMessage> m) { raw.push_back(m); });
		auto pub = node->create_generic_publisher("generic", "std_msgs/String", 10);
		EXPECT_THROW(node->create_generic_publisher("generic2", "no_such_pkg/msg/Nothing", 10), std::runtime_error);
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 2; }));
		String m = text("by name");
		rclcpp::SerializedMessage serialized;
		rclcpp::Serialization<String>().serialize_message(&m, &serialized);
		pub->publish(serialized);
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		ASSERT_TRUE(spin_until(executor, [&] { return typed.size() == 1 && raw.size() == 1; }));
		EXPECT_EQ(typed[0], "by name");
		String decoded;
		// The generic subscription delivers the raw bytes; deserialising them gives back the
		// published text.
		rclcpp::Serialization<String>().deserialize_message(raw[0].get(), &decoded);
		EXPECT_EQ(decoded.data, "by name");
		EXPECT_EQ(node->get_topic_names_and_types()["/generic"], std::vector<std::string>{"std_msgs/msg/String"});
	}

	// A serialized sample that cannot be decoded is published on the discovery topic. Both
	// participants must drop it, log it as malformed, and keep a correct view of the nodes.
	TEST_F(RosTest, MalformedDiscoveryInfoIsDropped)
	{
		auto node = std::make_shared<rclcpp::Node>("victim");
		// The no-namespace-conventions setting keeps the topic name free of the usual ROS prefix,
		// so the writer shares the discovery topic's DDS name. Depth 1 with transient local
		// matches a discovery writer's settings.
		auto liar = node->create_generic_publisher("ros_discovery_info", "rmw_dds_common/msg/ParticipantEntitiesInfo",
			rclcpp::QoS(1).transient_local().avoid_ros_namespace_conventions(true));
		// A gid, then a node count far beyond the bytes that follow.
		std::vector<uint8_t> bytes = {0, 1, 0, 0};
		bytes.resize(4 + 24, 0xab);
		for (uint8_t b : {0xff, 0xff, 0xff, 0x7f, 1, 2, 3})
			bytes.push_back(b);
		rclcpp::SerializedMessage garbage(bytes.size());
		std::memcpy(garbage.get_rcl_serialized_message().buffer, bytes.data(), bytes.size());
		garbage.get_rcl_serialized_message().buffer_length = bytes.size();

		// A second context is a second participant, so it reads the bad sample through its own
		// discovery reader.
		auto other_context = std::make_shared<rclcpp::Context>();
		other_context->init(0, nullptr);
		auto other = std::make_shared<rclcpp::Node>("witness", rclcpp::NodeOptions().context(other_context));
		// The sample is published only after two subscriptions have matched the writer, so that
		// none of them can miss it.
		ASSERT_TRUE(wait_until([&] { return liar->get_subscription_count() == 2; }));
		// Static because the log handler must be a plain function pointer, and a captureless
		// lambda can reach only a variable with static storage.
		static std::atomic_bool said_malformed;
		said_malformed = false;
		rcutils_logging_set_output_handler([](const char*, int, long long, const char* message) {
			if (std::string(message).find("malformed") != std::string::npos)
				said_malformed = true;
		});
		liar->publish(garbage);
		auto names_of = [](const rclcpp::Node::SharedPtr& n) { return n->get_node_names(); };
		// Both participants still know each other's nodes, and nothing else.
		EXPECT_TRUE(wait_until([&] {
			auto names = names_of(other);
			return std::count(names.begin(), names.end(), "/victim") == 1;
		}));
		EXPECT_TRUE(wait_until([] { return said_malformed.load(); }, 20s)) << "the sample was not called malformed";
		// The handler is restored to the default before the node lists are compared.
		rcutils_logging_set_output_handler(nullptr);
		auto names = names_of(node);
		std::sort(names.begin(), names.end());
		// Exactly the two real nodes must be known; the bad sample must not have added or removed
		// any.
		EXPECT_EQ(names, (std::vector<std::string>{"/victim", "/witness"}));
		// The witness node is destroyed before its context is shut down.
		other.reset();
		other_context->shutdown("done");
	}

	TEST_F(RosTest, GraphSeesOwnAndOtherParticipants)
	{
		// Without their parameter services, so that the service list holds only what is made here.
		auto quiet = rclcpp::NodeOptions().start_parameter_services(false);
		auto node = std::make_shared<rclcpp::Node>("observer", "/g", quiet);
		auto pub = node->create_publisher<String>("/graph/chatter", 10);

		// A second context is a second participant: it is seen only through discovery.
		auto other_context = std::make_shared<rclcpp::Context>();
		other_context->init(0, nullptr);
		auto other = std::make_shared<rclcpp::Node>("remote", "/far",
			rclcpp::NodeOptions(quiet).context(other_context));
		auto other_sub = other->create_subscription<sensor_msgs::msg::Image>("/graph/image", 10, [](const sensor_msgs::msg::Image&) {});
		auto other_sub2 = other->create_subscription<String>("/graph/chatter", 10, [](const String&) {});
		// What a service server reads its requests from.
		auto request_reader = other->create_subscription<std_srvs::srv::Trigger::Request>("rq/svc/triggerRequest",
			rclcpp::ServicesQoS().avoid_ros_namespace_conventions(true), [](const std_srvs::srv::Trigger::Request&) {});

		// The lambda queries the graph again on every call, so it can serve as a wait_until
		// condition.
		auto names_contain = [&](const std::string& name) {
			auto names = node->get_node_names();
			return std::find(names.begin(), names.end(), name) != names.end();
		};
		EXPECT_TRUE(names_contain("/g/observer"));
		ASSERT_TRUE(wait_until([&] { return names_contain("/far/remote"); }));
		ASSERT_TRUE(wait_until([&] { return node->get_topic_names_and_types().count("/graph/image") == 1; }));
		auto topics = node->get_topic_names_and_types();
		EXPECT_EQ(topics["/graph/image"], std::vector<std::string>{"sensor_msgs/msg/Image"});
		EXPECT_EQ(topics["/graph/chatter"], std::vector<std::string>{"std_msgs/msg/String"});
		// The discovery topic must not appear in the topic list.
		EXPECT_EQ(topics.count("ros_discovery_info"), 0u);
		EXPECT_TRUE(wait_until([&] { return node->count_subscribers("/graph/chatter") == 1; }));
		EXPECT_EQ(node->count_publishers("/graph/chatter"), 1u);
		EXPECT_TRUE(wait_until([&] { return other->count_publishers("/graph/chatter") == 1; }));
		using NamesAndTypes = std::map<std::string, std::vector<std::string>>;
		// The request reader alone makes "/svc/trigger" show up as a service of type Trigger. It
		// must not be listed as a topic.
		const NamesAndTypes trigger{{"/svc/trigger", {"std_srvs/srv/Trigger"}}};
		EXPECT_TRUE(wait_until([&] { return node->get_service_names_and_types() == trigger; }));
		EXPECT_EQ(topics.count("/svc/triggerRequest"), 0u);
		EXPECT_TRUE(wait_until([&] { return node->get_service_names_and_types_by_node("remote", "/far") == trigger; }));
		EXPECT_TRUE(node->get_service_names_and_types_by_node("observer", "/g").empty());

		// The endpoints are dropped before their node; the remote node and its image topic must
		// then leave the observer's graph.
		other_sub.reset();
		other_sub2.reset();
		request_reader.reset();
		other.reset();
		EXPECT_TRUE(wait_until([&] { return !names_contain("/far/remote"); }));
		EXPECT_TRUE(wait_until([&] { return node->get_topic_names_and_types().count("/graph/image") == 0; }));
		other_context->shutdown("done");
	}
}

namespace
{
	// Every release of a topic's last endpoint unregisters its type, which walks the
	// participant's readers and writers; endpoints made and dropped on other threads at the same
	// moment must not change those lists under it.
	TEST_F(RosTest, EndpointsMadeAndDroppedOnSeveralThreadsAtOnce)
	{
		// Four threads each make and drop 60 subscription and publisher pairs on one node. Each
		// thread uses three topic names of its own, so each pair is the only endpoint on its topic
		// when it goes.
		auto node = std::make_shared<rclcpp::Node>("churn");
		std::atomic<bool> failed{false};
		// Exceptions are caught inside the thread because one escaping a std::thread would
		// terminate the process. Instead they are turned into a flag the test can check.
		auto churn = [&](int thread) {
			try
			{
				for (int i = 0; i < 60; ++i)
				{
					const std::string topic = "/churn/t" + std::to_string(thread) + "_" + std::to_string(i % 3);
					auto sub = node->create_subscription<String>(topic, 1, [](const String&) {});
					auto pub = node->create_publisher<sensor_msgs::msg::Image>(topic + "/image", 1);
					pub->publish(sensor_msgs::msg::Image());
				}
			}
			catch (const std::exception&)
			{
				failed = true;
			}
		};
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; ++t)
			threads.emplace_back(churn, t);
		for (auto& thread : threads)
			thread.join();
		EXPECT_FALSE(failed);
	}
}
