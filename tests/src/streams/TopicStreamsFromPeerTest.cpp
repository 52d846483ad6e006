// Images and poses published by another process reach the topic image and tracking streams
// with the stamps, units and instrument names of the streams.

#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicTrackingStream.h"
#include "streams/TopicTypeWatch.h"

#include "runtime/ROSManager.h"

#include "StreamsTestSupport.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Data/SharedImage.h>

#include <rclcpp/rclcpp.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <set>

namespace Tessaryn::ROS
{
	namespace
	{
		using namespace test;
		using namespace std::chrono_literals;

		TEST(TopicImageStreamFromPeer, ImagesArriveWithHeaderAndArrivalStamps)
		{
			auto peer = startPeer({"images", "/peer/image", "64", "48", "rgb8", "reliable", "50", "30"});
			ROSTopicImageStream stream("ROS Topic Image Stream", "/peer/image");
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 3; }));
			// Taken after three data arrived, so every arrival stamp must be at most this value
			// and, by the next check, within the preceding 60 s.
			const auto before = nowMs();
			auto data = collector.as<ImageStreamData>();
			for (const auto& d : data)
			{
				// Header stamp (100 + i) s + 999900000 ns: whole milliseconds, truncated.
				ASSERT_EQ(d->timestampDevice() % 1000, 999u);
				// Recovers the peer's message index from the device stamp: 103999 ms gives 103 -
				// 100 = 3.
				const auto i = static_cast<int>(d->timestampDevice() / 1000) - 100;
				EXPECT_LE(d->timestampArrival(), before);
				EXPECT_GT(d->timestampArrival() + 60000, before);
				EXPECT_EQ(d->stream(), &stream);
				ASSERT_EQ(d->images().size(), 1u);
				const MemImage* image = d->images()[0]->mem();
				ASSERT_TRUE(image);
				EXPECT_EQ(image->width(), 64);
				EXPECT_EQ(image->height(), 48);
				EXPECT_EQ(image->channels(), 3);
				EXPECT_EQ(image->type(), PixelType::UByte);
				const auto* bytes = static_cast<const std::uint8_t*>(image->data());
				// Samples the first two bytes, one in the middle and the last (64 * 48 * 3 - 1 =
				// 9215); for message 3, byte 5000 must be 5003 % 251 = 234.
				for (size_t k : {size_t{0}, size_t{1}, size_t{5000}, size_t{64 * 48 * 3 - 1}})
					EXPECT_EQ(bytes[k], (k + static_cast<size_t>(i)) % 251) << "byte " << k << " of message " << i;
			}
			// The stream's last data is the same shared object the collector received last.
			EXPECT_EQ(stream.lastData(), collector.data().back());

			// Stopped, nothing more arrives; started again, images come again.
			ASSERT_TRUE(stream.stopAsync().get());
			// The 200 ms pause lets a delivery already under way land before the count is taken;
			// the following 300 ms must add nothing.
			std::this_thread::sleep_for(200ms);
			const auto stopped = collector.size();
			std::this_thread::sleep_for(300ms);
			EXPECT_EQ(collector.size(), stopped);
			ASSERT_TRUE(stream.startAsync().get());
			EXPECT_TRUE(waitUntil([&] { return collector.size() >= stopped + 2; }));
		}

		TEST(TopicImageStreamFromPeer, AnEncodingNoStreamCanShowIsReportedOncePerTopic)
		{
			Log::CapturingSink log;
			// Counts the frames of both topics on the spin thread that feeds the streams too.
			auto node = std::make_shared<rclcpp::Node>("flood_counter");
			// A separate subscription per topic counts the frames, which shows traffic reached
			// this process independently of what the streams emit.
			std::atomic_int frames[2] = {0, 0};
			std::vector<std::shared_ptr<rclcpp::Subscription<sensor_msgs::msg::Image>>> counters;
			std::vector<std::unique_ptr<ROSTopicImageStream>> streams;
			std::vector<std::unique_ptr<test_support::ChildProcess>> peers;
			for (int k = 0; k < 2; ++k)
			{
				const std::string topic = k == 0 ? "/peer/flood_a" : "/peer/flood_b";
				counters.push_back(node->create_subscription<sensor_msgs::msg::Image>(
					topic, 10, [&frames, k](const sensor_msgs::msg::Image&) { ++frames[k]; }));
				streams.push_back(std::make_unique<ROSTopicImageStream>("ROS Topic Image Stream", topic));
				ASSERT_TRUE(streams.back()->startAsync().get());
				peers.push_back(startPeer({"images", topic, "8", "4", "yuv999", "reliable", "50", "30"}));
			}
			TessarynROSManager::instance()->addNode(node);
			// Ten frames per topic mean each stream has been offered many yuv999 frames, so an
			// error per frame would show far more than two lines.
			ASSERT_TRUE(waitUntil([&] { return frames[0] >= 10 && frames[1] >= 10; }, 30s));
			EXPECT_EQ(log.count("unknown image type yuv999", Log::Error), 2u) << "one line per topic, not two per frame";
		}

		// reliability is passed to the peer and also forms the topic suffix and the test name;
		// subscription is the policy the stream's subscription must end up with.
		struct PublisherQoSCase
		{
			const char* reliability;
			rclcpp::ReliabilityPolicy subscription;
		};

		class TopicImageStreamQoS : public ::testing::TestWithParam<PublisherQoSCase>
		{
		};

		TEST_P(TopicImageStreamQoS, SubscribesAsTheCameraPublishes)
		{
			const auto& c = GetParam();
			const std::string topic = std::string("/peer/qos_") + c.reliability;
			auto peer = startPeer({"images", topic, "64", "48", "rgb8", c.reliability, "50", "30"});
			auto node = TessarynROSManager::instance()->mainNode();
			// The stream starts only once the graph shows the peer's publisher, so the reliability
			// it subscribes with can follow the publisher's.
			ASSERT_TRUE(waitUntil([&] { return node->get_publishers_info_by_topic(topic).size() == 1; }));
			ROSTopicImageStream stream("ROS Topic Image Stream", topic);
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 3; }));
			// Exactly one subscription on the topic, the stream's, whose reliability must match
			// the case: reliable or best effort.
			const auto subscriptions = node->get_subscriptions_info_by_topic(topic);
			ASSERT_EQ(subscriptions.size(), 1u);
			EXPECT_EQ(subscriptions[0].qos_profile().reliability(), c.subscription);
		}

		INSTANTIATE_TEST_SUITE_P(Publishers, TopicImageStreamQoS,
			::testing::Values(PublisherQoSCase{"reliable", rclcpp::ReliabilityPolicy::Reliable},
				PublisherQoSCase{"best_effort", rclcpp::ReliabilityPolicy::BestEffort}),
			[](const ::testing::TestParamInfo<PublisherQoSCase>& info) { return std::string(info.param.reliability); });

		TEST(TopicImageStreamFromPeer, APublisherOfAnotherTypeAppearingAfterTheStartIsReported)
		{
			ROSTopicImageStream stream("ROS Topic Image Stream", "/peer/late/pose");
			ASSERT_TRUE(stream.startAsync().get()) << "no publisher yet: subscribed all the same";
			Log::CapturingSink log;
			// The poses peer publishes under the given prefix, so /peer/late/pose carries
			// geometry_msgs/Pose while the stream reads it as images.
			auto peer = startPeer({"poses", "/peer/late", "30"});
			const std::string line = "A publisher of type geometry_msgs/Pose appeared on the topic /peer/late/pose, which is read as "
									 "sensor_msgs/Image: its messages are not received";
			ASSERT_TRUE(waitUntil([&] { return log.count(line) >= 1; }));
			// After the wait, the expected line must be the only warning captured.
			EXPECT_EQ(texts(log, Log::Warning), std::vector<std::string>{line});
		}

		TEST(TopicTypeWatch, AForeignTypeIsReportedOnceTheExpectedOneNever)
		{
			TopicTypeWatch watch("/watch/pose", "sensor_msgs/Image", std::chrono::hours(1));
			Log::CapturingSink log;
			// Two publishers share /watch/pose: the image peer of the expected type, and the poses
			// peer, whose prefix /watch gives /watch/pose.
			auto camera = startPeer({"images", "/watch/pose", "8", "4", "rgb8", "reliable", "100", "30"});
			auto tracker = startPeer({"poses", "/watch", "30"});
			auto node = TessarynROSManager::instance()->mainNode();
			ASSERT_TRUE(waitUntil([&] { return node->get_publishers_info_by_topic("/watch/pose").size() == 2; }));
			// Three checks with both publishers present give one warning: repeated checks don't
			// repeat it, and the sensor_msgs/Image publisher gives none.
			for (int i = 0; i < 3; ++i)
				watch.check();
			EXPECT_EQ(texts(log, Log::Warning), std::vector<std::string>{"A publisher of type geometry_msgs/Pose appeared on the topic "
																		 "/watch/pose, which is read as sensor_msgs/Image: its messages are not received"});
		}

		TEST(TopicImageStreamFromPeer, BestEffortFullHdFramesArrive)
		{
			// A camera's frame: 1920 x 1080 rgb8, 6 MB in 64 KB fragments, best effort, 10 Hz.
			auto peer = startPeer({"images", "/peer/hd", "1920", "1080", "rgb8", "best_effort", "100", "30"});
			ROSTopicImageStream stream("ROS Topic Image Stream", "/peer/hd");
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 1; }, 20s)) << "no full-HD frame arrived";
			// The peer stamps message i at (100 + i) s plus a fraction, so device ms / 1000 gives
			// 100 + i, and last - first + 1 counts the frames published between the two.
			const auto first = collector.as<ImageStreamData>().front()->timestampDevice() / 1000;
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 20; }, 20s));
			auto data = collector.as<ImageStreamData>();
			const auto last = data.back()->timestampDevice() / 1000;
			// Socket buffers too small for a frame let almost none through; how many of those
			// published meanwhile arrive on a loaded machine (best effort drops a frame that loses
			// a fragment) is what bench_stream_delivery measures, not a test's business.
			std::cout << data.size() << " of " << (last - first + 1) << " frames published meanwhile arrived\n";
			const MemImage* image = data.back()->images()[0]->mem();
			EXPECT_EQ(image->width(), 1920);
			EXPECT_EQ(image->height(), 1080);
			const auto* bytes = static_cast<const std::uint8_t*>(image->data());
			EXPECT_EQ(bytes[1920 * 1080 * 3 - 1], (1920 * 1080 * 3 - 1) % 251);
		}

		// type becomes the stream's topicType; topic is both the suffix under /peer/tracking and
		// the test name; stamped says whether the message carries a header stamp the stream must
		// use.
		struct TrackingCase
		{
			std::string type;
			std::string topic;
			bool stamped;
		};

		class TopicTrackingStreamFromPeer : public ::testing::TestWithParam<TrackingCase>
		{
		};

		TEST_P(TopicTrackingStreamFromPeer, PosesArriveInMillimetresWithTheInstrumentsNames)
		{
			// Static, so the first instance starts the peer and the later ones reuse it; all four
			// topics come from one process that lives until the test program exits.
			static auto peer = startPeer({"poses", "/peer/tracking", "60"});
			const auto& c = GetParam();
			ROSTopicTrackingStream stream("ROS Topic Tracking Stream", "/peer/tracking/" + c.topic, "tool");
			stream.topicType = c.type;
			EXPECT_TRUE(stream.devices().empty());
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 2; }));
			const auto now = nowMs();
			for (const auto& d : collector.as<TrackingStreamData>())
			{
				ASSERT_EQ(d->instruments().size(), 1u);
				const auto& instrument = d->instruments()[0];
				// The instrument id is the configured name with a ros- prefix, while the name
				// stays as given.
				EXPECT_EQ(instrument.tracker, TrackerID("ros-tool", "", "tool"));
				EXPECT_DOUBLE_EQ(instrument.quality, 1.0);
				EXPECT_NEAR(instrument.matrix(0, 3), 100.0, 1e-9);
				EXPECT_NEAR(instrument.matrix(1, 3), 200.0, 1e-9);
				EXPECT_NEAR(instrument.matrix(2, 3), 300.0, 1e-9);
				EXPECT_NEAR(instrument.matrix(0, 1), -1.0, 1e-9);  // 90 degrees about z
				EXPECT_NEAR(instrument.matrix(1, 0), 1.0, 1e-9);
				if (c.stamped)
					EXPECT_EQ(instrument.timestamp, 12345u);  // 12.3456 s
				else
					EXPECT_NEAR(static_cast<double>(instrument.timestamp), static_cast<double>(now), 60000.0);
				// The data's device stamp equals the instrument's, whether stamped or not.
				EXPECT_EQ(d->timestampDevice(), instrument.timestamp);
				EXPECT_LE(d->timestampArrival(), now);
			}
			const auto devices = stream.devices();
			ASSERT_EQ(devices.size(), 1u);
			EXPECT_EQ(devices[0].tracker.id, "ros-tool");
			EXPECT_NEAR(stream.matrix()(0, 3), 100.0, 1e-9);
		}

		TEST(TopicTrackingStreamSettings, AnInstrumentNameConfiguredWhileRunningTakesEffectAtTheNextStart)
		{
			auto peer = startPeer({"poses", "/peer/tracking_cfg", "60"});
			ROSTopicTrackingStream stream("ROS Topic Tracking Stream", "/peer/tracking_cfg/pose_stamped", "tool");
			stream.topicType = "geometry_msgs/PoseStamped";
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 1; }));
			Properties p;
			// A name change while running must leave the data unchanged until a stop and a start.
			p.setParam("trackingInstrumentName", std::string("probe"));
			stream.configure(&p);
			// Cleared so that the next two data all arrive after configure; they must still carry
			// ros-tool.
			collector.clear();
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 2; }));
			for (const auto& d : collector.as<TrackingStreamData>())
				EXPECT_EQ(d->instruments().at(0).tracker.id, "ros-tool");
			ASSERT_TRUE(stream.stopAsync().get());
			ASSERT_TRUE(stream.startAsync().get());
			// Cleared after the restart so the checked data comes from the new start, which uses
			// ros-probe.
			collector.clear();
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 1; }));
			EXPECT_EQ(collector.as<TrackingStreamData>().at(0)->instruments().at(0).tracker.id, "ros-probe");
		}

		// A tracker that sends poses with NaNs or a quaternion of zero length: those are dropped,
		// each reason said once for the topic, and the next good pose goes through.
		TEST(TopicTrackingStreamInput, BadPosesAreDroppedWithOneLinePerReason)
		{
			TessarynROSManager::instance();
			const std::string topic = "/peer/bad_poses";
			ROSTopicTrackingStream stream("ROS Topic Tracking Stream", topic, "tool");
			stream.topicType = "geometry_msgs/PoseStamped";
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			auto node = std::make_shared<rclcpp::Node>("bad_pose_talker");
			// A talker in this process with a reliable QoS of depth 100, enough to hold all 21
			// messages.
			auto publisher = node->create_publisher<geometry_msgs::msg::PoseStamped>(topic, rclcpp::QoS(100).reliable());
			// Publishing waits until the stream's subscription has matched, and the log capture
			// starts only after that.
			ASSERT_TRUE(waitUntil([&] { return publisher->get_subscription_count() >= 1; }));
			Log::CapturingSink log;
			geometry_msgs::msg::PoseStamped pose;
			pose.header.stamp.sec = 7;
			// Each of ten rounds sends a pose with a NaN x, then one with x = 1 and w = 0; w is
			// reset to 1 afterwards, so the pose sent after the loop is valid with x = 1 m.
			for (int i = 0; i < 10; ++i)
			{
				pose.pose.position.x = std::nan("");
				publisher->publish(pose);
				pose.pose.position.x = 1.0;
				pose.pose.orientation.w = 0.0;
				publisher->publish(pose);
				pose.pose.orientation.w = 1.0;
			}
			publisher->publish(pose);
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 1; }));
			const auto data = collector.as<TrackingStreamData>();
			// The 20 bad poses give no data; the one good pose arrives as 1000 mm.
			ASSERT_EQ(data.size(), 1u) << "only the good pose";
			EXPECT_NEAR(data[0]->instruments().at(0).matrix(0, 3), 1000.0, 1e-9);
			// The first messages may go before the subscription has matched: compare as a set.
			const auto lines = texts(log, Log::Error);
			// A multiset keeps duplicates, so each reason must appear exactly once even though ten
			// messages of each kind were sent.
			EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
				(std::multiset<std::string>{"Invalid pose in message: non-finite position or orientation",
					"Invalid pose in message: orientation quaternion of zero length"}));
		}

		// Names the four instances by their topic suffix.
		INSTANTIATE_TEST_SUITE_P(FourTrackingTypes, TopicTrackingStreamFromPeer,
			::testing::Values(TrackingCase{"geometry_msgs/Pose", "pose", false},
				TrackingCase{"geometry_msgs/PoseStamped", "pose_stamped", true},
				TrackingCase{"geometry_msgs/Transform", "transform", false},
				TrackingCase{"geometry_msgs/TransformStamped", "transform_stamped", true}),
			[](const ::testing::TestParamInfo<TrackingCase>& info) { return info.param.topic; });
	}
}
