// The TF tracking stream: its decision rule (first, later, jump back, unstamped once a second)
// with a TF buffer and a clock the test controls, transforms from another process, and
// teardown while "/tf" traffic runs through its update.

#include "streams/ROSTfTrackingStream.h"

#include "runtime/ROSManager.h"
#include "runtime/TfManager.h"

#include "StreamsTestSupport.h"

#include <Tessaryn/Config/Properties.h>

#include <geometry_msgs/msg/transform_stamped.hpp>
#include <rclcpp/rclcpp.hpp>
#include <tf2_msgs/msg/tf_message.hpp>
#include <tf2_ros/buffer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>

namespace Tessaryn::ROS
{
	namespace
	{
		using namespace test;
		using namespace std::chrono_literals;
		using TimePoint = ROSTfTrackingStream::TimePoint;

		geometry_msgs::msg::TransformStamped transform(const std::string& parent, const std::string& child, int32_t sec,
			uint32_t nanosec, double x)
		{
			geometry_msgs::msg::TransformStamped t;
			t.header.frame_id = parent;
			t.child_frame_id = child;
			t.header.stamp.sec = sec;
			t.header.stamp.nanosec = nanosec;
			t.transform.translation.x = x;
			t.transform.rotation.w = 1.0;
			return t;
		}

		tf2_ros::Buffer& buffer()
		{
			auto* tf = TessarynTfManager::instance();
			EXPECT_TRUE(tf->init());
			return *tf->tfBuffer();
		}

		/// The buffer holds exactly this transform between the rule's two frames.
		void only(const geometry_msgs::msg::TransformStamped& t, bool isStatic = false)
		{
			buffer().clear();
			ASSERT_TRUE(buffer().setTransform(t, "test", isStatic));
		}

		struct Published
		{
			std::uint64_t timestamp;
			double x;
		};

		/// Every pose update the stream announces, with the instrument's time stamp and x (mm).
		class Updates : public Tessaryn::SignalReceiver
		{
		public:
			explicit Updates(ROSTfTrackingStream& stream) : m_stream(stream)
			{
				stream.instrumentsChanged.connect(this, [this](Flags<InstrumentModification> flags) {
					if (!flags.test(InstrumentModification::PoseUpdated))
						return;
					const auto devices = m_stream.devices();
					std::lock_guard<std::mutex> lock(m_mutex);
					m_published.push_back({devices.at(0).timestamp, devices.at(0).matrix(0, 3)});
				});
			}
			~Updates() { disconnectAll(); }
			std::vector<Published> published()
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				return m_published;
			}

		private:
			ROSTfTrackingStream& m_stream;
			std::mutex m_mutex;
			std::vector<Published> m_published;
		};

		TEST(TfTrackingStreamRule, ConfigurationTakesEffectAtTheNextStart)
		{
			ROSTfTrackingStream stream("ROS tf Tracking Stream", "cfg_world", "cfg_tool", "tool");
			ASSERT_TRUE(stream.startAsync().get());
			Updates updates(stream);
			auto t = transform("cfg_world", "cfg_tool", 10, 0, 1.0);
			buffer().clear();
			ASSERT_TRUE(buffer().setTransform(t, "test", false));
			ASSERT_TRUE(buffer().setTransform(transform("cfg_world", "cfg_other", 10, 0, 2.0), "test", false));
			Properties p;
			p.setParam("tfDestinationFrame", std::string("cfg_other"));
			stream.configure(&p);
			stream.newTransformAvailable();
			ASSERT_EQ(updates.published().size(), 1u);
			EXPECT_DOUBLE_EQ(updates.published()[0].x, 1000.0) << "still the frame of the running start";
			ASSERT_TRUE(stream.stopAsync().get());
			ASSERT_TRUE(stream.startAsync().get());  // its immediate update follows the new frame
			ASSERT_EQ(updates.published().size(), 2u);
			EXPECT_DOUBLE_EQ(updates.published()[1].x, 2000.0);
		}

		TEST(TfTrackingStreamRule, LaterAndEqualStampsPublishAJumpBackIsReportedAndFollowed)
		{
			ROSTfTrackingStream stream("ROS tf Tracking Stream", "rule_world", "rule_tool", "tool");
			ASSERT_TRUE(stream.openAsync().get());
			const auto devices = stream.devices();
			ASSERT_EQ(devices.size(), 1u);
			EXPECT_EQ(devices[0].tracker, TrackerID("tool", "", "tool"));
			Updates updates(stream);

			only(transform("rule_world", "rule_tool", 10, 0, 1.0));
			stream.newTransformAvailable();
			stream.newTransformAvailable();  // the same latest stamp again: published again
			{
				Log::CapturingSink log;
				only(transform("rule_world", "rule_tool", 9, 500000000, 2.0));
				stream.newTransformAvailable();
				EXPECT_EQ(texts(log, Log::Warning), std::vector<std::string>{"detected jump back in time, clearing the buffer"});
				EXPECT_EQ(log.records().back().category, "ROSTfTrackingStream");
			}
			only(transform("rule_world", "rule_tool", 9, 800000000, 3.0));
			stream.newTransformAvailable();

			const auto published = updates.published();
			ASSERT_EQ(published.size(), 3u);
			EXPECT_EQ(published[0].timestamp, 10000u);
			EXPECT_DOUBLE_EQ(published[0].x, 1000.0);  // metres to millimetres
			EXPECT_EQ(published[1].timestamp, 10000u);
			EXPECT_EQ(published[2].timestamp, 9800u);
			EXPECT_DOUBLE_EQ(published[2].x, 3000.0);
		}

		TEST(TfTrackingStreamRule, UnstampedTransformsCarryThePublishingTimeAtMostOnceASecond)
		{
			ROSTfTrackingStream stream("ROS tf Tracking Stream", "static_world", "static_tool", "fixture");
			ASSERT_TRUE(stream.openAsync().get());
			TimePoint clock(std::chrono::seconds(5000));
			stream.setClock([&clock] { return clock; });
			Updates updates(stream);
			only(transform("static_world", "static_tool", 0, 0, 0.5), true);

			stream.newTransformAvailable();  // the first: published, stamped with the clock
			clock += 500ms;
			stream.newTransformAvailable();  // half a second later: nothing
			clock += 499ms;
			stream.newTransformAvailable();  // 0.999 s: still nothing
			clock += 1ms;
			stream.newTransformAvailable();  // a full second: published
			clock += 1s + 1ns;
			stream.newTransformAvailable();  // and again, measured from the last publication

			const auto published = updates.published();
			ASSERT_EQ(published.size(), 3u);
			EXPECT_EQ(published[0].timestamp, 5000000u) << "an unstamped transform is stamped with the clock, not 0";
			EXPECT_EQ(published[1].timestamp, 5001000u);
			EXPECT_EQ(published[2].timestamp, 5002000u);
			EXPECT_DOUBLE_EQ(published[0].x, 500.0);
		}

		// A start misses the frames for a moment, until the buffer has heard them: said only
		// when it lasts, once, and again only after the transform was found in between.
		TEST(TfTrackingStreamRule, AMissingTransformIsSaidOnceWhenItLasts)
		{
			ROSTfTrackingStream stream("ROS tf Tracking Stream", "gap_world", "gap_tool", "ghost");
			ASSERT_TRUE(stream.openAsync().get());
			TimePoint clock(std::chrono::seconds(5000));
			stream.setClock([&clock] { return clock; });
			Updates updates(stream);
			Log::CapturingSink log;
			const std::vector<std::string> saidOnce{"Could not find transform between gap_world and gap_tool"};
			buffer().clear();
			auto messages = [&](int n, std::chrono::milliseconds apart) {
				for (int i = 0; i < n; ++i, clock += apart)
					stream.newTransformAvailable();
			};

			messages(6, 500ms);  // 0 to 2.5 s after the first miss
			EXPECT_TRUE(texts(log, Log::Warning).empty()) << "a moment at the start is no warning";
			messages(5, 100ms);  // from 3 s on
			EXPECT_EQ(texts(log, Log::Warning), saidOnce) << "once, not per /tf message";

			only(transform("gap_world", "gap_tool", 7, 0, 0.5));
			messages(1, 0ms);
			ASSERT_EQ(updates.published().size(), 1u);
			buffer().clear();
			messages(10, 1s);  // lost again, for long
			EXPECT_EQ(texts(log, Log::Warning), std::vector<std::string>(2, saidOnce.front())) << "again after it was found";
			EXPECT_EQ(updates.published().size(), 1u) << "the instrument keeps its last pose";
		}

		TEST(TfTrackingStreamRule, AStopBeforeTheTransformWasEverFoundSaysSo)
		{
			buffer().clear();
			for (const bool lastsPastTheStop : {true, false})
			{
				SCOPED_TRACE(lastsPastTheStop);
				ROSTfTrackingStream stream("ROS tf Tracking Stream", "stop_world", "stop_tool", "ghost");
				TimePoint clock(std::chrono::seconds(5000));
				stream.setClock([&clock] { return clock; });
				Log::CapturingSink log;
				ASSERT_TRUE(stream.startAsync().get());  // its immediate update misses the frames
				if (!lastsPastTheStop)
				{
					only(transform("stop_world", "stop_tool", 7, 0, 0.5));
					stream.newTransformAvailable();
				}
				ASSERT_TRUE(stream.stopAsync().get());
				EXPECT_EQ(texts(log, Log::Warning).size(), lastsPastTheStop ? 1u : 0u);
				buffer().clear();
			}
		}

		/// The peer's chain moves the tool by 1 mm per update, up to `count` - 1 mm.
		bool reachedLastStep(Updates& updates, int count)
		{
			const auto p = updates.published();
			return !p.empty() && p.back().x >= count - 1 - 1e-6;
		}

		void expectEachStepOnce(Updates& updates, int count)
		{
			std::vector<int> steps;
			for (const auto& p : updates.published())
				steps.push_back(static_cast<int>(std::lround(p.x)));
			// The first messages may go before discovery is complete on both sides; from the
			// first one received, every update arrives with its own pose.
			ASSERT_LT(steps.front(), count / 2);
			std::vector<int> expected(static_cast<size_t>(count - steps.front()));
			std::iota(expected.begin(), expected.end(), steps.front());
			EXPECT_EQ(steps, expected) << "an update repeated the previous pose or went missing";
		}

		TEST(TfTrackingStreamFromPeer, EachUpdateOfAChainGivesItsOwnPoseOnce)
		{
			auto* tf = TessarynTfManager::instance();
			ASSERT_TRUE(tf->init());
			ROSTfTrackingStream stream("ROS tf Tracking Stream", "chain_world", "chain_tool", "tool");
			ASSERT_TRUE(stream.startAsync().get());
			Updates updates(stream);
			constexpr int count = 40;
			auto peer = startPeer({"tf-chain", std::to_string(count), "50"});
			ASSERT_TRUE(waitUntil([&] { return reachedLastStep(updates, count); }, 40s));
			expectEachStepOnce(updates, count);
		}

		// Every valid update is followed by one that tf2 refuses (a NaN, a zero quaternion): the
		// refused ones give nothing, not the previous pose again, and tf2 says each reason once.
		TEST(TfTrackingStreamFromPeer, UpdatesThatTf2RefusesGiveNothing)
		{
			auto* tf = TessarynTfManager::instance();
			ASSERT_TRUE(tf->init());
			ROSTfTrackingStream stream("ROS tf Tracking Stream", "chain_world", "chain_tool", "tool");
			ASSERT_TRUE(stream.startAsync().get());
			Updates updates(stream);
			constexpr int count = 20;
			::testing::internal::CaptureStderr();
			auto peer = startPeer({"tf-chain", std::to_string(count), "50", "bad"});
			const bool done = waitUntil([&] { return reachedLastStep(updates, count); }, 40s);
			ASSERT_EQ(peer->wait(std::chrono::seconds(30)), 0);
			const std::string tf2Lines = ::testing::internal::GetCapturedStderr();
			ASSERT_TRUE(done);
			expectEachStepOnce(updates, count);
			auto occurrences = [&](const std::string& part) {
				size_t n = 0;
				for (size_t at = tf2Lines.find(part); at != std::string::npos; at = tf2Lines.find(part, at + 1))
					++n;
				return n;
			};
			EXPECT_EQ(occurrences("TF_NAN_INPUT"), 1u) << tf2Lines;
			EXPECT_EQ(occurrences("TF_DENORMALIZED_QUATERNION"), 1u) << tf2Lines;
		}

		TEST(TfTrackingStreamFromPeer, FollowsTheTransformOfAnotherProcess)
		{
			auto peer = startPeer({"tf", "30"});
			ROSTfTrackingStream stream("ROS tf Tracking Stream", "world", "tool", "tool");
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 3; }));
			const auto now = nowMs();
			for (const auto& d : collector.as<TrackingStreamData>())
			{
				ASSERT_EQ(d->instruments().size(), 1u);
				const auto& instrument = d->instruments()[0];
				EXPECT_EQ(instrument.tracker.name, "tool");
				EXPECT_NEAR(instrument.matrix(0, 3), 500.0, 1e-9);
				EXPECT_NEAR(instrument.matrix(1, 3), -250.0, 1e-9);
				EXPECT_NEAR(instrument.matrix(2, 3), 1000.0, 1e-9);
				// Stamped by the peer just before sending.
				EXPECT_NEAR(static_cast<double>(instrument.timestamp), static_cast<double>(now), 30000.0);
			}
			ASSERT_TRUE(stream.stopAsync().get());
			std::this_thread::sleep_for(100ms);
			const auto stopped = collector.size();
			std::this_thread::sleep_for(300ms);
			EXPECT_EQ(collector.size(), stopped) << "no update after the stop";
		}

		TEST(TfTrackingStreamTeardown, StopAndDestructionWaitForARunningUpdate)
		{
			// "/tf" traffic every 2 ms from this process; a slow consumer keeps the spin thread
			// inside the stream's update while the host stops and destroys the stream.
			TessarynROSManager::instance();
			auto node = std::make_shared<rclcpp::Node>("tf_teardown_talker");
			auto publisher = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf", 100);
			std::atomic_bool publishing{true};
			std::thread traffic([&] {
				while (publishing)
				{
					tf2_msgs::msg::TFMessage m;
					const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
					m.transforms.push_back(transform("teardown_world", "teardown_tool", static_cast<int32_t>(ns / 1000000000),
						static_cast<uint32_t>(ns % 1000000000), 1.0));
					publisher->publish(m);
					std::this_thread::sleep_for(2ms);
				}
			});
			for (int round = 0; round < 3; ++round)
			{
				auto stream = std::make_unique<ROSTfTrackingStream>("ROS tf Tracking Stream", "teardown_world", "teardown_tool", "tool");
				std::atomic_bool inside{false};
				std::atomic_int entered{0};
				Tessaryn::SignalReceiver receiver;
				stream->instrumentsChanged.connect(&receiver, [&](Flags<InstrumentModification>) {
					inside = true;
					++entered;
					std::this_thread::sleep_for(15ms);
					inside = false;
				});
				// A failed check leaves the loop instead of returning, so the traffic thread is
				// always joined.
				if (!stream->startAsync().get() || !waitUntil([&] { return inside.load(); }))
				{
					ADD_FAILURE() << "no update reached the consumer in round " << round;
					break;
				}
				if (round == 0)
				{
					EXPECT_TRUE(stream->stopAsync().get());
					EXPECT_FALSE(inside.load()) << "stopped while an update ran";
					const int after = entered.load();
					std::this_thread::sleep_for(100ms);
					EXPECT_EQ(entered.load(), after) << "an update started after the stop";
				}
				stream.reset();
				EXPECT_FALSE(inside.load()) << "destroyed while an update ran";
				const int after = entered.load();
				std::this_thread::sleep_for(50ms);
				EXPECT_EQ(entered.load(), after);
			}
			publishing = false;
			traffic.join();
		}
	}
}
