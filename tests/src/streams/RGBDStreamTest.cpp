// The RGB-D topic stream: frames from a camera in another process (images, calibration, pose),
// the pairs it drops and why, and teardown while pairs are being handled.

#include "streams/ROSTopicRGBDStream.h"

#include "runtime/ROSManager.h"
#include "runtime/TfManager.h"

#include "StreamsTestSupport.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Data/SharedImage.h>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <tf2_ros/buffer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace Tessaryn::ROS
{
	namespace
	{
		using namespace test;
		using namespace std::chrono_literals;

		// Points the stream at the four topics under prefix and names its three TF frames. The
		// defaults match the frames that the out-of-process camera publishes.
		void configure(ROSTopicRGBDStream& stream, const std::string& prefix, const std::string& world = "world",
			const std::string& depthFrame = "depth_link", const std::string& colorFrame = "color_link")
		{
			Properties p;
			p.setParam("colorCameraInfoTopicName", prefix + "/color/camera_info");
			p.setParam("depthCameraInfoTopicName", prefix + "/depth/camera_info");
			p.setParam("colorImageTopicName", prefix + "/color");
			p.setParam("depthImageTopicName", prefix + "/depth");
			p.setParam("colorCameraTfFrame", colorFrame);
			p.setParam("depthCameraTfFrame", depthFrame);
			p.setParam("worldTfFrame", world);
			stream.configure(&p);
		}

		// A camera run: the image encoding and the reliability the peer publishes with. Both go
		// into the topic prefix, so each instance uses topics of its own.
		struct CameraCase
		{
			std::string encoding;
			std::string reliability;
		};

		class RGBDFromPeer : public ::testing::TestWithParam<CameraCase>
		{
		};

		TEST_P(RGBDFromPeer, FramesCarryImagesCalibrationAndCameraPose)
		{
			const std::string prefix = "/peer/rgbd_" + GetParam().encoding + "_" + GetParam().reliability;
			auto peer = startPeer({"rgbd", prefix, GetParam().encoding, "40", GetParam().reliability});
			auto* tf = TessarynTfManager::instance();
			ASSERT_TRUE(tf->init());
			// The stream's start reads the extrinsics from TF, so the test waits until TF can join
			// depth_link to color_link before starting.
			ASSERT_TRUE(waitUntil([&] { return tf->checkTfCanLookupTransform("depth_link", "color_link"); }));

			ROSTopicRGBDStream stream("ROS Topic RGBD Stream");
			configure(stream, prefix);
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			EXPECT_TRUE(stream.isRunning());
			// At least three frames are collected, so the checks below run on several frames, not
			// only the first.
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 3; }));
			// The arrival time of the last frame needed, kept to bound the device stamps below.
			const auto now = nowMs();

			for (const auto& frame : collector.as<RGBDFrame>())
			{
				ASSERT_EQ(frame->images().size(), 2u);
				EXPECT_EQ(frame->images()[0], frame->colorImage());
				EXPECT_EQ(frame->images()[1], frame->depthImage());
				const auto* color = frame->colorImage()->typed<UCharTypedImage>();
				ASSERT_TRUE(color);
				EXPECT_EQ(color->width(), 64);
				EXPECT_EQ(color->height(), 48);
				EXPECT_EQ(color->channels(), 3);
				// Pixel (5, 7) is checked channel by channel, so both rgb8 and bgr8 cameras must
				// come out in red, green, blue order.
				EXPECT_EQ(color->at(5, 7, 0), 10) << "red first, whatever the message's order";
				EXPECT_EQ(color->at(5, 7, 1), 20);
				EXPECT_EQ(color->at(5, 7, 2), 30);
				const auto* depth = frame->depthImage()->typed<FloatTypedImage>();
				ASSERT_TRUE(depth);
				// The depth must be converted to float, with every pixel at the same value of at
				// least 1000.
				EXPECT_GE(depth->at(63, 47), 1000.0f);
				EXPECT_EQ(depth->at(0, 0), depth->at(63, 47));
				// World (mm) into depth-camera coordinates: the inverse of depth_link at (1, 2, 3) m.
				EXPECT_NEAR(frame->cameraPose()(0, 3), -1000.0, 1e-6);
				EXPECT_NEAR(frame->cameraPose()(1, 3), -2000.0, 1e-6);
				EXPECT_NEAR(frame->cameraPose()(2, 3), -3000.0, 1e-6);
				// The device stamp is in milliseconds and must lie within 30 s of the arrival
				// clock, and never after the frame's own arrival.
				EXPECT_NEAR(static_cast<double>(frame->timestampDevice()), static_cast<double>(now), 30000.0);
				EXPECT_LE(frame->timestampDevice(), frame->timestampArrival());
			}
			// lastFrame is the frame most recently handed to consumers, the same object the
			// collector got last.
			EXPECT_EQ(stream.lastFrame(), collector.data().back());

			Eigen::Matrix3d K;
			ASSERT_TRUE(stream.colorK(K));
			// The colour K is compared whole, while depth checks only fx and the distortions. A
			// rectified colour camera yields an all-zero distortion vector; the depth one carries
			// five coefficients.
			EXPECT_EQ(K, (Eigen::Matrix3d() << 600, 0, 32, 0, 600, 24, 0, 0, 1).finished());
			ASSERT_TRUE(stream.depthK(K));
			EXPECT_DOUBLE_EQ(K(0, 0), 500.0);
			RGBDStream::Distortion d;
			ASSERT_TRUE(stream.colorDist(d));
			EXPECT_EQ(d, RGBDStream::Distortion::Zero()) << "a rectified camera sends no distortion";
			ASSERT_TRUE(stream.depthDist(d));
			EXPECT_EQ(d, (RGBDStream::Distortion() << 0.1, -0.2, 0.001, 0, 0).finished());
			Eigen::Matrix4d T;
			ASSERT_TRUE(stream.depthToColorT(T));
			// The depth-to-colour transform is in millimetres: a 25 mm offset along x.
			EXPECT_NEAR(T(0, 3), 25.0, 1e-9);
			EXPECT_EQ(stream.depthImageWidth(), 64);
			EXPECT_EQ(stream.colorImageHeight(), 48);

			// After the stop, 200 ms without a new frame shows that nothing is delivered once
			// stopAsync has resolved.
			ASSERT_TRUE(stream.stopAsync().get());
			EXPECT_FALSE(stream.isRunning());
			const auto stopped = collector.size();
			std::this_thread::sleep_for(200ms);
			EXPECT_EQ(collector.size(), stopped);
		}

		// The suite is named after encoding and reliability, so each case runs on topics and under
		// a name of its own.
		INSTANTIATE_TEST_SUITE_P(Cameras, RGBDFromPeer,
			::testing::Values(CameraCase{"rgb8", "reliable"}, CameraCase{"bgr8", "reliable"}, CameraCase{"rgb8", "best_effort"}),
			[](const ::testing::TestParamInfo<CameraCase>& info) { return info.param.encoding + "_" + info.param.reliability; });

		// Returns the reliability of the last Image subscription on the topic, or nothing if none
		// exists. This lets the test see how the stream has subscribed.
		std::optional<rclcpp::ReliabilityPolicy> imageSubscription(const std::string& topic)
		{
			std::optional<rclcpp::ReliabilityPolicy> found;
			for (const auto& s : TessarynROSManager::instance()->mainNode()->get_subscriptions_info_by_topic(topic))
				if (s.topic_type() == "sensor_msgs/msg/Image")
					found = s.qos_profile().reliability();
			return found;
		}

		// A best-effort camera joins the reliable one the stream reads: both image topics are
		// subscribed again best effort, one line each, and frames go on.
		TEST(RGBDReliability, ABestEffortCameraJoiningMovesBothImageSubscriptions)
		{
			const std::string prefix = "/peer/rgbd_join";
			auto reliable = startPeer({"rgbd", prefix, "rgb8", "60"});
			auto* tf = TessarynTfManager::instance();
			ASSERT_TRUE(tf->init());
			auto node = TessarynROSManager::instance()->mainNode();
			// The stream starts only once TF joins the frames and exactly one publisher exists per
			// image topic. Then both subscriptions start out reliable.
			ASSERT_TRUE(waitUntil([&] {
				return tf->checkTfCanLookupTransform("depth_link", "color_link") &&
					node->get_publishers_info_by_topic(prefix + "/color").size() == 1 &&
					node->get_publishers_info_by_topic(prefix + "/depth").size() == 1;
			}));
			ROSTopicRGBDStream stream("ROS Topic RGBD Stream");
			configure(stream, prefix);
			Collector collector(stream);
			Log::CapturingSink log;
			ASSERT_TRUE(stream.startAsync().get());
			EXPECT_EQ(imageSubscription(prefix + "/color"), rclcpp::ReliabilityPolicy::Reliable);
			EXPECT_EQ(imageSubscription(prefix + "/depth"), rclcpp::ReliabilityPolicy::Reliable);
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 1; }));

			// A second, best-effort publisher on the same topics. The wait ends once both image
			// subscriptions have been made again as best effort.
			auto bestEffort = startPeer({"rgbd", prefix, "rgb8", "60", "best_effort"});
			ASSERT_TRUE(waitUntil([&] {
				return imageSubscription(prefix + "/color") == rclcpp::ReliabilityPolicy::BestEffort &&
					imageSubscription(prefix + "/depth") == rclcpp::ReliabilityPolicy::BestEffort;
			}));
			// Frames collected before the switch are dropped, so three new ones show that frames
			// arrive after the resubscription.
			collector.clear();
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 3; }));
			// Each topic logs its switch exactly once, however many times the graph is checked.
			for (const char* image : {"/color", "/depth"})
				EXPECT_EQ(log.count("The publishers of the topic " + prefix + image + " changed: subscribed again best effort (was reliable)"), 1u)
					<< image;
		}

		/// A camera in this process: publishers of both images and both CameraInfos, and the
		/// frames in the TF buffer as static transforms (valid at every stamp).
		class RGBDDrops : public ::testing::Test
		{
		protected:
			// Each test gets a fresh prefix and node, so topics from earlier tests in this process
			// don't feed its stream. The static counter is shared by all RGBDDrops tests and the
			// suites derived from them.
			void SetUp() override
			{
				// The ROS manager is created first, before this test builds its own node.
				TessarynROSManager::instance();  // ROS itself, before this test's own nodes
				static int counter = 0;
				prefix = "/drops/cam" + std::to_string(counter++);
				node = std::make_shared<rclcpp::Node>("rgbd_drops_camera" + std::to_string(counter));
				color = node->create_publisher<sensor_msgs::msg::Image>(prefix + "/color", 10);
				depth = node->create_publisher<sensor_msgs::msg::Image>(prefix + "/depth", 10);
				colorInfo = node->create_publisher<sensor_msgs::msg::CameraInfo>(prefix + "/color/camera_info", 10);
				depthInfo = node->create_publisher<sensor_msgs::msg::CameraInfo>(prefix + "/depth/camera_info", 10);
				auto* tf = TessarynTfManager::instance();
				ASSERT_TRUE(tf->init());
				// Static transforms: world to depth is the identity, and depth to colour is 0.025
				// m along x. That offset appears later as the 25 mm in depthToColorT.
				addStatic("drops_world", "drops_depth", 0.0);
				addStatic("drops_depth", "drops_color", 0.025);
				configure(stream, prefix, "drops_world", "drops_depth", "drops_color");
				collector = std::make_unique<Collector>(stream);
			}

			void addStatic(const std::string& parent, const std::string& child, double x)
			{
				geometry_msgs::msg::TransformStamped t;
				t.header.frame_id = parent;
				t.child_frame_id = child;
				t.transform.translation.x = x;
				t.transform.rotation.w = 1.0;
				// The last argument marks the transform static, so it answers a lookup at any
				// stamp.
				ASSERT_TRUE(TessarynTfManager::instance()->tfBuffer()->setTransform(t, "test", true));
			}

			// Waits until both image publishers see a subscriber, since messages published before
			// that could be lost.
			void startAndConnect()
			{
				ASSERT_TRUE(stream.startAsync().get());
				ASSERT_TRUE(waitUntil([&] { return color->get_subscription_count() >= 1 && depth->get_subscription_count() >= 1; }));
			}

			void sendCalibration()
			{
				sensor_msgs::msg::CameraInfo info;
				info.width = 4;
				info.height = 2;
				info.k = {600, 0, 2, 0, 600, 1, 0, 0, 1};
				// Publishes again on each try, because the first CameraInfo can go out before the
				// subscription is matched. The wait ends when the stream reports both K matrices.
				ASSERT_TRUE(waitUntil([&] {
					Eigen::Matrix3d K;
					colorInfo->publish(info);
					depthInfo->publish(info);
					std::this_thread::sleep_for(20ms);
					return stream.colorK(K) && stream.depthK(K);
				}));
			}

			// Builds an image filled with the value 7. Its step is width x bytesPerPixel. dataSize
			// defaults to SIZE_MAX, which means step x height. Any other value lets a test make
			// the data too short.
			static sensor_msgs::msg::Image image(const std::string& encoding, uint32_t width, uint32_t height,
				uint32_t bytesPerPixel, int64_t stampMs, size_t dataSize = SIZE_MAX)
			{
				sensor_msgs::msg::Image m;
				// A stamp in milliseconds is split into seconds and nanoseconds. For example,
				// 2000100 ms gives sec 2000 and nanosec 100 x 1000000.
				m.header.stamp.sec = static_cast<int32_t>(stampMs / 1000);
				m.header.stamp.nanosec = static_cast<uint32_t>(stampMs % 1000) * 1000000u;
				m.encoding = encoding;
				m.width = width;
				m.height = height;
				m.step = width * bytesPerPixel;
				m.data.assign(dataSize == SIZE_MAX ? static_cast<size_t>(m.step) * height : dataSize, 7);
				return m;
			}

			/// A well-formed pair at the stamp.
			void sendPair(int64_t stampMs, uint32_t width = 4, uint32_t height = 2)
			{
				// Both images carry the same stamp, so the stream can pair them. Colour is 3 bytes
				// per pixel (rgb8) and depth is 2 (16UC1).
				color->publish(image("rgb8", width, height, 3, stampMs));
				depth->publish(image("16UC1", width, height, 2, stampMs));
			}

			std::string prefix;
			std::shared_ptr<rclcpp::Node> node;
			std::shared_ptr<rclcpp::Publisher<sensor_msgs::msg::Image>> color, depth;
			std::shared_ptr<rclcpp::Publisher<sensor_msgs::msg::CameraInfo>> colorInfo, depthInfo;
			ROSTopicRGBDStream stream{"ROS Topic RGBD Stream"};
			std::unique_ptr<Collector> collector;
		};

		TEST_F(RGBDDrops, WithoutDepthCalibrationADefaultSizedPairIsSkippedAnotherSizeSilently)
		{
			startAndConnect();
			Log::CapturingSink log;
			// No CameraInfo has been sent. A 640x480 pair logs the missing calibration once, and a
			// 1280x720 pair is dropped without another line. No frame comes out and the stream
			// keeps running.
			sendPair(1000000, 640, 480);
			ASSERT_TRUE(waitUntil([&] { return !texts(log, Log::Error).empty(); }));
			EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{"Missing calibration data, skipping frame"});
			sendPair(1000100, 1280, 720);
			std::this_thread::sleep_for(300ms);
			EXPECT_EQ(texts(log, Log::Error).size(), 1u) << "another size is dropped without a line";
			EXPECT_EQ(collector->size(), 0u);
			EXPECT_TRUE(stream.isRunning());
		}

		TEST_F(RGBDDrops, AProblemOfEveryPairIsReportedOnce)
		{
			startAndConnect();
			Log::CapturingSink log;
			// Four pairs without calibration must give just one line, and the count is checked
			// again after a good pair has come through.
			for (int64_t i = 0; i < 4; ++i)
				sendPair(1500000 + 100 * i, 640, 480);
			// The calibration comes on topics of its own, which may overtake the images: it is
			// sent once the pairs without it have been seen.
			ASSERT_TRUE(waitUntil([&] { return log.count("Missing calibration data, skipping frame", Log::Error) >= 1; }));
			sendCalibration();
			sendPair(1600000);
			ASSERT_TRUE(waitUntil([&] { return collector->size() >= 1; }));
			EXPECT_EQ(log.count("Missing calibration data, skipping frame", Log::Error), 1u);
		}

		TEST_F(RGBDDrops, MalformedImagesAreDroppedWithOneLineAndTheStreamGoesOn)
		{
			startAndConnect();
			sendCalibration();
			Log::CapturingSink log;
			// Depth data one byte short of step x height, then a colour step shorter than its row.
			color->publish(image("rgb8", 4, 2, 3, 2000000));
			// 15 bytes is one short of 4 x 2 x 2 = 16.
			depth->publish(image("16UC1", 4, 2, 2, 2000000, 15));
			ASSERT_TRUE(waitUntil([&] { return texts(log, Log::Error).size() >= 1; }));
			auto shortStep = image("rgb8", 4, 2, 3, 2000100);
			// A step of 11 is below 4 pixels x 3 bytes = 12.
			shortStep.step = 11;
			color->publish(shortStep);
			depth->publish(image("16UC1", 4, 2, 2, 2000100));
			ASSERT_TRUE(waitUntil([&] { return texts(log, Log::Error).size() >= 2; }));
			sendPair(2000200);
			ASSERT_TRUE(waitUntil([&] { return collector->size() == 1; }));
			const auto errors = texts(log, Log::Error);
			ASSERT_EQ(errors.size(), 2u);
			// rfind(..., 0) == 0 is a prefix test: only the start of each line is fixed. A good
			// pair afterwards yields the only frame, stamped 2000200.
			EXPECT_EQ(errors[0].rfind("Dropping malformed depth image 4x2 16UC1", 0), 0u) << errors[0];
			EXPECT_EQ(errors[1].rfind("Dropping malformed colour image 4x2 rgb8", 0), 0u) << errors[1];
			EXPECT_EQ(collector->as<RGBDFrame>()[0]->timestampDevice(), 2000200u);
			EXPECT_TRUE(stream.isRunning());
		}

		// An encoding pair the stream can't show, the byte width used to size each image, and the
		// start of the expected error line.
		struct UnsupportedCase
		{
			const char* name;
			std::string colorEncoding;
			uint32_t colorBytes;
			std::string depthEncoding;
			uint32_t depthBytes;
			std::string reason;
		};

		class RGBDUnsupported : public RGBDDrops, public ::testing::WithParamInterface<UnsupportedCase>
		{
		};

		TEST_P(RGBDUnsupported, AnEncodingTheStreamCannotShowStopsIt)
		{
			const auto& c = GetParam();
			startAndConnect();
			sendCalibration();
			Log::CapturingSink log;
			color->publish(image(c.colorEncoding, 4, 2, c.colorBytes, 3000000));
			depth->publish(image(c.depthEncoding, 4, 2, c.depthBytes, 3000000));
			// The stream stops itself and goes back to Open; it is not left running. One line
			// combines the reason and the stop, and the stream can be started again.
			ASSERT_TRUE(waitUntil([&] { return stream.currentState() == Stream::Open; })) << "the stream stops itself";
			EXPECT_FALSE(stream.isRunning());
			// One line: what came, what is taken, and the stop.
			EXPECT_EQ(texts(log, Log::Error), (std::vector<std::string>{c.reason + "; Could not convert one of the images, stopping ROSTopicRGBDStream"}));
			EXPECT_EQ(collector->size(), 0u);
			// It starts again.
			EXPECT_TRUE(stream.startAsync().get());
		}

		// Float depth, 16-bit colour and an unknown colour encoding, each named in its own error
		// text.
		INSTANTIATE_TEST_SUITE_P(Encodings, RGBDUnsupported,
			::testing::Values(UnsupportedCase{"FloatDepth", "rgb8", 3, "32FC1", 4, "Expected encoding 16UC1 for depth image, got 32FC1 (8UC1 depth is taken too)"},
				UnsupportedCase{"SixteenBitColour", "rgb16", 6, "16UC1", 2, "Expected a colour image of 8-bit channels, got rgb16"},
				UnsupportedCase{"UnknownColour", "jpeg", 3, "16UC1", 2, "Unknown colour image encoding jpeg"}),
			[](const ::testing::TestParamInfo<UnsupportedCase>& info) { return info.param.name; });

		TEST_F(RGBDDrops, DeviceStampComesFromTheColourImageEvenWithAnOlderDepth)
		{
			startAndConnect();
			sendCalibration();
			color->publish(image("rgb8", 4, 2, 3, 4000500));
			depth->publish(image("16UC1", 4, 2, 2, 4000490));
			// Depth at 4000490 is only 10 ms from the colour image, against 100 ms for the one at
			// 4000600. The later depth image shows that the closer one was the best match. The
			// frame's device stamp is the colour stamp, 4000500.
			depth->publish(image("16UC1", 4, 2, 2, 4000600));  // proves the pair above the best
			ASSERT_TRUE(waitUntil([&] { return collector->size() == 1; }));
			EXPECT_EQ(collector->as<RGBDFrame>()[0]->timestampDevice(), 4000500u);
		}

		TEST_F(RGBDDrops, ANegativeStampDropsTheImageAndTheRosThreadGoesOn)
		{
			startAndConnect();
			sendCalibration();
			auto c = image("rgb8", 4, 2, 3, 0);
			auto d = image("16UC1", 4, 2, 2, 0);
			// A stamp at sec -1 is before zero. That pair is dropped, and the next good pair still
			// arrives with stamp 6000000.
			c.header.stamp.sec = d.header.stamp.sec = -1;
			color->publish(c);
			depth->publish(d);
			sendPair(6000000);
			ASSERT_TRUE(waitUntil([&] { return collector->size() == 1; }));
			EXPECT_EQ(collector->as<RGBDFrame>()[0]->timestampDevice(), 6000000u);
		}

		TEST_F(RGBDDrops, RestartKeepsCalibrationResetForgetsTheExtrinsics)
		{
			startAndConnect();
			sendCalibration();
			// A stop and a start keep both K and the extrinsics, so the 25 mm read from TF is
			// still there.
			ASSERT_TRUE(stream.stopAsync().get());
			ASSERT_TRUE(stream.startAsync().get());
			Eigen::Matrix3d K;
			Eigen::Matrix4d T;
			EXPECT_TRUE(stream.colorK(K)) << "kept until a new CameraInfo arrives";
			EXPECT_TRUE(stream.depthToColorT(T));
			EXPECT_NEAR(T(0, 3), 25.0, 1e-9);
			ASSERT_TRUE(stream.stopAsync().get());
			// reset clears the depth-to-colour transform but keeps the calibration. The next start
			// reads the transform from TF again.
			EXPECT_TRUE(stream.reset());
			EXPECT_FALSE(stream.depthToColorT(T));
			EXPECT_TRUE(stream.colorK(K));
			ASSERT_TRUE(stream.startAsync().get()) << "the extrinsics are read from TF again";
			EXPECT_TRUE(stream.depthToColorT(T));
		}

		TEST_F(RGBDDrops, MissingCameraPoseSkipsTheFrame)
		{
			ROSTopicRGBDStream noPose("ROS Topic RGBD Stream");
			// The world frame "no_such_world" is not in TF, so no camera pose can be found.
			// Calibration is sent inline with an empty K, and the frame is skipped with one
			// warning.
			configure(noPose, prefix, "no_such_world", "drops_depth", "drops_color");
			Collector frames(noPose);
			ASSERT_TRUE(noPose.startAsync().get());
			ASSERT_TRUE(waitUntil([&] { return color->get_subscription_count() >= 1 && depth->get_subscription_count() >= 1; }));
			sensor_msgs::msg::CameraInfo info;
			info.width = 4;
			info.height = 2;
			ASSERT_TRUE(waitUntil([&] {
				Eigen::Matrix3d K;
				colorInfo->publish(info);
				depthInfo->publish(info);
				std::this_thread::sleep_for(20ms);
				return noPose.colorK(K) && noPose.depthK(K);
			}));
			Log::CapturingSink log;
			sendPair(5000000);
			ASSERT_TRUE(waitUntil([&] { return !texts(log, Log::Warning).empty(); }));
			EXPECT_EQ(texts(log, Log::Warning), std::vector<std::string>{"Extrinsic pose of RGBD camera not available, skipping frame"});
			EXPECT_EQ(frames.size(), 0u);
		}

		TEST_F(RGBDDrops, AConsumerThatThrowsCostsOnePairAndTheRosThreadGoesOn)
		{
			startAndConnect();
			sendCalibration();
			std::atomic_int calls{0};
			Tessaryn::SignalReceiver receiver;
			// The first call throws; later calls return normally. Losing that one pair must not
			// stop the spin thread, so the second pair reaches the collector, which is a separate
			// receiver.
			stream.dataSignal.connect(&receiver, [&](std::shared_ptr<const StreamData>) {
				if (calls++ == 0)
					throw std::bad_alloc();
			});
			Log::CapturingSink log;
			sendPair(7000000);
			ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
			// The spin thread, which every endpoint shares, goes on: the next pair arrives.
			sendPair(7000100);
			ASSERT_TRUE(waitUntil([&] { return collector->size() == 2; }));
			EXPECT_EQ(collector->as<RGBDFrame>()[1]->timestampDevice(), 7000100u);
			EXPECT_EQ(log.count("Dropped a frame of the stream ROS Topic RGBD Stream: std::bad_alloc", Log::Error), 1u);
			EXPECT_TRUE(stream.isRunning());
		}

		TEST(RGBDPublishFrame, AThrowingConsumerDoesNotReachTheCaller)
		{
			ROSTopicRGBDStream stream("rgbd");
			Tessaryn::SignalReceiver receiver;
			stream.dataSignal.connect(&receiver, [](std::shared_ptr<const StreamData>) { throw std::runtime_error("consumer failed"); });
			Log::CapturingSink log;
			// A frame with no images built by hand. publishFrame must still record it as lastFrame
			// and log the consumer's exception instead of throwing it.
			auto frame = std::make_shared<RGBDFrame>(&stream, nullptr, nullptr, Eigen::Matrix4d::Identity());
			EXPECT_NO_THROW(stream.publishFrame(frame));
			EXPECT_EQ(stream.lastFrame(), frame);
			EXPECT_EQ(log.count("Dropped a frame of the stream rgbd: consumer failed", Log::Error), 1u);
		}

		TEST(RGBDTeardown, StopAndDestructionWaitForAPairBeingHandled)
		{
			auto peer = startPeer({"rgbd", "/peer/rgbd_teardown", "rgb8", "60"});
			auto* tf = TessarynTfManager::instance();
			ASSERT_TRUE(tf->init());
			ASSERT_TRUE(waitUntil([&] { return tf->checkTfCanLookupTransform("depth_link", "color_link"); }));
			for (int round = 0; round < 2; ++round)
			{
				auto stream = std::make_unique<ROSTopicRGBDStream>("ROS Topic RGBD Stream");
				configure(*stream, "/peer/rgbd_teardown");
				std::atomic_bool inside{false};
				std::atomic_int entered{0};
				Tessaryn::SignalReceiver receiver;
				// The consumer takes 40 ms per pair and raises inside while it runs. That lets the
				// test see whether stop or destruction returned during a call.
				stream->dataSignal.connect(&receiver, [&](std::shared_ptr<const StreamData>) {
					inside = true;
					++entered;
					std::this_thread::sleep_for(40ms);
					inside = false;
				});
				ASSERT_TRUE(stream->startAsync().get());
				ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
				if (round == 0)
				{
					// Round 0 checks stopAsync, and that no pair is handled in the 150 ms after
					// it. It then starts again so that both rounds end in destruction during a
					// call.
					ASSERT_TRUE(stream->stopAsync().get());
					EXPECT_FALSE(inside.load()) << "stopped while a pair was handled";
					const int after = entered.load();
					std::this_thread::sleep_for(150ms);
					EXPECT_EQ(entered.load(), after) << "a pair was handled after the stop";
					ASSERT_TRUE(stream->startAsync().get());
					ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
				}
				// reset on the unique_ptr destroys the stream while a pair may be handled. The
				// destructor must wait for that call, and no call may follow.
				stream.reset();
				EXPECT_FALSE(inside.load()) << "destroyed while a pair was handled";
				const int after = entered.load();
				std::this_thread::sleep_for(150ms);
				EXPECT_EQ(entered.load(), after);
			}
		}
	}
}
