// The reliability an image stream reads its camera with follows the publishers that are there:
// chosen once discovery had its time, and chosen again when cameras come and go. Cameras run
// in other processes: the CycloneDDS peer (reliable) and our own peer program (best effort).
// The first test needs a process whose ROS participant is not up yet: keep it first.

#include "runtime/ROSManager.h"
#include "streams/ROSTopicImageStream.h"

#include "StreamsTestSupport.h"
#include "TestEnv.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/SharedImage.h>

#include "cyclone_peer/process.hpp"

#include <rclcpp/rclcpp.hpp>
#include <rcutils/logging.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Tessaryn::ROS
{
	namespace
	{
		using namespace test;
		using namespace std::chrono_literals;

		/// The reliability of this process's image subscription of `topic`, as the graph shows
		/// it to every peer; none while there is none.
		std::optional<rclcpp::ReliabilityPolicy> ourSubscription(const std::string& topic)
		{
			std::optional<rclcpp::ReliabilityPolicy> found;
			for (const auto& s : TessarynROSManager::instance()->mainNode()->get_subscriptions_info_by_topic(topic))
				if (s.topic_type() == "sensor_msgs/msg/Image")
					found = s.qos_profile().reliability();
			return found;
		}

		/// The device stamps of what a stream emits; the images themselves are not kept.
		class Stamps : public Tessaryn::SignalReceiver
		{
		public:
			explicit Stamps(Tessaryn::Stream& stream)
			{
				stream.dataSignal.connect(this, [this](std::shared_ptr<const Tessaryn::StreamData> data) {
					std::lock_guard<std::mutex> lock(m_mutex);
					m_stamps.push_back(data->timestampDevice());
				});
			}
			~Stamps() { disconnectAll(); }
			size_t size() const
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				return m_stamps.size();
			}
			bool any(const std::function<bool(std::uint64_t)>& predicate) const
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				return std::any_of(m_stamps.begin(), m_stamps.end(), predicate);
			}

		private:
			mutable std::mutex m_mutex;
			std::vector<std::uint64_t> m_stamps;
		};

		/// The lines rclcpp's own logging writes while it lives (to stderr otherwise).
		class RclcppLines
		{
		public:
			RclcppLines()
			{
				std::lock_guard<std::mutex> lock(mutex());
				lines().clear();
				rcutils_logging_set_output_handler(&capture);
			}
			~RclcppLines() { rcutils_logging_set_output_handler(nullptr); }
			size_t mentioning(const std::string& part) const
			{
				std::lock_guard<std::mutex> lock(mutex());
				return static_cast<size_t>(std::count_if(
					lines().begin(), lines().end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
			}
			std::string text() const
			{
				std::lock_guard<std::mutex> lock(mutex());
				std::string out;
				for (const auto& l : lines())
					out += l + "\n";
				return out;
			}

		private:
			static std::mutex& mutex()
			{
				static std::mutex m;
				return m;
			}
			static std::vector<std::string>& lines()
			{
				static std::vector<std::string> l;
				return l;
			}
			static void capture(const char* name, int, long long, const char* message)
			{
				std::lock_guard<std::mutex> lock(mutex());
				lines().push_back(std::string(name) + ": " + message);
			}
		};

		size_t linesWith(const Log::CapturingSink& log, const std::string& part)
		{
			size_t n = 0;
			for (const auto& r : log.records())
				n += r.text.find(part) != std::string::npos ? 1 : 0;
			return n;
		}

		TEST(StreamReliability, AReliableCameraAlreadyOnTheDomainIsReadReliablyFromTheStart)
		{
			if (TessarynROSManager::isAlreadyInitialized())
				GTEST_SKIP() << "needs a ROS participant that joins the domain with the stream's start";
			// Another participant besides the camera, as on any machine with ROS running.
			cyclonePeer::PeerProcess other({"sub", "/reliability/other", "std_msgs/msg/String", "1", "60"});
			cyclonePeer::PeerProcess camera({"pub", "/reliability/ready", "sensor_msgs/msg/Image", "5", "ready"});
			Log::CapturingSink log;
			ROSTopicImageStream stream("ROS Topic Image Stream", "/reliability/ready");
			Stamps collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			// As the start made it, before any later change of mind.
			EXPECT_EQ(ourSubscription("/reliability/ready"), rclcpp::ReliabilityPolicy::Reliable);
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 5; }, 30s));
			EXPECT_EQ(camera.wait(15s), 0);
			EXPECT_EQ(linesWith(log, "subscribed again"), 0u);
		}

		TEST(StreamReliability, ACameraAppearingAfterTheStartIsReadAsItOffers)
		{
			TessarynROSManager::instance();
			Log::CapturingSink log;
			ROSTopicImageStream stream("ROS Topic Image Stream", "/reliability/late");
			Stamps collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			EXPECT_EQ(ourSubscription("/reliability/late"), rclcpp::ReliabilityPolicy::BestEffort) << "nothing known yet";

			cyclonePeer::PeerProcess camera({"pub", "/reliability/late", "sensor_msgs/msg/Image", "5", "late"});
			ASSERT_TRUE(waitUntil([&] { return ourSubscription("/reliability/late") == rclcpp::ReliabilityPolicy::Reliable; }, 30s));
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 5; }, 30s));
			EXPECT_EQ(camera.wait(15s), 0);
			EXPECT_EQ(linesWith(log, "The publishers of the topic /reliability/late changed: subscribed again reliable"), 1u);
		}

		TEST(StreamReliability, ABestEffortCameraJoiningAReliableSubscriptionIsHeard)
		{
			TessarynROSManager::instance();
			const std::string topic = "/reliability/mixed";
			// A reliable camera that keeps publishing while the test runs.
			cyclonePeer::PeerProcess reliable({"pub", topic, "sensor_msgs/msg/Image", "1500", "reliable"});
			ASSERT_TRUE(waitUntil([&] {
				return !TessarynROSManager::instance()->mainNode()->get_publishers_info_by_topic(topic).empty();
			}, 30s));
			Log::CapturingSink log;
			ROSTopicImageStream stream("ROS Topic Image Stream", topic);
			Stamps collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			ASSERT_EQ(ourSubscription(topic), rclcpp::ReliabilityPolicy::Reliable);

			// The best-effort camera stamps its images (100 + i) s + 0.9999 s; the reliable one i s.
			auto bestEffort = startPeer({"images", topic, "64", "48", "rgb8", "best_effort", "50", "60"});
			ASSERT_TRUE(waitUntil([&] { return collector.any([](std::uint64_t stamp) { return stamp >= 100000; }); }, 30s));
			EXPECT_EQ(ourSubscription(topic), rclcpp::ReliabilityPolicy::BestEffort);
			EXPECT_EQ(linesWith(log, "The publishers of the topic " + topic + " changed: subscribed again best effort (was reliable)"), 1u);
			EXPECT_EQ(linesWith(log, "subscribed again"), 1u);
		}

		// Each start is a process of its own whose participant joins the domain with the stream,
		// as a recording does: a reliable camera already on the domain is found before the choice,
		// so no start begins best effort and loses the frames of a change of subscription.
		TEST(StreamReliability, EachFreshStartReadsACameraAlreadyPublishingReliablyFromItsFirstFrame)
		{
			// Our own camera: a Fast-DDS participant already on the domain announces itself to a
			// newcomer only with its next periodic announcement, up to 3 s later.
			auto camera = startPeer({"images", "/reliability/recorded", "64", "48", "rgb8", "reliable", "20", "240"});
			ASSERT_TRUE(waitUntil([&] {
				return !TessarynROSManager::instance()->mainNode()->get_publishers_info_by_topic("/reliability/recorded").empty();
			}, 30s));
			for (int run = 0; run < 8; ++run)
			{
				SCOPED_TRACE("run " + std::to_string(run));
				std::string out;
				// 30 frames of 50 a second outlast the follower's first checks: a start made best
				// effort says that it subscribed again.
				ASSERT_EQ(HostTest::runCommand(std::string(std::getenv("TESSARYN_HOST")) +
									" stream 'ROS Image Stream' topicName=/reliability/recorded --frames 30 --seconds 60",
							  out),
					0)
					<< out;
				EXPECT_EQ(out.find("subscribed again"), std::string::npos) << out;
			}
		}

		/// A best-effort camera that joins a topic a reliable camera keeps publishing on, and
		/// leaves: in which program each of the two runs.
		struct LeavingCamera
		{
			const char* name;
			bool cycloneLeaves;
		};

		class StreamReliabilityReturn : public ::testing::TestWithParam<LeavingCamera>
		{
		};

		// The camera that leaves deletes its writer on the way out: the subscription follows that
		// removal, not the end of the participant's lease (seconds later, or never announced).
		TEST_P(StreamReliabilityReturn, ABestEffortCameraLeavingMakesTheSubscriptionReliableAgainAtOnce)
		{
			TessarynROSManager::instance();
			const std::string topic = std::string("/reliability/return_") + GetParam().name;
			std::unique_ptr<cyclonePeer::PeerProcess> cyclone;
			std::unique_ptr<test_support::ChildProcess> ours;
			if (GetParam().cycloneLeaves)
				ours = startPeer({"images", topic, "64", "48", "rgb8", "reliable", "50", "90"});
			else
				cyclone = std::make_unique<cyclonePeer::PeerProcess>(std::vector<std::string>{"pub", topic, "sensor_msgs/msg/Image", "4000", "reliable"});
			ASSERT_TRUE(waitUntil([&] {
				return !TessarynROSManager::instance()->mainNode()->get_publishers_info_by_topic(topic).empty();
			}, 30s));
			RclcppLines rclcppLines;
			Log::CapturingSink log;
			ROSTopicImageStream stream("ROS Topic Image Stream", topic);
			Stamps collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			ASSERT_EQ(ourSubscription(topic), rclcpp::ReliabilityPolicy::Reliable);

			// The best-effort camera publishes for about a second once heard, then ends.
			std::unique_ptr<cyclonePeer::PeerProcess> cycloneBestEffort;
			std::unique_ptr<test_support::ChildProcess> ourBestEffort;
			if (GetParam().cycloneLeaves)
				cycloneBestEffort = std::make_unique<cyclonePeer::PeerProcess>(
					std::vector<std::string>{"--best-effort", "pub", topic, "sensor_msgs/msg/Image", "50", "leaving"});
			else
				ourBestEffort = startPeer({"images", topic, "64", "48", "rgb8", "best_effort", "50", "3"});
ASSERT_TRUE(waitUntil([&] { return ourSubscription(topic) == rclcpp::ReliabilityPolicy::BestEffort; }, 30s));
			ASSERT_EQ(cycloneBestEffort ? cycloneBestEffort->wait(60s) : ourBestEffort->wait(60s), 0);

			// Well under any participant lease (ten seconds and more), generous for a loaded machine.
			EXPECT_TRUE(waitUntil([&] { return ourSubscription(topic) == rclcpp::ReliabilityPolicy::Reliable; }, 4s))
				<< "still best effort 4 s after the best-effort camera ended";
			EXPECT_TRUE(waitUntil([&] { return ourSubscription(topic) == rclcpp::ReliabilityPolicy::Reliable; }, 60s));
			// The line follows the new subscription.
			const std::string line = "The publishers of the topic " + topic + " changed: subscribed again reliable (was best effort)";
			EXPECT_TRUE(waitUntil([&] { return linesWith(log, line) > 0; }, 30s));
			EXPECT_EQ(linesWith(log, line), 1u);
			// The stream heard the best-effort camera: nothing may say it would not.
			EXPECT_EQ(rclcppLines.mentioning("No messages will be received"), 0u) << rclcppLines.text();
		}

		INSTANTIATE_TEST_SUITE_P(Cameras, StreamReliabilityReturn,
			::testing::Values(LeavingCamera{"cyclone", true}, LeavingCamera{"ours", false}),
			[](const auto& info) { return std::string(info.param.name); });
	}
}
