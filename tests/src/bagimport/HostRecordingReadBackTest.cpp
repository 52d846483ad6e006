// Recordings of tessaryn-host "stream ... --save ROS.ROSBag", against publishers in other
// processes, read back by readers others wrote: the MCAP project's TypeScript library, and
// Python's sqlite3 with the CDR decoded by the test's own script. A quiet MCAP stream killed
// after its last message keeps every message; RGB-D depth is saved in ROS's depth units and
// the camera pose as TF has it, in the world frame; our importer gives both back exactly.

#include "RecordedBagDump.h"
#include "StreamsTestSupport.h"

#include "bagimport/ROSBagIoAlgorithm.h"

#include <Tessaryn/Data/Image.h>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <rclcpp/serialization.hpp>
#include <rclcpp/serialized_message.hpp>
#include <rosbag2_cpp/readers/sequential_reader.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

using RecordedBagDump::onTopic;
using Tessaryn::ROS::test::startPeer;
using Dumped = RecordedBagDump::Message;
namespace fs = std::filesystem;

namespace
{
	std::string hostProgram() { return std::getenv("TESSARYN_HOST") ? std::getenv("TESSARYN_HOST") : "tessaryn-host"; }

	/// Whether the MCAP project's reader is installed (by the mcap_js test fixture); a test
	/// that needs it skips without it, as the other MCAP reader tests do.
	bool mcapReaderAvailable()
	{
		return !HostTest::env("MCAP_JS_DIR").empty() && fs::exists(fs::path(HostTest::env("MCAP_JS_DIR")) / "node_modules" / "@mcap" / "core") &&
			std::system("command -v node >/dev/null 2>&1") == 0;
	}

	/// The messages of a storage file as read by a reader others wrote: the MCAP project's
	/// library for .mcap, Python's sqlite3 for .db3.
	std::vector<Dumped> readIndependently(const fs::path& file)
	{
		if (file.extension() != ".mcap")
			return RecordedBagDump::readDb3(file);
		// The script finds its packages from the folder it lies in.
		const fs::path script = fs::path(HostTest::env("MCAP_JS_DIR")) / ("dump_recorded_mcap." + std::to_string(getpid()) + ".mjs");
		fs::copy_file(HostTest::env("DUMP_RECORDED_MCAP"), script, fs::copy_options::overwrite_existing);
		auto messages = RecordedBagDump::run("node '" + script.string() + "' '" + file.string() + "'");
		fs::remove(script);
		return messages;
	}

	/// The x of each PoseStamped the file holds now, by our reader (a file still being written
	/// reads up to its last whole record); empty while it holds none.
	std::vector<double> posesReadByUs(const fs::path& file)
	{
		std::vector<double> x;
		try
		{
			rosbag2_cpp::readers::SequentialReader reader;
			rosbag2_storage::StorageOptions options;
			options.uri = file.string();
			reader.open(options, {"cdr", "cdr"});
			while (reader.has_next())
			{
				const auto raw = reader.read_next();
				rclcpp::SerializedMessage serialized(raw->serialized_data->buffer_length);
				std::memcpy(serialized.get_rcl_serialized_message().buffer, raw->serialized_data->buffer, raw->serialized_data->buffer_length);
				serialized.get_rcl_serialized_message().buffer_length = raw->serialized_data->buffer_length;
				geometry_msgs::msg::PoseStamped pose;
				rclcpp::Serialization<geometry_msgs::msg::PoseStamped>().deserialize_message(&serialized, &pose);
				x.push_back(pose.pose.position.x);
			}
		}
		catch (const std::exception&)
		{
			// Nothing whole in the file yet.
		}
		return x;
	}
}

TEST(HostRecordingReadBack, AQuietMcapStreamKilledAfterItsLastMessageKeepsEveryMessage)
{
	if (!mcapReaderAvailable())
		GTEST_SKIP() << "the MCAP project's reader (node, @mcap/core) is not available";
	// Five poses, then the publisher goes quiet: nothing more is written after the last.
	const int count = 5;
	auto publisher = startPeer({"pose-burst", "/hostrec_quiet/pose", std::to_string(count), "100", "300"});
	const fs::path bag = HostTest::freshBuildFolder("host-recording-quiet") / "quiet.mcap";
	const fs::path file = bag / "quiet.mcap_0.mcap";
	test_support::ChildProcess host({hostProgram(), "stream", "ROS Tracking Stream/Pose Stamped", "topicName=/hostrec_quiet/pose",
		"trackingInstrumentName=tool", "--seconds", "300", "--save", "ROS.ROSBag", bag.string()});
	const std::string last = "/hostrec_quiet/pose sample " + std::to_string(count) + ":";
	const auto received = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	while (host.output().find(last) == std::string::npos && !host.exited() && std::chrono::steady_clock::now() < received)
		host.read_some(std::chrono::milliseconds(100));
	ASSERT_NE(host.output().find(last), std::string::npos) << host.output();
	// The recorder stays up; the file gets the last messages on its own.
	const auto flushed = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (posesReadByUs(file).size() < static_cast<size_t>(count) && std::chrono::steady_clock::now() < flushed)
		host.read_some(std::chrono::milliseconds(100));
	host.send_signal(SIGKILL);
	host.wait(std::chrono::seconds(30));

	const std::vector<double> ours = posesReadByUs(file);
	ASSERT_EQ(ours.size(), static_cast<size_t>(count)) << host.output();
	const auto theirs = onTopic(readIndependently(file), "/hostrec_quiet/pose");
	ASSERT_EQ(theirs.size(), static_cast<size_t>(count));
	for (int i = 0; i < count; ++i)
	{
		EXPECT_NEAR(ours[static_cast<size_t>(i)], i / 1000.0, 1e-12);
		EXPECT_EQ(theirs[static_cast<size_t>(i)].type, "geometry_msgs/PoseStamped");
		ASSERT_EQ(theirs[static_cast<size_t>(i)].numbers("p").size(), 3u);
		EXPECT_NEAR(theirs[static_cast<size_t>(i)].numbers("p")[0], i / 1000.0, 1e-12);
	}
}

TEST(HostRecordingReadBack, RGBDDepthAndCameraPoseAreSavedAsROSToolsReadThemAndImportBackExactly)
{
	// Depth pixels 0, 65535 and 1000 + i + k; the depth camera at (1, 2, 3) m in the world,
	// turned 90 degrees about z.
	auto camera = startPeer({"rgbd", "/hostrec_conv/rgbd", "rgb8", "120", "reliable", "turned"});
	const double half = std::sqrt(0.5);
	const fs::path folder = HostTest::freshBuildFolder("host-recording-rgbd-conventions");
	for (const std::string storage : {"db3", "mcap"})
	{
		SCOPED_TRACE(storage);
		if (storage == "mcap" && !mcapReaderAvailable())
			GTEST_SKIP() << "the MCAP project's reader (node, @mcap/core) is not available";
		const fs::path bag = folder / ("rgbd." + storage);
		std::string out;
		ASSERT_EQ(HostTest::runCommand(hostProgram() + " stream 'ROS RGBD Image Stream' colorCameraInfoTopicName=/hostrec_conv/rgbd/color/camera_info "
										   "depthCameraInfoTopicName=/hostrec_conv/rgbd/depth/camera_info colorImageTopicName=/hostrec_conv/rgbd/color "
										   "depthImageTopicName=/hostrec_conv/rgbd/depth colorCameraTfFrame=color_link depthCameraTfFrame=depth_link "
										   "worldTfFrame=world --frames 2 --seconds 90 --start-attempts 20 --save ROS.ROSBag " + bag.string(),
					  out),
			0)
			<< out;

		// Another reader: 16-bit depth in millimetres, every pixel as the camera sent it.
		const auto messages = readIndependently(bag / ("rgbd." + storage + "_0." + storage));
		const auto depth = onTopic(messages, "/hostrec_conv/rgbd/depth");
		ASSERT_EQ(depth.size(), 2u) << out;
		std::vector<std::vector<double>> sent;
		for (const auto& image : depth)
		{
			EXPECT_EQ(image.type, "sensor_msgs/Image");
			EXPECT_EQ(image.fields.at("enc"), "16UC1");
			EXPECT_EQ(image.fields.count("64x48"), 1u);
			EXPECT_EQ(image.fields.at("step"), "128");
			const auto values = image.numbers("values");
			ASSERT_EQ(values.size(), 64u * 48u);
			EXPECT_EQ(values[0], 0.0);
			EXPECT_EQ(values[1], 65535.0);
			const double first = values[2] - 2;
			EXPECT_GE(first, 1000.0);
			for (size_t k = 2; k < values.size(); ++k)
				ASSERT_EQ(values[k], first + static_cast<double>(k)) << "pixel " << k;
			sent.push_back(values);
		}
		// The depth camera's pose in the world frame, as TF has it.
		const auto poses = onTopic(messages, "/hostrec_conv/rgbd/camera_pose");
		ASSERT_EQ(poses.size(), 2u);
		for (const auto& pose : poses)
			RecordedBagDump::expectPose(pose, "world", {1, 2, 3}, Eigen::Quaterniond(half, 0, 0, half));

		// Our importer: the depth values the stream held (millimetres), and the same pose.
		Tessaryn::ROS::ROSBagIoAlgorithm importer;
		importer.setLocation(bag.string());
		importer.compute();
		ASSERT_EQ(importer.status(), 0);
		Tessaryn::OwningDataList imported = importer.takeOutput();
		const Tessaryn::SharedImageSet* depthSet = nullptr;
		const Tessaryn::TrackingSequence* poseSequence = nullptr;
		for (int i = 0; i < imported.size(); ++i)
		{
			if (auto* set = dynamic_cast<const Tessaryn::SharedImageSet*>(imported.getItem(i)); set && set->size() > 0 && set->mem(0)->channels() == 1)
				depthSet = set;
			if (auto* sequence = dynamic_cast<const Tessaryn::TrackingSequence*>(imported.getItem(i)))
				poseSequence = sequence;
		}
		ASSERT_NE(depthSet, nullptr);
		ASSERT_EQ(depthSet->size(), 2);
		for (int i = 0; i < 2; ++i)
		{
			const Tessaryn::MemImage* image = depthSet->mem(i);
			ASSERT_EQ(image->type(), Tessaryn::PixelType::UShort);
			ASSERT_EQ(image->width(), 64);
			ASSERT_EQ(image->height(), 48);
			const auto* pixels = static_cast<const std::uint16_t*>(image->data());
			for (size_t k = 0; k < sent[static_cast<size_t>(i)].size(); ++k)
				ASSERT_EQ(static_cast<double>(pixels[k]), sent[static_cast<size_t>(i)][k]) << "image " << i << " pixel " << k;
		}
		ASSERT_NE(poseSequence, nullptr);
		ASSERT_EQ(poseSequence->size(), 2);
		Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
		expected.topLeftCorner<2, 2>() << 0, -1, 1, 0;
		expected.topRightCorner<3, 1>() << 1000, 2000, 3000;
		for (int i = 0; i < 2; ++i)
			EXPECT_LT((poseSequence->matrix(i) - expected).cwiseAbs().maxCoeff(), 1e-6) << poseSequence->matrix(i);
	}
}
