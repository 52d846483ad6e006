// The RGB-D stream's start reads the camera's extrinsics from TF. A camera that publishes its
// transform is started right before the stream: the start waits for that transform while the
// TF listener is still finding the camera, and still refuses a pair of frames TF lacks.

#include "streams/ROSTopicRGBDStream.h"

#include "runtime/TfManager.h"

#include "StreamsTestSupport.h"
#include "TestEnv.h"

#include "cyclone_peer/process.hpp"

#include <Tessaryn/Config/Properties.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Tessaryn::ROS
{
	namespace
	{
		using namespace test;
		using namespace std::chrono_literals;

		void configure(ROSTopicRGBDStream& stream, const std::string& prefix, const std::string& frames, const std::string& depthFrame)
		{
			Properties p;
			p.setParam("colorCameraInfoTopicName", prefix + "/color/camera_info");
			p.setParam("depthCameraInfoTopicName", prefix + "/depth/camera_info");
			p.setParam("colorImageTopicName", prefix + "/color");
			p.setParam("depthImageTopicName", prefix + "/depth");
			p.setParam("colorCameraTfFrame", frames + "_color");
			p.setParam("depthCameraTfFrame", depthFrame);
			p.setParam("worldTfFrame", frames + "_world");
			stream.configure(&p);
		}

		std::string streamArguments(const std::string& prefix, const std::string& depthFrame)
		{
			return "'ROS RGBD Image Stream' colorCameraInfoTopicName=" + prefix + "/color/camera_info depthCameraInfoTopicName=" +
				prefix + "/depth/camera_info colorImageTopicName=" + prefix + "/color depthImageTopicName=" + prefix +
				"/depth colorCameraTfFrame=rgbd_color depthCameraTfFrame=" + depthFrame + " worldTfFrame=rgbd_world";
		}

		// Each recording is a process of its own, whose TF listener joins with the stream's
		// start, as a user's recording does; the camera starts just before it. One start, no
		// retries: the stream waits for the transform that is on its way.
		TEST(RGBDStart, RecordingsStartedRightAfterTheCameraRecordFromTheFirstStart)
		{
			const char* host = std::getenv("TESSARYN_HOST");
			ASSERT_NE(host, nullptr);
			const auto folder = HostTest::freshBuildFolder("rgbd-start-recordings");
			for (int round = 0; round < 2; ++round)
			{
				SCOPED_TRACE("round " + std::to_string(round));
				const std::string prefix = "/rgbd_start/camera" + std::to_string(round);
				cyclonePeer::PeerProcess camera({"rgbd-camera", prefix, "60"});
				std::string out;
				const std::string bag = (folder / ("round" + std::to_string(round) + ".db3")).string();
				EXPECT_EQ(HostTest::runCommand(std::string(host) + " stream " + streamArguments(prefix, "rgbd_depth") +
								 " --frames 3 --seconds 60 --save ROS.ROSBag " + bag,
							  out),
					0)
					<< out;
				EXPECT_NE(out.find(prefix + "/color started (running)"), std::string::npos) << out;
				EXPECT_EQ(out.find("cannot read extrinsics calibration"), std::string::npos) << out;
				EXPECT_EQ(HostTest::countOf(out, "colour (64x48, 3 channel(s), u8), depth (64x48, 1 channel(s), f32), camera pose (-1000.0, -2000.0, -3000.0) mm\n"), 3u)
					<< out;
			}
		}

		// In a process whose TF listener has long been running, a camera is started and at once a
		// stream on it: the camera's transform comes once the listener has found the camera.
		TEST(RGBDStart, AStreamStartedRightAfterItsCameraWaitsForItsTransform)
		{
			TessarynTfManager::instance();
			for (int round = 0; round < 3; ++round)
			{
				SCOPED_TRACE("round " + std::to_string(round));
				const std::string prefix = "/rgbd_start/early" + std::to_string(round);
				const std::string frames = "early" + std::to_string(round);
				cyclonePeer::PeerProcess camera({"rgbd-camera", prefix, "60", frames});
				ROSTopicRGBDStream stream("ROS Topic RGBD Stream");
				configure(stream, prefix, frames, frames + "_depth");
				Collector collector(stream);
				Log::CapturingSink log;
				EXPECT_TRUE(stream.startAsync().get()) << "errors: " << ::testing::PrintToString(texts(log, Log::Error));
				EXPECT_TRUE(waitUntil([&] { return collector.size() >= 1; }, 30s));
			}
		}

		// The camera's transforms keep arriving on /tf, but none joins the colour frame to the
		// frame asked for: the start is refused, as before.
		TEST(RGBDStart, APairOfFramesTfDoesNotJoinIsRefusedWhileTfIsBusy)
		{
			cyclonePeer::PeerProcess camera({"rgbd-camera", "/rgbd_start/busy", "60"});
			auto* tf = TessarynTfManager::instance();
			ASSERT_TRUE(waitUntil([&] { return tf->checkTfCanLookupTransform("rgbd_depth", "rgbd_color"); }, 30s));

			ROSTopicRGBDStream stream("ROS Topic RGBD Stream");
			configure(stream, "/rgbd_start/busy", "rgbd", "no_such_depth");
			Log::CapturingSink log;
			EXPECT_FALSE(stream.startAsync().get());
			const auto errors = texts(log, Log::Error);
			ASSERT_FALSE(errors.empty());
			EXPECT_EQ(errors.back(), "cannot read extrinsics calibration between tf frames rgbd_color and no_such_depth");
			EXPECT_FALSE(stream.isRunning());
		}
	}
}
