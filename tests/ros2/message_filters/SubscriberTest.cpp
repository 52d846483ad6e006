// Subscribers feeding a synchroniser over DDS, and teardown while messages are delivered.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <message_filters/subscriber.h>
#include <message_filters/synchronizer.h>
#include <message_filters/sync_policies/approximate_time.h>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>

#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using sensor_msgs::msg::Image;
using Policy = message_filters::sync_policies::ApproximateTime<Image, Image>;

namespace
{
	// Initialises rclcpp once before the first test and shuts it down after the last, so every
	// test shares one context.
	class RosEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override { rclcpp::init(0, nullptr); }
		void TearDown() override { rclcpp::shutdown(); }
	};
	// Registering during static initialisation makes gtest run the environment; the constant
	// exists only to force that call.
	const ::testing::Environment* const rosEnvironment = ::testing::AddGlobalTestEnvironment(new RosEnvironment);

	Image image(int32_t sec, const std::string& frame)
	{
		Image message;
		message.header.stamp.sec = sec;
		message.header.frame_id = frame;
		message.width = 4;
		message.height = 2;
		message.encoding = "mono8";
		message.step = 4;
		// Width 4 by height 2 with step 4 needs 8 bytes; each byte holds the stamp's seconds, so
		// the payload identifies the message.
		message.data.assign(8, static_cast<uint8_t>(sec));
		return message;
	}

	/// An executor spinning on its own thread, as the host's ROS thread does.
	struct SpinThread
	{
		// The node is added before the thread starts; executor and stop are declared before
		// thread, so both exist before the loop first reads them.
		explicit SpinThread(std::shared_ptr<rclcpp::Node> node)
		{
			executor.add_node(node);
			thread = std::thread([this] {
				while (!stop)
					executor.spin_once(5ms);
			});
		}
		// Setting stop and joining ensures the executor no longer spins when it is destroyed.
		~SpinThread()
		{
			stop = true;
			thread.join();
		}
		rclcpp::executors::SingleThreadedExecutor executor;
		std::atomic_bool stop{false};
		std::thread thread;
	};

	TEST(MessageFiltersSubscriber, PairsImagesOfTwoTopicsByStamp)
	{
		auto node = std::make_shared<rclcpp::Node>("sync_listener");
		auto talker = std::make_shared<rclcpp::Node>("sync_talker");
		message_filters::Subscriber<Image> color(node, "/camera/color");
		// The second subscriber takes a raw node pointer, covering the other constructor form.
		message_filters::Subscriber<Image> depth(node.get(), "/camera/depth");
		EXPECT_EQ(color.getTopic(), "/camera/color");
		ASSERT_TRUE(color.getSubscriber());
		message_filters::Synchronizer<Policy> sync(Policy(10), color, depth);
		std::mutex mutex;
		std::vector<std::pair<std::string, std::string>> frames;
		std::vector<int32_t> stamps;
		// The lock guards frames and stamps, which the spin_until predicate also reads.
		sync.registerCallback([&](const Image::ConstSharedPtr& c, const Image::ConstSharedPtr& d) {
			std::lock_guard<std::mutex> lock(mutex);
			frames.emplace_back(c->header.frame_id, d->header.frame_id);
			EXPECT_EQ(c->header.stamp.sec, d->header.stamp.sec);
			stamps.push_back(c->header.stamp.sec);
		});
		auto color_pub = talker->create_publisher<Image>("/camera/color", 10);
		auto depth_pub = talker->create_publisher<Image>("/camera/depth", 10);

		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		executor.add_node(talker);
		// Publishing waits until both subscriptions match the talker, since messages sent before
		// matching can be lost.
		ASSERT_TRUE(test_support::spin_until(executor, [&] {
			return color.getSubscriber()->get_publisher_count() == 1 && depth.getSubscriber()->get_publisher_count() == 1;
		}));
		// Both topics get the same stamp each second, so every pair is exact and the policy can
		// emit it at once.
		for (int32_t sec = 1; sec <= 5; ++sec)
		{
			color_pub->publish(image(sec, "color"));
			depth_pub->publish(image(sec, "depth"));
		}
		ASSERT_TRUE(test_support::spin_until(executor, [&] {
			std::lock_guard<std::mutex> lock(mutex);
			return stamps.size() == 5;
		}));
		EXPECT_EQ(stamps, (std::vector<int32_t>{1, 2, 3, 4, 5}));
		EXPECT_EQ(frames.front(), std::make_pair(std::string("color"), std::string("depth")));

		// After unsubscribing nothing more arrives; subscribe() takes up the same topic again.
		color.unsubscribe();
		// Unsubscribing leaves no subscription behind.
		EXPECT_FALSE(color.getSubscriber());
		color.subscribe();
		// subscribe() must create a new subscription on the same topic that matches the publisher
		// again.
		ASSERT_TRUE(test_support::spin_until(executor, [&] { return color.getSubscriber()->get_publisher_count() == 1; }));
	}

	TEST(MessageFiltersSubscriber, TeardownFromAnotherThreadWaitsForTheRunningDelivery)
	{
		auto node = std::make_shared<rclcpp::Node>("teardown_listener");
		auto talker = std::make_shared<rclcpp::Node>("teardown_talker");
		auto color_pub = talker->create_publisher<Image>("/teardown/color", 10);
		auto depth_pub = talker->create_publisher<Image>("/teardown/depth", 10);

		// Three rounds repeat the teardown race so one lucky timing does not hide a failure.
		for (int round = 0; round < 3; ++round)
		{
			auto color = std::make_unique<message_filters::Subscriber<Image>>(node, "/teardown/color");
			auto depth = std::make_unique<message_filters::Subscriber<Image>>(node, "/teardown/depth");
			auto sync = std::make_unique<message_filters::Synchronizer<Policy>>(Policy(10), *color, *depth);
			// The pair handler works on state that dies with the synchroniser.
			auto pairs = std::make_unique<std::atomic_int>(0);
			std::atomic_bool inside{false};
			std::atomic_int entered{0};
			// The handler's last write goes through a raw pointer into memory released by
			// pairs.reset, so teardown must not leave a handler running past that point.
			sync->registerCallback([&, counter = pairs.get()](const Image::ConstSharedPtr&, const Image::ConstSharedPtr&) {
				inside = true;
				++entered;
				// The sleep widens the window in which sync.reset lands while a handler is inside.
				std::this_thread::sleep_for(20ms);
				++*counter;
				inside = false;
			});
			// Spinning stays on its own thread during the resets below, so deliveries keep
			// arriving while the objects are torn down.
			SpinThread spin(node);
			std::atomic_bool publishing{true};
			std::thread publisher([&] {
				for (int32_t sec = 1; publishing; ++sec)
				{
					color_pub->publish(image(sec, "c"));
					depth_pub->publish(image(sec, "d"));
					std::this_thread::sleep_for(2ms);
				}
			});
			// Teardown starts only once a handler is running, so sync.reset meets a delivery in
			// progress.
			ASSERT_TRUE(test_support::wait_until([&] { return inside.load(); }));
			// Destroying the synchroniser must wait for the running handler to return, which the
			// next check confirms.
			sync.reset();
			EXPECT_FALSE(inside.load()) << "destroyed while the handler ran";
			color.reset();
			depth.reset();
			pairs.reset();
			// Publishing continues for 100 ms after teardown; no handler may start in that time.
			int after = entered.load();
			std::this_thread::sleep_for(100ms);
			EXPECT_EQ(entered.load(), after) << "a handler started after teardown";
			// The publisher stops before the join, and the spin thread ends when the round's scope
			// closes.
			publishing = false;
			publisher.join();
		}
	}

	TEST(MessageFiltersSubscriber, UnsubscribingInsideTheCallbackDoesNotDeadlock)
	{
		auto node = std::make_shared<rclcpp::Node>("self_listener");
		auto talker = std::make_shared<rclcpp::Node>("self_talker");
		auto pub = talker->create_publisher<Image>("/self/image", 10);
		message_filters::Subscriber<Image> subscriber(node, "/self/image");
		std::atomic_int calls{0};
		subscriber.registerCallback([&](const Image::ConstSharedPtr&) {
			++calls;
			// Unsubscribing from within the subscriber's own callback must return rather than
			// block.
			subscriber.unsubscribe();
		});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		ASSERT_TRUE(test_support::spin_until(executor, [&] {
			// The subscription is taken once and checked for null before use.
			auto s = subscriber.getSubscriber();
			return s && s->get_publisher_count() == 1;
		}));
		pub->publish(image(1, "x"));
		pub->publish(image(2, "x"));
		ASSERT_TRUE(test_support::spin_until(executor, [&] { return calls.load() >= 1; }));
		// The predicate never holds, so this spins the full 200 ms, giving the second message time
		// to arrive.
		test_support::spin_until(executor, [] { return false; }, 200ms);
		// Only the first message reached the callback; the second came after the unsubscribe.
		EXPECT_EQ(calls.load(), 1);
		EXPECT_FALSE(subscriber.getSubscriber());
	}
}
