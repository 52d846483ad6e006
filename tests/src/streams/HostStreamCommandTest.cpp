// tessaryn-host driving the live streams as a user would: "stream KIND key=value ..." against
// the peer program in another process, and "show" of the create-stream panel.

#include "StreamsTestSupport.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using Tessaryn::ROS::test::fields;
using Tessaryn::ROS::test::peerLines;
using Tessaryn::ROS::test::startPeer;

namespace
{
	int runHost(const std::string& args, std::string& output)
	{
		const char* hostProgram = std::getenv("TESSARYN_HOST");
		return HostTest::runCommand(std::string(hostProgram ? hostProgram : "tessaryn-host") + " " + args, output);
	}
}

TEST(HostStreamCommand, ImagesFromAnotherProcessArePrintedWithStampAndSize)
{
	auto camera = startPeer({"images", "/hostcli/image", "64", "48", "rgb8", "reliable", "50", "60"});
	std::string out;
	EXPECT_EQ(runHost("stream 'ROS Image Stream' topicName=/hostcli/image --frames 3 --seconds 30", out), 0) << out;
	EXPECT_NE(out.find("stream: ROS Topic Image Stream (image stream, /hostcli/image)"), std::string::npos) << out;
	EXPECT_NE(out.find("/hostcli/image started (running)"), std::string::npos) << out;
	EXPECT_EQ(HostTest::countOf(out, " 1 image(s) (64x48, 3 channel(s), u8)\n"), 3u) << out;
	// The peer stamps message i at (100 + i) s + 0.9999 s: whole milliseconds, truncated.
	EXPECT_NE(out.find("999 ms (1970-01-01T00:0"), std::string::npos) << out;
	EXPECT_NE(out.find("samples: 3 in"), std::string::npos) << out;
}

TEST(HostStreamCommand, PosesAndTransformsBecomeInstrumentsInMillimetres)
{
	auto tracker = startPeer({"poses", "/hostcli", "60"});
	auto tree = startPeer({"tf", "60"});
	std::string poses;
	EXPECT_EQ(runHost("stream 'ROS Tracking Stream/Pose Stamped' topicName=/hostcli/pose_stamped trackingInstrumentName=tool --frames 2 --seconds 30",
				  poses),
		0)
		<< poses;
	EXPECT_EQ(HostTest::countOf(poses, "device 12345 ms (1970-01-01T00:00:12.345Z)"), 2u) << poses;
	EXPECT_NE(poses.find("[tool at (100.0, 200.0, 300.0) mm, quality 1.00, 12345 ms]"), std::string::npos) << poses;

	std::string tf;
	EXPECT_EQ(runHost("stream 'ROS Tf Tracking Stream' tfOriginFrame=world tfDestinationFrame=tool trackingInstrumentName=tool --frames 2 --seconds 30", tf), 0)
		<< tf;
	EXPECT_NE(tf.find("stream: ROS tf Tracking Stream (tracking stream, tool)"), std::string::npos) << tf;
	EXPECT_EQ(HostTest::countOf(tf, "[tool at (500.0, -250.0, 1000.0) mm, quality 1.00, "), 2u) << tf;
}

// The tracking kinds read any of the four tracking types: unstamped poses and transforms too.
TEST(HostStreamCommand, UnstampedPosesAndTransformsStreamFromTheCommandLine)
{
	auto tracker = startPeer({"poses", "/hostcli_plain", "60"});
	for (const auto& [kind, topic, type] : std::vector<std::tuple<std::string, std::string, std::string>>{
			 {"ROS Tracking Stream/Pose Stamped", "/hostcli_plain/pose", "geometry_msgs/Pose"},
			 {"ROS Tracking Stream/Transform Stamped", "/hostcli_plain/transform", "geometry_msgs/Transform"}})
	{
		std::string out;
		EXPECT_EQ(runHost("stream '" + kind + "' topicName=" + topic + " topicType=" + type + " trackingInstrumentName=tool --frames 2 --seconds 30", out), 0)
			<< out;
		EXPECT_NE(out.find(topic + " started (running)"), std::string::npos) << out;
		EXPECT_EQ(HostTest::countOf(out, "[tool at (100.0, 200.0, 300.0) mm, quality 1.00, "), 2u) << out;
	}
}

TEST(HostStreamCommand, ColourAndDepthPairsArePrintedWithTheCameraPose)
{
	auto camera = startPeer({"rgbd", "/hostcli/rgbd", "bgr8", "60"});
	std::string out;
	// The camera's frames must be in the TF buffer for the start: allow a few attempts.
	EXPECT_EQ(runHost("stream 'ROS RGBD Image Stream' colorCameraInfoTopicName=/hostcli/rgbd/color/camera_info "
					  "depthCameraInfoTopicName=/hostcli/rgbd/depth/camera_info colorImageTopicName=/hostcli/rgbd/color "
					  "depthImageTopicName=/hostcli/rgbd/depth colorCameraTfFrame=color_link depthCameraTfFrame=depth_link worldTfFrame=world "
					  "--frames 2 --seconds 40 --start-attempts 10",
				  out),
		0)
		<< out;
	// The pose maps world into depth-camera coordinates: the inverse of depth_link at (1, 2, 3) m.
	EXPECT_EQ(HostTest::countOf(out, "colour (64x48, 3 channel(s), u8), depth (64x48, 1 channel(s), f32), camera pose (-1000.0, -2000.0, -3000.0) mm\n"), 2u) << out;
}

TEST(HostStreamCommand, AStartThatFailsAndAKindThatRefusesItsPropertiesAreReported)
{
	auto tracker = startPeer({"poses", "/hostcli_wrong", "60"});
	struct Case
	{
		std::string args;
		int code;
		std::string message;
	};
	const std::vector<Case> cases = {
		{"stream 'ROS Image Stream' topicName=/hostcli_wrong/pose_stamped --seconds 1", 4,
			"Unexpected ROS topic type geometry_msgs/PoseStamped (expected sensor_msgs/Image)"},
		{"stream 'ROS Image Stream' --seconds 1", 3, "Could not create ROS stream with empty parameter topicName"},
		{"stream 'ROS Tf Tracking Stream' tfOriginFrame=world --seconds 1", 3, "Could not create ROS stream with empty parameter tfDestinationFrame"},
	};
	for (const auto& c : cases)
	{
		// The wrong type is refused only once the graph lists the topic: retry until it does
		// (a start before that runs the stream for a second and gives nothing).
		std::string out;
		int code = -1;
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
		do
		{
			out.clear();
			code = runHost(c.args, out);
		} while (code != c.code && std::chrono::steady_clock::now() < end);
		EXPECT_EQ(code, c.code) << c.args << "\n" << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
	}
}

// Images a stream cannot read are said once, as what arrives and what the stream takes, and not
// as a topic nobody publishes: raw camera data on an image stream (which goes on listening), a
// depth encoding the RGB-D stream does not take (which stops it and so the command).
TEST(HostStreamCommand, ImagesAStreamCannotReadAreSaidOnceForWhatTheyAre)
{
	struct Case
	{
		std::vector<std::string> peer;
		std::string stream;
		std::string encoding;
		std::string line;
	};
	const std::string rgbd = "stream 'ROS RGBD Image Stream' colorCameraInfoTopicName=/hostcli_raw/rgbd/color/camera_info "
							 "depthCameraInfoTopicName=/hostcli_raw/rgbd/depth/camera_info colorImageTopicName=/hostcli_raw/rgbd/color "
							 "depthImageTopicName=/hostcli_raw/rgbd/depth colorCameraTfFrame=color_link depthCameraTfFrame=depth_link worldTfFrame=world "
							 "--start-attempts 20";
	const std::vector<Case> cases = {
		{{"images", "/hostcli_raw/bayer", "64", "48", "bayer_rggb8", "reliable", "50", "120"}, "stream 'ROS Image Stream' topicName=/hostcli_raw/bayer",
			"bayer_rggb8", "Topic /hostcli_raw/bayer carries bayer_rggb8 images, a Bayer mosaic, which the plug-in does not demosaic; they are dropped"},
		{{"images", "/hostcli_raw/yuv", "64", "48", "yuv422", "reliable", "50", "120"}, "stream 'ROS Image Stream' topicName=/hostcli_raw/yuv",
			"yuv422", "Topic /hostcli_raw/yuv carries yuv422 images, YUV, which the plug-in does not convert to RGB; they are dropped"},
		{{"rgbd", "/hostcli_raw/rgbd", "rgb8", "120", "reliable", "32FC1"}, rgbd, "32FC1",
			"Expected encoding 16UC1 for depth image, got 32FC1 (8UC1 depth is taken too); Could not convert one of the images, stopping ROSTopicRGBDStream"},
	};
	const char* hostProgram = std::getenv("TESSARYN_HOST");
	for (const auto& c : cases)
	{
		auto camera = startPeer(c.peer);
		test_support::ChildProcess host(
			{"/bin/sh", "-c", "exec " + std::string(hostProgram ? hostProgram : "tessaryn-host") + " " + c.stream + " --seconds 120 2>&1"});
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
		while (host.output().find(c.line) == std::string::npos && !host.exited() && std::chrono::steady_clock::now() < end)
			host.read_some(std::chrono::milliseconds(100));
		// The RGB-D stream ends the command by itself, however long the host takes to see its
		// stop; the image stream listens on until it is interrupted.
		const bool endsByItself = c.peer[0] == "rgbd";
		if (!endsByItself && !host.exited())
		{
			host.read_some(std::chrono::milliseconds(500));
			host.send_signal(SIGINT);
		}
		const int code = host.wait(std::chrono::seconds(60));
		const std::string& out = host.output();
		// One error line says it (a start that waited for TF may have logged others before).
		EXPECT_EQ(HostTest::countOf(out, "[ERROR] " + c.line + "\n"), 1u) << out;
		std::istringstream lines(out);
		size_t said = 0;
		for (std::string line; std::getline(lines, line);)
			said += line.rfind("[ERROR]", 0) == 0 && (line.find(c.encoding) != std::string::npos || line.find("Could not convert") != std::string::npos);
		EXPECT_EQ(said, 1u) << out;
		// Said before the quiet note was due, there is none after it.
		EXPECT_EQ(out.find("is anything publishing it?", out.find(c.line)), std::string::npos) << out;
		if (endsByItself)
		{
			EXPECT_EQ(code, 5) << out;
			EXPECT_NE(out.find("/hostcli_raw/rgbd/color: the stream stopped: " + c.line), std::string::npos) << out;
		}
	}
}

TEST(HostStreamCommand, StreamsAtOnceAreRecordedIntoOneBagEachUnderItsTopicWithTheirStamps)
{
	auto cameraA = startPeer({"images", "/hostcli_rec/a", "64", "48", "rgb8", "reliable", "50", "60"});
	auto cameraB = startPeer({"images", "/hostcli_rec/b", "32", "24", "mono8", "reliable", "50", "60"});
	auto tree = startPeer({"tf", "60"});
	const std::filesystem::path folder = HostTest::freshBuildFolder("host-stream-bags");
	const std::filesystem::path bag = folder / "recorded.db3";

	std::string out;
	ASSERT_EQ(runHost("stream 'ROS Image Stream' topicName=/hostcli_rec/a --and 'ROS Image Stream' topicName=/hostcli_rec/b --and 'ROS Tf Tracking Stream' "
					  "tfOriginFrame=world tfDestinationFrame=tool trackingInstrumentName=tool --frames 3 --seconds 30 --start-attempts 10 --save ROS.ROSBag " +
					  bag.string(),
				  out),
		0)
		<< out;
	// Each line names its topic; each stream delivers its own count.
	EXPECT_EQ(HostTest::countOf(out, "/hostcli_rec/a sample "), 3u) << out;
	EXPECT_EQ(HostTest::countOf(out, "/hostcli_rec/b sample "), 3u) << out;
	EXPECT_EQ(HostTest::countOf(out, "tool sample "), 3u) << out;
	EXPECT_NE(out.find("saved with ROS.ROSBag to " + bag.string() + ": status 0"), std::string::npos) << out;
	// The first image's stamp as printed (ms since the epoch) is the first stamp in the bag.
	const std::string marker = "/hostcli_rec/a sample 1: device ";
	const size_t at = out.find(marker);
	ASSERT_NE(at, std::string::npos) << out;
	const long firstMs = std::stol(out.substr(at + marker.size()));
	char seconds[64];
	std::snprintf(seconds, sizeof seconds, "time %.3f s to ", static_cast<double>(firstMs) / 1000.0);

	// Two cameras of one kind stay two topics, each with its own images.
	std::string imported;
	ASSERT_EQ(runHost("run ROS.ROSBag location=" + bag.string(), imported), 0) << imported;
	EXPECT_NE(imported.find("/hostcli_rec/a: image set, 3 image(s), 64x48, 3 channel(s), u8, " + std::string(seconds)), std::string::npos)
		<< seconds << "\n" << imported;
	EXPECT_NE(imported.find("/hostcli_rec/b: image set, 3 image(s), 32x24, 1 channel(s)"), std::string::npos) << imported;
	EXPECT_NE(imported.find("/tool: tracking sequence, 3 sample(s)"), std::string::npos) << imported;

	// A topic the bag lacks fails the load, naming the topic.
	std::string missing;
	EXPECT_EQ(runHost("run ROS.ROSBag location=" + bag.string() + " topics=/nosuch", missing), 3) << missing;
	EXPECT_NE(missing.find("Topic /nosuch not found in bag"), std::string::npos) << missing;
	EXPECT_NE(missing.find("status: 1"), std::string::npos) << missing;

	// What cannot save, and a stream list with a kind missing, are refused before recording.
	std::string refused;
	EXPECT_EQ(runHost("stream 'ROS Tf Tracking Stream' tfOriginFrame=world tfDestinationFrame=tool trackingInstrumentName=tool --frames 1 "
					  "--seconds 30 --start-attempts 10 --save ROS.ROSMaster " + (folder / "not-saved").string(),
				  refused),
		2)
		<< refused;
	EXPECT_NE(refused.find("algorithm 'ROS.ROSMaster' cannot save what the streams receive"), std::string::npos) << refused;
	EXPECT_EQ(refused.find("started"), std::string::npos) << refused;
	EXPECT_EQ(runHost("stream 'ROS Image Stream' topicName=/hostcli_rec/a --and --frames 1", refused), 2) << refused;
}

TEST(HostStreamCommand, ReceivedImagesAndPosesAreRelayedToOutputStreams)
{
	auto camera = startPeer({"images", "/hostcli_relay/in", "64", "48", "rgb8", "reliable", "50", "120"});
	auto tracker = startPeer({"poses", "/hostcli_relay", "120"});
	test_support::ChildProcess relay({std::getenv("TESSARYN_HOST") ? std::getenv("TESSARYN_HOST") : "tessaryn-host", "stream", "ROS Image Stream",
		"topicName=/hostcli_relay/in", "--relay", "ROS Image Stream", "topicName=/hostcli_relay/out", "parentTfFrame=relayed", "--and",
		"ROS Tracking Stream/Pose Stamped", "topicName=/hostcli_relay/pose_stamped", "--relay", "ROS Tracking Stream/Pose Stamped",
		"topicName=/hostcli_relay/pose_out", "tfFrame=relayed_base", "--seconds", "120"});
	auto images = startPeer({"listen-image", "/hostcli_relay/out", "2", "90"});
	auto poses = startPeer({"listen-pose", "/hostcli_relay/pose_out", "PoseStamped", "2", "90"});

	// Until both listeners heard two messages, or the relaying command ended early.
	std::vector<std::string> imageLines, poseLines;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
	while ((imageLines.size() < 2 || poseLines.size() < 2) && !relay.exited() && std::chrono::steady_clock::now() < end)
	{
		relay.read_some(std::chrono::milliseconds(0));
		imageLines = peerLines(*images, 2, std::chrono::milliseconds(100));
		poseLines = peerLines(*poses, 2, std::chrono::milliseconds(100));
	}
	relay.send_signal(SIGINT);
	EXPECT_EQ(relay.wait(std::chrono::seconds(60)), 0) << relay.output();
	EXPECT_NE(relay.output().find("relay: /hostcli_relay/in to /hostcli_relay/out (ROS Topic Image Stream)"), std::string::npos) << relay.output();
	EXPECT_NE(relay.output().find("relay to /hostcli_relay/pose_out started (running)"), std::string::npos) << relay.output();
	ASSERT_EQ(imageLines.size(), 2u) << relay.output();
	auto f = fields(imageLines[0]);
	ASSERT_EQ(f.size(), 8u) << imageLines[0];
	EXPECT_EQ(f[1] + " " + f[2] + " " + f[3] + " " + f[4], "relayed 64 48 rgb8") << imageLines[0];
	ASSERT_EQ(poseLines.size(), 2u) << relay.output();
	f = fields(poseLines[0]);
	ASSERT_EQ(f.size(), 9u) << poseLines[0];
	EXPECT_EQ(f[0], "relayed_base") << poseLines[0];
	EXPECT_EQ(f[2].substr(0, 4), "0.10") << poseLines[0];
}

TEST(HostStreamCommand, TopicsListsWhatThePanelsOfferAndAQuietTopicIsReported)
{
	auto camera = startPeer({"images", "/hostcli_list/image", "16", "12", "mono8", "reliable", "50", "60"});
	auto tree = startPeer({"tf", "60"});
	// Discovery may take more than one look on a loaded machine.
	std::string out;
	for (int attempt = 0; attempt < 6; ++attempt)
	{
		out.clear();
		ASSERT_EQ(runHost("topics --seconds 5", out), 0) << out;
		if (out.find("  /hostcli_list/image\tsensor_msgs/Image\n") != std::string::npos && out.find("TF frames:\n") != std::string::npos &&
			out.find("  tool\n") != std::string::npos)
			break;
	}
	EXPECT_NE(out.find("topics (of the types the streams read):\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  /hostcli_list/image\tsensor_msgs/Image\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  world\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  tool\n"), std::string::npos) << out;

	// Nothing publishes this topic: said while waiting, and no success at the end.
	std::string quiet;
	EXPECT_EQ(runHost("stream 'ROS Image Stream' topicName=/hostcli_list/nobody --seconds 4", quiet), 5) << quiet;
	EXPECT_NE(quiet.find("/hostcli_list/nobody: no sample after 3 s; is anything publishing it?"), std::string::npos) << quiet;
	EXPECT_NE(quiet.find("/hostcli_list/nobody: no sample received"), std::string::npos) << quiet;
	// A TF stream whose frames never arrive fails with the reason.
	std::string noFrame;
	EXPECT_EQ(runHost("stream 'ROS Tf Tracking Stream' tfOriginFrame=world tfDestinationFrame=nowhere trackingInstrumentName=x --seconds 4", noFrame), 5)
		<< noFrame;
	EXPECT_NE(noFrame.find("nowhere: no sample received (last logged: Could not find transform between world and nowhere)"), std::string::npos) << noFrame;
}

TEST(HostStreamCommand, ShowRendersTheCreateStreamPanelOfEachKind)
{
	const std::filesystem::path folder = HostTest::freshBuildFolder("host-stream-shots");
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"ROS Image Stream", "'Stream Properties/topicName=/restored/image'"},
		{"ROS Tracking Stream/Transform Stamped", "trackingInstrumentName=probe"},
		{"ROS Tf Tracking Stream", "tfOriginFrame=world"},
		{"ROS RGBD Image Stream", "worldTfFrame=map"},
	};
	int index = 0;
	for (const auto& [kind, setting] : cases)
	{
		const std::filesystem::path file = folder / ("kind" + std::to_string(++index) + ".png");
		std::filesystem::remove(file);
		std::string out;
		EXPECT_EQ(runHost("show ROS.InputStream 'ROS Stream Type=" + kind + "' " + setting + " --screenshot " + file.string(), out), 0) << kind << "\n" << out;
		EXPECT_GT(std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0u, 1000u) << kind;
	}
	std::string out;
	EXPECT_EQ(runHost("show ROS.InputStream 'ROS Stream Type=ROS Tf Tracking Stream' topicName=/x", out), 2) << out;
	EXPECT_NE(out.find("has no parameter 'topicName'"), std::string::npos) << out;
}
