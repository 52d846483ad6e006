// tessaryn-host driving the live streams as a user would: "stream KIND key=value ..." against
// the peer program in another process, and "show" of the create-stream panel.

#include "StreamsTestSupport.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using Tessaryn::ROS::test::startPeer;

namespace
{
	int runHost(const std::string& args, std::string& output)
	{
		const char* hostProgram = std::getenv("TESSARYN_HOST");
		return HostTest::runCommand(std::string(hostProgram ? hostProgram : "tessaryn-host") + " " + args, output);
	}

	size_t countOf(const std::string& text, const std::string& part)
	{
		size_t n = 0;
		for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
			++n;
		return n;
	}
}

TEST(HostStreamCommand, ImagesFromAnotherProcessArePrintedWithStampAndSize)
{
	auto camera = startPeer({"images", "/hostcli/image", "64", "48", "rgb8", "reliable", "50", "60"});
	std::string out;
	EXPECT_EQ(runHost("stream 'ROS Image Stream' topicName=/hostcli/image --frames 3 --seconds 30", out), 0) << out;
	EXPECT_NE(out.find("stream: ROS Topic Image Stream (data kind 5)"), std::string::npos) << out;
	EXPECT_NE(out.find("started (state 4)"), std::string::npos) << out;
	EXPECT_EQ(countOf(out, " 1 image(s) 64x48x3 u8\n"), 3u) << out;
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
	EXPECT_EQ(countOf(poses, "device 12345 ms (1970-01-01T00:00:12.345Z)"), 2u) << poses;
	EXPECT_NE(poses.find("[tool at (100.0, 200.0, 300.0) mm, quality 1.00, 12345 ms]"), std::string::npos) << poses;

	std::string tf;
	EXPECT_EQ(runHost("stream 'ROS Tf Tracking Stream' tfOriginFrame=world tfDestinationFrame=tool trackingInstrumentName=tool --frames 2 --seconds 30", tf), 0)
		<< tf;
	EXPECT_NE(tf.find("stream: ROS tf Tracking Stream (data kind 9)"), std::string::npos) << tf;
	EXPECT_EQ(countOf(tf, "[tool at (500.0, -250.0, 1000.0) mm, quality 1.00, "), 2u) << tf;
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
	EXPECT_EQ(countOf(out, "colour 64x48x3 u8, depth 64x48x1 f32, camera pose (-1000.0, -2000.0, -3000.0) mm\n"), 2u) << out;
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
		{"stream 'ROS Image Stream' topicName=/hostcli_wrong/pose_stamped --seconds 20", 4,
			"Unexpected ROS topic type geometry_msgs/PoseStamped (expected sensor_msgs/Image)"},
		{"stream 'ROS Image Stream' --seconds 1", 3, "Could not create ROS stream with empty parameter topicName"},
		{"stream 'ROS Tf Tracking Stream' tfOriginFrame=world --seconds 1", 3, "Could not create ROS stream with empty parameter tfDestinationFrame"},
	};
	for (const auto& c : cases)
	{
		// The wrong type is refused only once the graph lists the topic: retry until it does.
		std::string out;
		int code = -1;
		for (int attempt = 0; attempt < 10; ++attempt)
		{
			out.clear();
			code = runHost(c.args, out);
			if (code == c.code)
				break;
		}
		EXPECT_EQ(code, c.code) << c.args << "\n" << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
	}
}

TEST(HostStreamCommand, ShowRendersTheCreateStreamPanelOfEachKind)
{
	const std::filesystem::path folder = std::filesystem::path(std::getenv("TESSARYN_BUILD_DIR") ? std::getenv("TESSARYN_BUILD_DIR") : ".") / "host-stream-shots";
	std::filesystem::create_directories(folder);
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
