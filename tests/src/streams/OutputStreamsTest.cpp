// The image and tracking output streams publish host stream data that a subscriber in another
// process receives; what they drop, and the start of the tracking output stream.

#include "streams/ROSTopicImageOutStream.h"
#include "streams/ROSTopicTrackingOutStream.h"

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

namespace Tessaryn::ROS
{
	namespace
	{
		using namespace test;
		using namespace std::chrono_literals;

		// Builds a 4-wide, 2-high image with three 8-bit channels (24 bytes) whose bytes count up
		// from `seed`, so seed 1 gives 01 02 03 04… and the listener's hex of the first four bytes
		// tells the images apart.
		std::shared_ptr<SharedImage> rgbImage(std::uint8_t seed)
		{
			std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelType::UByte, 4, 2, 1, 3));
			auto* p = static_cast<std::uint8_t*>(image->data());
			// Each byte is seed + i, wrapping at 256; with 24 bytes and seeds 1 to 3 no wrap
			// happens, so seed 2 starts 02030405.
			for (size_t i = 0; i < image->byteSize(); ++i)
				p[i] = static_cast<std::uint8_t>(seed + i);
			return std::make_shared<SharedImage>(image);
		}

		// One stream data holding three images, seeded 1, 2 and 3 in that order; the tests expect
		// the arrival stamp on the wire, so the device stamp of 1 ms serves to show it is ignored.
		std::shared_ptr<ImageStreamData> threeImages(std::uint64_t arrivalMs)
		{
			auto data = std::make_shared<ImageStreamData>(nullptr, rgbImage(1));
			data->addImage(rgbImage(2));
			data->addImage(rgbImage(3));
			data->setTimestampDevice(1);  // not what is sent
			data->setTimestampArrival(arrivalMs);
			return data;
		}

		/// Sends `send()` every 100 ms until the peer has printed `count` lines or exited.
		std::vector<std::string> sendUntilPeerHas(
			test_support::ChildProcess& peer, size_t count, const std::function<void(int)>& send)
		{
			// Holds the peer's latest reading rather than appending to it, since `peerLines`
			// returns up to `count` lines each time.
			std::vector<std::string> lines;
			const auto end = std::chrono::steady_clock::now() + 20s;
			// Stops at `count` lines, at the peer's exit, or after 20 s, whichever comes first;
			// each turn sends once and then listens for up to 100 ms.
			for (int i = 0; std::chrono::steady_clock::now() < end && lines.size() < count; ++i)
			{
				send(i);
				lines = peerLines(peer, count, 100ms);
				if (peer.exited())
				{
					// One more read after the exit collects lines the peer printed just before it
					// ended.
					lines = peerLines(peer, count, 100ms);
					break;
				}
			}
			return lines;
		}

		TEST(ImageOutputStream, AllImagesOfOneDataCarryItsArrivalStampAndTheParentFrame)
		{
			auto peer = startPeer({"listen-image", "/out/image", "6", "30"});
			// The third argument is the parent frame, which the listener prints as field 1 of each
			// line.
			ROSTopicImageOutStream stream("ROS Topic Image Stream", "/out/image", "camera");
			ASSERT_TRUE(stream.startAsync().get());
			// Send i carries arrival stamp 1700000000123 + i·1000 ms, so every send has its own
			// stamp, but each stamp ends in .123 s.
			const auto lines = sendUntilPeerHas(*peer, 6, [&](int i) {
				stream.sendStreamData(threeImages(1700000000123ull + static_cast<std::uint64_t>(i) * 1000));
			});
			ASSERT_EQ(lines.size(), 6u);
			// Sends go out in threes with one stamp; find a complete group.
			bool group = false;
			// The window of three stays inside the list: with six lines, k runs from 0 to 3.
			for (size_t k = 0; k + 2 < lines.size(); ++k)
			{
				const auto a = fields(lines[k]), b = fields(lines[k + 1]), c = fields(lines[k + 2]);
				ASSERT_EQ(a.size(), 8u) << lines[k];
				EXPECT_EQ(a[1], "camera");
				// Fields 2 to 6 are width, height, encoding, step and size: a row is 4 pixels × 3
				// bytes = 12, and 12 × 2 rows = 24.
				EXPECT_EQ(a[2] + " " + a[3] + " " + a[4] + " " + a[5] + " " + a[6], "4 2 rgb8 12 24");
				// A complete group shares one stamp and keeps the order of the images, told apart
				// by their first bytes.
				if (a[0] == b[0] && b[0] == c[0] && a[7] == "01020304" && b[7] == "02030405" && c[7] == "03040506")
				{
					group = true;
					// The last ten characters of the stamp are the nanoseconds, so 123 ms shows as
					// .123000000.
					EXPECT_EQ(a[0].substr(a[0].size() - 10), ".123000000") << "the arrival stamp, in whole milliseconds";
				}
			}
			EXPECT_TRUE(group) << "no three images with one stamp in order";
		}

		// `step` is the byte length of a 4-pixel row: 4 × 2 for 16-bit depth, 4 × 4 for float
		// depth.
		struct DepthCase
		{
			const char* name;
			PixelType type;
			std::string encoding;
			size_t step;
		};

		class DepthOutput : public ::testing::TestWithParam<DepthCase>
		{
		};

		TEST_P(DepthOutput, OneChannelDepthImagesGoOutInRosDepthEncodings)
		{
			const auto& c = GetParam();
			const std::string topic = std::string("/out/depth_") + c.name;
			auto peer = startPeer({"listen-image", topic, "1", "30"});
			ROSTopicImageOutStream stream("ROS Topic Image Stream", topic, "depth_link");
			ASSERT_TRUE(stream.startAsync().get());
			// One channel, so the output stream has to pick a depth encoding from the pixel type
			// alone.
			std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(c.type, 4, 2, 1, 1));
			auto* p = static_cast<std::uint8_t*>(image->data());
			for (size_t i = 0; i < image->byteSize(); ++i)
				p[i] = static_cast<std::uint8_t>(i + 1);
			auto data = std::make_shared<ImageStreamData>(nullptr, std::make_shared<SharedImage>(image));
			// Captures the log for as long as it lives, so the check below sees only what the
			// sends logged.
			Log::CapturingSink log;
			const auto lines = sendUntilPeerHas(*peer, 1, [&](int) { stream.sendStreamData(data); });
			ASSERT_EQ(lines.size(), 1u);
			const auto f = fields(lines[0]);
			ASSERT_EQ(f.size(), 8u) << lines[0];
			// The size is step × 2 rows, and the bytes were filled with i + 1, so the first four
			// are 01020304 whatever the pixel type.
			EXPECT_EQ(f[4] + " " + f[5] + " " + f[6] + " " + f[7], c.encoding + " " + std::to_string(c.step) + " " +
					std::to_string(c.step * 2) + " 01020304");
			EXPECT_TRUE(texts(log, Log::Error).empty());
		}

		INSTANTIATE_TEST_SUITE_P(Encodings, DepthOutput,
			::testing::Values(DepthCase{"millimetres", PixelType::UShort, "16UC1", 8}, DepthCase{"metres", PixelType::Float, "32FC1", 16}),
			[](const ::testing::TestParamInfo<DepthCase>& info) { return info.param.name; });

		TEST(ImageOutputStream, DropsDataUnlessRunningAndRefusesOtherKinds)
		{
			ROSTopicImageOutStream stream("ROS Topic Image Stream", "/out/gated", "camera");
			auto node = std::make_shared<rclcpp::Node>("out_gated_listener");
			std::atomic_int received{0};
			auto subscription = node->create_subscription<sensor_msgs::msg::Image>(
				"/out/gated", 10, [&](const sensor_msgs::msg::Image&) { ++received; });
			TessarynROSManager::instance()->addNode(node);
			{
				Log::CapturingSink log;
				ASSERT_TRUE(stream.openAsync().get());
				// Opened but not started: the data is dropped without a log record.
				stream.sendStreamData(threeImages(1));  // open, not running: nothing, silently
				EXPECT_TRUE(log.records().empty());
			}
			ASSERT_TRUE(stream.startAsync().get());
			// Each successful send delivers three images, so three receptions show that at least
			// one send got through.
			ASSERT_TRUE(waitUntil([&] {
				stream.sendStreamData(threeImages(2));
				std::this_thread::sleep_for(50ms);
				return received.load() >= 3;
			}));
			{
				Log::CapturingSink log;
				// Tracking data given to an image stream yields exactly this one error and nothing
				// else.
				stream.sendStreamData(std::make_shared<TrackingStreamData>(nullptr, std::vector<TrackingInstrument>{}));
				EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{"Incompatible Stream data type given to the ROS output Image stream"});
			}
			ASSERT_TRUE(stream.stopAsync().get());
			// Lets deliveries still in flight land before the count is sampled, so the comparison
			// below only sees sends made after the stop.
			std::this_thread::sleep_for(100ms);
			const int stopped = received.load();
			stream.sendStreamData(threeImages(3));
			std::this_thread::sleep_for(200ms);
			EXPECT_EQ(received.load(), stopped);
		}

		// A host image the topic cannot carry (two 8-bit channels have no ROS encoding), frame
		// after frame: each reason is said once, not once per frame, and nothing is sent.
		TEST(ImageOutputStream, AnImageWithoutEncodingIsReportedOnceAndNotSent)
		{
			ROSTopicImageOutStream stream("ROS Topic Image Stream", "/out/two_channels", "camera");
			ASSERT_TRUE(stream.startAsync().get());
			Log::CapturingSink log;
			for (int i = 0; i < 10; ++i)
			{
				// Two 8-bit channels; a fresh image each turn, so the once-only reporting cannot
				// rest on the data being the same object.
				std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelType::UByte, 4, 2, 1, 2));
				auto data = std::make_shared<ImageStreamData>(nullptr, std::make_shared<SharedImage>(image));
				stream.sendStreamData(data);
			}
			// Ten sends produce exactly these two lines, one for each reason.
			EXPECT_EQ(texts(log, Log::Error), (std::vector<std::string>{"Unsupported format! type: 5121, channels: 2",
												  "Not publishing an image that has no ROS encoding on /out/two_channels"}));
		}

		// The topic was unknown when the stream started, so it was taken as an image topic; once
		// another type shows up on it, the stream stops sending, with one line.
		TEST(ImageOutputStream, ATopicOfUnknownTypeIsCheckedAgainOnceTheGraphShowsIt)
		{
			// The "poses" peer started below with prefix /out/recheck publishes on this topic, as
			// in the host tests where /hostcli gives /hostcli/pose_stamped.
			const std::string topic = "/out/recheck/pose_stamped";
			ROSTopicImageOutStream stream("ROS Topic Image Stream", topic, "camera");
			ASSERT_TRUE(stream.startAsync().get());
			auto node = std::make_shared<rclcpp::Node>("out_recheck_listener");
			std::atomic_int received{0};
			auto subscription = node->create_subscription<sensor_msgs::msg::Image>(
				topic, 10, [&](const sensor_msgs::msg::Image&) { ++received; });
			TessarynROSManager::instance()->addNode(node);
			ASSERT_TRUE(waitUntil([&] {
				stream.sendStreamData(threeImages(2));
				std::this_thread::sleep_for(50ms);
				return received.load() >= 3;
			})) << "an image subscription is no conflict";

			Log::CapturingSink log;
			auto peer = startPeer({"poses", "/out/recheck", "30"});  // another process: a PoseStamped publisher of the topic
			const std::string line = "Stopped publishing images to " + topic + ": the topic carries geometry_msgs/PoseStamped, not sensor_msgs/Image";
			// Waits for the stream's own graph check to notice the PoseStamped publisher.
			ASSERT_TRUE(waitUntil([&] { return log.count(line, Log::Error) > 0; }));
			std::this_thread::sleep_for(100ms);
			const int stopped = received.load();
			for (int i = 0; i < 3; ++i)
				stream.sendStreamData(threeImages(3));
			std::this_thread::sleep_for(1100ms);  // two more checks of the graph, and time for any delivery
			EXPECT_EQ(received.load(), stopped);
			EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{line}) << "said once";
			// Sending stops, but the stream itself stays running.
			EXPECT_EQ(stream.currentState(), Stream::Running);
		}

		std::shared_ptr<TrackingStreamData> twoInstruments()
		{
			// Identity rotation with translation (100, 200, 300) mm; the second instrument differs
			// only in x, at −50 mm.
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m(0, 3) = 100.0;
			m(1, 3) = 200.0;
			m(2, 3) = 300.0;
			Eigen::Matrix4d n = m;
			n(0, 3) = -50.0;
			// Stamps of 1000 and 2500 ms, which the stamped listener prints as 1.000000000 and
			// 2.500000000 s.
			return std::make_shared<TrackingStreamData>(nullptr,
				std::vector<TrackingInstrument>{TrackingInstrument(TrackerID("a", "", "a"), m, 1.0, 1000),
					TrackingInstrument(TrackerID("b", "", "b"), n, 1.0, 2500)});
		}

		struct TrackingCase
		{
			std::string type;  // short peer name
			bool stamped;
		};

		class TrackingOutputStream : public ::testing::TestWithParam<TrackingCase>
		{
		};

		TEST_P(TrackingOutputStream, EachInstrumentIsSentWithItsOwnStampInMetres)
		{
			const auto& c = GetParam();
			const std::string topic = "/out/tracking_" + c.type;
			// The peer is told which message type to subscribe with, using the same short name
			// that builds the stream's type below.
			auto peer = startPeer({"listen-pose", topic, c.type, "4", "30"});
			ROSTopicTrackingOutStream stream("ROS Topic Tracking Out Stream", topic, "geometry_msgs/" + c.type, "world");
			ASSERT_TRUE(stream.startAsync().get());
			const auto lines = sendUntilPeerHas(*peer, 4, [&](int) { stream.sendStreamData(twoInstruments()); });
			ASSERT_EQ(lines.size(), 4u);
			bool pair = false;
			for (size_t k = 0; k + 1 < lines.size(); ++k)
			{
				const auto a = fields(lines[k]), b = fields(lines[k + 1]);
				// Stamped lines carry the frame and the stamp ahead of the pose, which makes nine
				// fields; unstamped lines have eight, with x in field 1.
				if (c.stamped)
				{
					ASSERT_EQ(a.size(), 9u) << lines[k];
					EXPECT_EQ(a[0], "world");
					if (a[1] == "1.000000000" && b[1] == "2.500000000")
					{
						pair = true;
						// 100 mm becomes 0.1 m and 300 mm becomes 0.3 m; the 1.0 in field 8
						// matches the identity rotation.
						EXPECT_DOUBLE_EQ(std::stod(a[2]), 0.1);
						EXPECT_DOUBLE_EQ(std::stod(a[4]), 0.3);
						EXPECT_DOUBLE_EQ(std::stod(b[2]), -0.05);
						EXPECT_DOUBLE_EQ(std::stod(a[8]), 1.0);
					}
				}
				else
				{
					ASSERT_EQ(a.size(), 8u) << lines[k];
					// A pair is x = 0.1 then x = −0.05, the two instruments of one data in order.
					if (std::stod(a[1]) == 0.1 && std::stod(b[1]) == -0.05)
						pair = true;
				}
			}
			EXPECT_TRUE(pair) << "no two messages of one data in order";
		}

		INSTANTIATE_TEST_SUITE_P(Kinds, TrackingOutputStream,
			::testing::Values(TrackingCase{"PoseStamped", true}, TrackingCase{"TransformStamped", true},
				TrackingCase{"Pose", false}, TrackingCase{"Transform", false}),
			[](const ::testing::TestParamInfo<TrackingCase>& info) { return info.param.type; });

		TEST(OutputStreamSettings, FramesConfiguredWhileRunningTakeEffectAtTheNextStart)
		{
			TessarynROSManager::instance();
			auto node = std::make_shared<rclcpp::Node>("out_settings_listener");
			std::mutex mutex;
			std::vector<std::string> imageFrames, poseFrames;
			auto images = node->create_subscription<sensor_msgs::msg::Image>("/out/settings_image", 10,
				[&](const sensor_msgs::msg::Image& m) {
					std::lock_guard<std::mutex> lock(mutex);
					imageFrames.push_back(m.header.frame_id);
				});
			auto poses = node->create_subscription<geometry_msgs::msg::PoseStamped>("/out/settings_pose", 10,
				[&](const geometry_msgs::msg::PoseStamped& m) {
					std::lock_guard<std::mutex> lock(mutex);
					poseFrames.push_back(m.header.frame_id);
				});
			TessarynROSManager::instance()->addNode(node);
			ROSTopicImageOutStream imageOut("ROS Topic Image Stream", "/out/settings_image", "camera");
			ROSTopicTrackingOutStream poseOut("ROS Topic Tracking Out Stream", "/out/settings_pose", "geometry_msgs/PoseStamped", "world");
			ASSERT_TRUE(imageOut.startAsync().get());
			ASSERT_TRUE(poseOut.startAsync().get());
			// Both keys go to both streams while they run; each stream is expected to use its own
			// key.
			Properties moved;
			moved.setParam("parentTfFrame", std::string("moved"));
			moved.setParam("tfFrame", std::string("moved"));
			imageOut.configure(&moved);
			poseOut.configure(&moved);
			auto sendUntilBothArrive = [&] {
				return waitUntil([&] {
					imageOut.sendStreamData(threeImages(1));
					poseOut.sendStreamData(twoInstruments());
					std::this_thread::sleep_for(50ms);
					std::lock_guard<std::mutex> lock(mutex);
					return !imageFrames.empty() && !poseFrames.empty();
				});
			};
			ASSERT_TRUE(sendUntilBothArrive());
			{
				std::lock_guard<std::mutex> lock(mutex);
				// Messages sent after `configure` but before a restart still carry the frames
				// given at construction.
				EXPECT_EQ(imageFrames.front(), "camera");
				EXPECT_EQ(poseFrames.front(), "world");
				imageFrames.clear();
				poseFrames.clear();
			}
			// Stopping and starting again is what applies the configured frames.
			for (Stream* s : {static_cast<Stream*>(&imageOut), static_cast<Stream*>(&poseOut)})
			{
				ASSERT_TRUE(s->stopAsync().get());
				ASSERT_TRUE(s->startAsync().get());
			}
			ASSERT_TRUE(sendUntilBothArrive());
			std::lock_guard<std::mutex> lock(mutex);
			// Only messages sent after the restart are left after the clear, so the last one must
			// carry the new frame.
			EXPECT_EQ(imageFrames.back(), "moved");
			EXPECT_EQ(poseFrames.back(), "moved");
		}

		TEST(TrackingOutputStreamStart, FailsWhenTheTopicCarriesAnotherTypeAndRefusesOtherData)
		{
			TessarynROSManager::instance();
			auto node = std::make_shared<rclcpp::Node>("out_image_owner");
			auto images = node->create_publisher<sensor_msgs::msg::Image>("/out/taken", 10);
			// The start is only refused once the graph lists the topic's type, so the test waits
			// for that first.
			ASSERT_TRUE(waitUntil([] { return TessarynROSManager::instance()->rosTopicType("/out/taken") == "sensor_msgs/Image"; }));
			ROSTopicTrackingOutStream stream("ROS Topic Tracking Out Stream", "/out/taken", "geometry_msgs/PoseStamped", "world");
			{
				Log::CapturingSink log;
				EXPECT_FALSE(stream.startAsync().get()) << "the publisher's start fails, so does the stream's";
				EXPECT_FALSE(texts(log, Log::Error).empty());
			}
			{
				Log::CapturingSink log;
				// The failed start left no publisher, so the data is ignored silently.
				stream.sendStreamData(twoInstruments());  // no publisher: ignored silently
				EXPECT_TRUE(log.records().empty());
			}
			ROSTopicTrackingOutStream good("ROS Topic Tracking Out Stream", "/out/free", "geometry_msgs/PoseStamped", "world");
			ASSERT_TRUE(good.startAsync().get());
			Log::CapturingSink log;
			// Image data sent to a tracking stream gives one record, filed under the stream's
			// class name.
			good.sendStreamData(threeImages(1));
			ASSERT_EQ(log.records().size(), 1u);
			EXPECT_EQ(log.records()[0].category, "ROSTopicTrackingOutStream");
			EXPECT_EQ(log.records()[0].text, "Dropping data of unexpected type. Expected TrackingStreamData");
		}
	}
}
