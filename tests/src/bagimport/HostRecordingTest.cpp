// tessaryn-host recording live streams into bags with "stream ... --save ROS.ROSBag LOCATION",
// against publishers in other processes: the topics the streams get, what is saved when a
// stream falls short, targets refused before recording, RGB-D frames, bags left by a kill, and
// what a recording keeps when a reader holds its file, a stream does not start or the disk fills,
// frames that arrive while a write waits, a stream that stops on what it cannot read, stop
// signals (a second one, two at once, during a start) and an output whose reader went away.

#include "StreamsTestSupport.h"
#include "TestEnv.h"

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <rclcpp/serialization.hpp>
#include <rclcpp/serialized_message.hpp>
#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_storage/metadata_io.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using Tessaryn::ROS::test::startPeer;
namespace fs = std::filesystem;

namespace
{
	std::string hostProgram() { return std::getenv("TESSARYN_HOST") ? std::getenv("TESSARYN_HOST") : "tessaryn-host"; }

	int runHost(const std::string& args, std::string& output) { return HostTest::runCommand(hostProgram() + " " + args, output); }

	std::unique_ptr<test_support::ChildProcess> startRecordingPeer(const std::vector<std::string>& args)
	{
		std::vector<std::string> argv{std::getenv("RECORDING_TEST_PEER") ? std::getenv("RECORDING_TEST_PEER") : "recording_test_peer"};
		argv.insert(argv.end(), args.begin(), args.end());
		return std::make_unique<test_support::ChildProcess>(argv);
	}

	template <typename Msg>
	Msg decode(const rosbag2_storage::SerializedBagMessage& raw)
	{
		rclcpp::SerializedMessage serialized(raw.serialized_data->buffer_length);
		std::memcpy(serialized.get_rcl_serialized_message().buffer, raw.serialized_data->buffer, raw.serialized_data->buffer_length);
		serialized.get_rcl_serialized_message().buffer_length = raw.serialized_data->buffer_length;
		Msg message;
		rclcpp::Serialization<Msg>().deserialize_message(&serialized, &message);
		return message;
	}

	/// What a bag holds per topic: its type, and the x of each pose in millimetres or the
	/// encoding and the whole seconds of the stamp of each image.
	struct Topic
	{
		std::string type;
		std::vector<double> xMm;
		std::vector<std::string> encodings;
		std::vector<int32_t> imageSeconds;
		size_t count() const { return type == "geometry_msgs/PoseStamped" ? xMm.size() : encodings.size(); }
	};

	std::map<std::string, Topic> readBag(const std::string& uri)
	{
		rosbag2_cpp::readers::SequentialReader reader;
		rosbag2_storage::StorageOptions options;
		options.uri = uri;
		reader.open(options, {"cdr", "cdr"});
		std::map<std::string, Topic> topics;
		for (const auto& t : reader.get_all_topics_and_types())
			topics[t.name].type = t.type;
		while (reader.has_next())
		{
			const auto message = reader.read_next();
			Topic& topic = topics[message->topic_name];
			if (topic.type == "geometry_msgs/PoseStamped")
				topic.xMm.push_back(decode<geometry_msgs::msg::PoseStamped>(*message).pose.position.x * 1000.0);
			else
			{
				const auto image = decode<sensor_msgs::msg::Image>(*message);
				topic.encodings.push_back(image.encoding);
				topic.imageSeconds.push_back(image.header.stamp.sec);
			}
		}
		return topics;
	}

	const std::string tfStream = "'ROS Tf Tracking Stream' tfOriginFrame=world trackingInstrumentName=tool tfDestinationFrame=";
}

TEST(HostRecording, EachStreamGetsATopicOfItsOwnAfterItsNameIsMadeValid)
{
	// Four trajectories, told apart by their x: the pose topic from 0 mm, the frames from
	// 1000, 2000 and 3000 mm on.
	auto poses = startRecordingPeer({"pose", "/tool", "0", "50", "120"});
	auto tool = startRecordingPeer({"tf", "world", "tool", "1000", "50", "120"});
	auto dashed = startRecordingPeer({"tf", "world", "tool-1", "2000", "50", "120"});
	auto underscored = startRecordingPeer({"tf", "world", "tool_1", "3000", "50", "120"});
	const fs::path bag = HostTest::freshBuildFolder("host-recording-names") / "names.db3";
	std::string out;
	ASSERT_EQ(runHost("stream 'ROS Tracking Stream/Pose Stamped' topicName=/tool trackingInstrumentName=tool --and " + tfStream + "tool --and " + tfStream +
						  "tool-1 --and " + tfStream + "tool_1 --frames 3 --seconds 90 --start-attempts 20 --save ROS.ROSBag " + bag.string(),
				  out),
		0)
		<< out;
	EXPECT_NE(out.find("/tool as /tool, tool as /tool_2, tool-1 as /tool_1, tool_1 as /tool_1_2"), std::string::npos) << out;

	const auto topics = readBag(bag.string());
	const std::map<std::string, double> firstX = {{"/tool", 0}, {"/tool_2", 1000}, {"/tool_1", 2000}, {"/tool_1_2", 3000}};
	EXPECT_EQ(topics.size(), firstX.size()) << out;
	for (const auto& [name, x0] : firstX)
	{
		SCOPED_TRACE(name);
		ASSERT_EQ(topics.count(name), 1u) << out;
		const Topic& topic = topics.at(name);
		EXPECT_EQ(topic.type, "geometry_msgs/PoseStamped");
		ASSERT_EQ(topic.xMm.size(), 3u);
		for (double x : topic.xMm)
			EXPECT_TRUE(x >= x0 - 0.01 && x < x0 + 1000) << x;
	}
}

TEST(HostRecording, WhatArrivedIsSavedWhenAStreamFallsShortOfFrames)
{
	auto poses = startRecordingPeer({"pose", "/hostrec_short/pose", "0", "100", "60"});
	const fs::path bag = HostTest::freshBuildFolder("host-recording-short") / "short.mcap";
	std::string out;
	EXPECT_EQ(runHost("stream 'ROS Tracking Stream/Pose Stamped' topicName=/hostrec_short/pose trackingInstrumentName=tool --frames 1000 --seconds 4 "
					  "--save ROS.ROSBag " + bag.string(),
				  out),
		5)
		<< out;
	const size_t received = HostTest::countOf(out, "/hostrec_short/pose sample ");
	ASSERT_GT(received, 0u) << out;
	EXPECT_NE(out.find(std::to_string(received) + " of 1000 samples"), std::string::npos) << out;
	EXPECT_NE(out.find("saved with ROS.ROSBag to " + bag.string() + ": status 0"), std::string::npos) << out;
	EXPECT_EQ(readBag(bag.string()).at("/hostrec_short/pose").count(), received);
}

TEST(HostRecording, AnUnusableTargetIsRefusedBeforeAnyStreamStartsAndLeavesNothing)
{
	const fs::path folder = HostTest::freshBuildFolder("host-recording-refused");
	std::ofstream(folder / "plain-file") << "not a folder";
	// A path longer than SQLite takes, every name in it of a length the system allows.
	fs::path deep = folder;
	while (deep.string().size() < 480)
		deep /= std::string(60, 'd');
	struct Case
	{
		std::string location;
		std::string reason;
	};
	const std::vector<Case> cases = {
		{"/proc/hostrec.db3", "Failed to create bag directory"},
		{(folder / "plain-file" / "x.db3").string(), "Could not create directory"},
		// The folder's name fits, the storage file's name in it (the folder's name + "_0.db3") does not.
		{(folder / (std::string(246, 'n') + ".db3")).string(), "File name too long"},
		{(deep / "long-path.db3").string(), "more than the 504 SQLite accepts"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.location);
		std::string out;
		EXPECT_EQ(runHost("stream " + tfStream + "tool --seconds 5 --save ROS.ROSBag '" + c.location + "'", out), 2) << out;
		EXPECT_NE(out.find("cannot save to " + c.location + ": "), std::string::npos) << out;
		EXPECT_NE(out.find(c.reason), std::string::npos) << out;
		EXPECT_EQ(out.find("started"), std::string::npos) << out;
		// Nothing blocks a retry at the same place.
		std::error_code ec;
		EXPECT_FALSE(fs::exists(c.location, ec));
	}
}

TEST(HostRecording, RGBDFramesAreSavedWithTheirDepthImagesAndCameraPoses)
{
	auto camera = startPeer({"rgbd", "/hostrec/rgbd", "bgr8", "90"});
	const fs::path bag = HostTest::freshBuildFolder("host-recording-rgbd") / "rgbd.db3";
	std::string out;
	ASSERT_EQ(runHost("stream 'ROS RGBD Image Stream' colorCameraInfoTopicName=/hostrec/rgbd/color/camera_info "
					  "depthCameraInfoTopicName=/hostrec/rgbd/depth/camera_info colorImageTopicName=/hostrec/rgbd/color "
					  "depthImageTopicName=/hostrec/rgbd/depth colorCameraTfFrame=color_link depthCameraTfFrame=depth_link worldTfFrame=world "
					  "--frames 2 --seconds 60 --start-attempts 20 --save ROS.ROSBag " + bag.string(),
				  out),
		0)
		<< out;
	const auto topics = readBag(bag.string());
	ASSERT_EQ(topics.size(), 3u) << out;
	EXPECT_EQ(topics.at("/hostrec/rgbd/color").encodings, std::vector<std::string>(2, "rgb8"));
	EXPECT_EQ(topics.at("/hostrec/rgbd/depth").encodings, std::vector<std::string>(2, "16UC1"));
	// The depth camera's pose in the world, as TF has it: at (1, 2, 3) m.
	EXPECT_EQ(topics.at("/hostrec/rgbd/camera_pose").xMm, std::vector<double>(2, 1000.0));
}

TEST(HostRecording, AKilledRecordingLeavesABagThatReadsAsTheMessagesItHolds)
{
	// Images larger than an MCAP chunk, so that each reaches the file when written.
	auto camera = startPeer({"images", "/hostrec_kill/image", "640", "480", "rgb8", "reliable", "100", "120"});
	const fs::path folder = HostTest::freshBuildFolder("host-recording-kill");
	for (const std::string storage : {"db3", "mcap"})
	{
		SCOPED_TRACE(storage);
		const fs::path bag = folder / ("killed." + storage);
		test_support::ChildProcess host({hostProgram(), "stream", "ROS Image Stream", "topicName=/hostrec_kill/image", "--seconds", "120", "--save",
			"ROS.ROSBag", bag.string()});
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
		while (host.output().find("sample 4:") == std::string::npos && !host.exited() && std::chrono::steady_clock::now() < end)
			host.read_some(std::chrono::milliseconds(100));
		host.send_signal(SIGKILL);
		host.wait(std::chrono::seconds(30));
		const size_t printed = HostTest::countOf(host.output(), "/hostrec_kill/image sample ");
		ASSERT_GE(printed, 4u) << host.output();
		// No metadata claims what is not there; the storage file reads as what it holds: every
		// sample printed was written before it was printed.
		EXPECT_FALSE(fs::exists(bag / "metadata.yaml"));
		const auto topics = readBag((bag / ("killed." + storage + "_0." + storage)).string());
		ASSERT_EQ(topics.count("/hostrec_kill/image"), 1u);
		const size_t saved = topics.at("/hostrec_kill/image").count();
		EXPECT_GE(saved, printed);
		EXPECT_LE(saved, printed + 1);
	}
}

TEST(HostRecording, CtrlCSaysWhatIsBeingSavedAndFinishesTheBag)
{
	auto poses = startRecordingPeer({"pose", "/hostrec_int/pose", "0", "50", "120"});
	const fs::path bag = HostTest::freshBuildFolder("host-recording-interrupt") / "interrupted.db3";
	test_support::ChildProcess host({hostProgram(), "stream", "ROS Tracking Stream/Pose Stamped", "topicName=/hostrec_int/pose", "trackingInstrumentName=tool",
		"--seconds", "120", "--save", "ROS.ROSBag", bag.string()});
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
	while (host.output().find("sample 3:") == std::string::npos && !host.exited() && std::chrono::steady_clock::now() < end)
		host.read_some(std::chrono::milliseconds(100));
	host.send_signal(SIGINT);
	ASSERT_EQ(host.wait(std::chrono::seconds(60)), 0) << host.output();
	const size_t received = HostTest::countOf(host.output(), "/hostrec_int/pose sample ");
	EXPECT_NE(host.output().find("saving " + std::to_string(received) + " of /hostrec_int/pose to " + bag.string() +
				  " (a second Ctrl-C or SIGTERM ends at once: the bag keeps what reached the disk, without metadata.yaml)"),
		std::string::npos)
		<< host.output();
	EXPECT_TRUE(fs::exists(bag / "metadata.yaml"));
	EXPECT_EQ(readBag(bag.string()).at("/hostrec_int/pose").count(), received);
}


namespace
{
	/// What metadata.yaml of a bag folder says each topic holds.
	std::map<std::string, size_t> metadataCounts(const fs::path& bag)
	{
		std::map<std::string, size_t> counts;
		for (const auto& topic : rosbag2_storage::MetadataIo().read_metadata(bag.string()).topics_with_message_count)
			counts[topic.topic_metadata.name] = topic.message_count;
		return counts;
	}

	/// A host command line run through the shell with its errors in its output.
	std::unique_ptr<test_support::ChildProcess> startHost(const std::string& args)
	{
		return std::make_unique<test_support::ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", "exec " + hostProgram() + " " + args + " 2>&1"});
	}

	bool waitFor(test_support::ChildProcess& process, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(90))
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while (process.output().find(text) == std::string::npos && !process.exited() && std::chrono::steady_clock::now() < end)
			process.read_some(std::chrono::milliseconds(100));
		return process.output().find(text) != std::string::npos;
	}

	/// A host command line run in the background of a shell, which says its pid ("host pid N")
	/// and how it ended ("host ended with S": 128 and the number of the signal that ended it).
	/// Its errors go to the test's output, and so does its output, unless `reader` (a shell
	/// command) reads it.
	std::unique_ptr<test_support::ChildProcess> startHostInShell(const std::string& args, const std::string& reader = {})
	{
		const std::string host = "{ " + hostProgram() + " " + args + " 2>&3 & echo \"host pid $!\" >&3; wait $!; echo \"host ended with $?\" >&3; }";
		return std::make_unique<test_support::ChildProcess>(
			std::vector<std::string>{"/bin/bash", "-c", "exec 3>&1; " + host + (reader.empty() ? std::string() : " | { " + reader + "; }")});
	}

	pid_t hostPid(const test_support::ChildProcess& shell) { return std::stoi(shell.output().substr(shell.output().find("host pid ") + 9)); }

	/// What the shell of `startHostInShell` said of the host's end, once it did.
	std::string hostEnd(test_support::ChildProcess& shell)
	{
		if (!waitFor(shell, "host ended with "))
			return "not ended";
		const std::string& out = shell.output();
		const size_t at = out.find("host ended with ") + 16;
		return out.substr(at, out.find('\n', at) - at);
	}
}

TEST(HostRecording, AReaderHoldingTheFileWhenTheRecordingEndsCostsNothing)
{
	auto camera = startPeer({"images", "/hostrec_lock/image", "64", "48", "rgb8", "reliable", "30", "120"});
	const fs::path folder = HostTest::freshBuildFolder("host-recording-lock");
	// A reader that lets go while the recording waits for it, and one that holds on past the wait.
	for (const bool letsGo : {true, false})
	{
		SCOPED_TRACE(letsGo ? "lets go" : "holds on");
		const fs::path bag = folder / (letsGo ? "released.db3" : "held.db3");
		const fs::path file = bag / (bag.filename().string() + "_0.db3");
		auto host = startHost("stream 'ROS Image Stream' topicName=/hostrec_lock/image --frames 20 --seconds 90 --save ROS.ROSBag " + bag.string());
		ASSERT_TRUE(waitFor(*host, "sample 3:")) << host->output();
		// Another program reading the growing file, as an importer or the sqlite3 tool does.
		sqlite3* reader = nullptr;
		ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
		ASSERT_EQ(sqlite3_exec(reader, "SELECT COUNT(*) FROM messages", nullptr, nullptr, nullptr), SQLITE_OK);
		if (letsGo)
		{
			EXPECT_TRUE(waitFor(*host, "waiting up to")) << host->output();
			sqlite3_close(reader);
			reader = nullptr;
		}
		ASSERT_EQ(host->wait(std::chrono::seconds(120)), 0) << host->output();
		const std::string& out = host->output();
		const size_t printed = HostTest::countOf(out, "/hostrec_lock/image sample ");
		ASSERT_EQ(printed, 20u) << out;
		EXPECT_EQ(out.find("saving failed"), std::string::npos) << out;
		// Everything is kept and described, in one file or in the file and its log.
		EXPECT_EQ(metadataCounts(bag).at("/hostrec_lock/image"), printed);
		EXPECT_EQ(readBag(bag.string()).at("/hostrec_lock/image").count(), printed);
		EXPECT_EQ(fs::exists(file.string() + "-wal"), !letsGo) << out;
		EXPECT_EQ(out.find(file.string() + "-wal") != std::string::npos, !letsGo) << out;
		if (reader)
			sqlite3_close(reader);
	}
}

TEST(HostRecording, AStreamThatDoesNotStartKeepsWhatTheOtherStreamsRecorded)
{
	auto camera = startPeer({"images", "/hostrec_start/image", "64", "48", "rgb8", "reliable", "20", "120"});
	const fs::path bag = HostTest::freshBuildFolder("host-recording-start") / "started.db3";
	std::string out;
	// The image stream starts and records while the RGB-D stream tries in vain.
	EXPECT_EQ(runHost("stream 'ROS Image Stream' topicName=/hostrec_start/image --and 'ROS RGBD Image Stream' colorImageTopicName=/hostrec_start/none/color "
					  "depthImageTopicName=/hostrec_start/none/depth colorCameraInfoTopicName=/hostrec_start/none/color_info "
					  "depthCameraInfoTopicName=/hostrec_start/none/depth_info --start-attempts 3 --seconds 60 --save ROS.ROSBag " + bag.string(),
				  out),
		4)
		<< out;
	const size_t printed = HostTest::countOf(out, "/hostrec_start/image sample ");
	ASSERT_GT(printed, 0u) << out;
	EXPECT_NE(out.find("  /hostrec_start/image: " + std::to_string(printed) + " image(s)"), std::string::npos) << out;
	EXPECT_EQ(metadataCounts(bag), (std::map<std::string, size_t>{{"/hostrec_start/image", printed}}));
	EXPECT_EQ(readBag(bag.string()).at("/hostrec_start/image").count(), printed);
}

namespace
{
	/// The whole seconds of the device stamps of the sample lines of `topic`, in order.
	std::vector<int32_t> secondsOfLines(const std::string& out, const std::string& topic)
	{
		std::vector<int32_t> seconds;
		const std::regex line(topic + " sample \\d+: device (\\d+) ms");
		for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
			seconds.push_back(static_cast<int32_t>(std::stoll((*it)[1]) / 1000));
		return seconds;
	}

	/// The sample numbers of the lines of `topic`.
	std::set<long> samplesOfLines(const std::string& out, const std::string& topic)
	{
		std::set<long> samples;
		const std::regex line(topic + " sample (\\d+): ");
		for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
			samples.insert(std::stol((*it)[1]));
		return samples;
	}

	/// The samples a line "TOPIC: samples 3 to 5, 8 `what`" names.
	std::set<long> samplesNamed(const std::string& out, const std::string& topic, const std::string& what)
	{
		std::set<long> samples;
		std::smatch m;
		if (!std::regex_search(out, m, std::regex("\n" + topic + ": samples? ([0-9, to]+) " + what + "\n")))
			return samples;
		const std::string ranges = m[1];
		const std::regex range("(\\d+)(?: to (\\d+))?");
		for (auto it = std::sregex_iterator(ranges.begin(), ranges.end(), range); it != std::sregex_iterator(); ++it)
			for (long n = std::stol((*it)[1]); n <= std::stol((*it)[(*it)[2].matched ? 2 : 1]); ++n)
				samples.insert(n);
		return samples;
	}

	/// A recording onto a small disk that fills.
	struct FullDisk
	{
		std::string name;
		std::string storage;
		/// The camera: streams_test_peer's (recording_test_peer's when it starts with "noise").
		std::vector<std::string> camera;
		/// The disk's size in KiB, and where no file system can be made, how large a file may grow.
		int kib;
		int fileLimitKib;
	};
}

TEST(HostRecording, ARecordingThatFillsTheDiskKeepsWhatWasWritten)
{
	const std::string topic = "/hostrec_full/image";
	const std::vector<FullDisk> cases = {
		// Images of 900 KB take 2 MB a piece in a sqlite3 file and its log.
		{"db3", "db3", {"images", topic, "640", "480", "rgb8", "reliable", "20", "120"}, 6144, 2048},
		// MCAP compresses these to less than 1 KB; each is larger than a chunk, so it is
		// written at once.
		{"mcap", "mcap", {"images", topic, "640", "480", "rgb8", "reliable", "20", "120"}, 24, 2048},
		// Small images that do not compress wait in MCAP's open chunk for up to a second: the
		// chunk whose write finds the disk full loses them with it.
		{"mcap_chunks_held_back", "mcap", {"noise", topic, "48", "32", "400", "50", "120"}, 256, 256},
	};
	const fs::path folder = HostTest::freshBuildFolder("host-recording-full");
	std::string probe;
	// A small file system of its own, in a mount namespace of the command; where none can be
	// made, files of the host that may not grow past the size stand in for it.
	const bool ownDisk = HostTest::runCommand("unshare -m true", probe) == 0;
	for (const FullDisk& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<std::string> peerArgs = c.camera;
		const bool noise = peerArgs[0] == "noise";
		peerArgs[0] = "images";
		auto camera = noise ? startRecordingPeer(peerArgs) : startPeer(peerArgs);
		const fs::path disk = folder / ("disk-" + c.name), kept = folder / ("kept-" + c.name);
		fs::create_directories(disk);
		fs::create_directories(kept);
		const std::string bagName = "full." + c.storage;
		const std::string record = hostProgram() + " stream 'ROS Image Stream' topicName=" + topic + " --frames 300 --seconds 90 --save ROS.ROSBag " +
			(disk / bagName).string();
		const std::string command = ownDisk ? "unshare -m sh -c \"mount -t tmpfs -o size=" + std::to_string(c.kib) + "k tmpfs " + disk.string() + " && { " + record +
				"; status=\\$?; cp -a " + disk.string() + "/. " + kept.string() + "/; exit \\$status; }\""
											: "bash -c \"trap '' XFSZ; ulimit -f " + std::to_string(c.fileLimitKib) + "; " + record + "; status=\\$?; cp -a " + disk.string() + "/. " +
				kept.string() + "/; exit \\$status\"";
		std::string out;
		EXPECT_EQ(HostTest::runCommand(command, out), 6) << out;
		EXPECT_NE(out.find("saving to " + (disk / bagName).string() + " failed: "), std::string::npos) << out;
		// A sample's line means it is in the file; every sample received without a line is
		// named as not saved.
		const size_t printed = HostTest::countOf(out, topic + " sample ");
		EXPECT_LT(printed, 300u) << out;
		const std::set<long> said = samplesOfLines(out, topic), lost = samplesNamed(out, topic, "not saved");
		ASSERT_FALSE(said.empty()) << out;
		ASSERT_FALSE(lost.empty()) << out;
		EXPECT_EQ(said.size(), static_cast<size_t>(*said.rbegin())) << out;
		EXPECT_LT(*said.rbegin(), *lost.begin()) << out;
		EXPECT_EQ(said.size() + lost.size(), static_cast<size_t>(*lost.rbegin())) << out;
		EXPECT_NE(out.find("  " + topic + ": " + std::to_string(printed) + " image(s)"), std::string::npos) << out;
		EXPECT_EQ(out.find("  : "), std::string::npos) << out;
		const fs::path bag = kept / bagName;
		const auto topics = readBag((bag / (bagName + "_0." + c.storage)).string());
		ASSERT_EQ(topics.count(topic), 1u) << out;
		EXPECT_EQ(topics.at(topic).imageSeconds, secondsOfLines(out, topic)) << out;
		// metadata.yaml, when there was room for it, describes what the file holds.
		if (fs::exists(bag / "metadata.yaml"))
			EXPECT_EQ(metadataCounts(bag).at(topic), printed) << out;
		else
			EXPECT_NE(out.find("metadata.yaml"), std::string::npos) << out;
	}
}

namespace
{
	/// What the summary of a recording says of a topic: saved, received, dropped for want of
	/// buffer room and not saved.
	struct Accounted
	{
		long saved = -1, received = -1, dropped = 0, notSaved = 0;
	};

	Accounted accountedIn(const std::string& out, const std::string& topic)
	{
		std::smatch m;
		Accounted a;
		if (std::regex_search(out, m, std::regex("\n  " + topic + ": (\\d+) image\\(s\\)(?: of (\\d+) received)?(?:, (\\d+) dropped while the buffer was full)?(?:, (\\d+) not saved)?\n")))
		{
			a.saved = std::stol(m[1]);
			a.received = m[2].matched ? std::stol(m[2]) : a.saved;
			a.dropped = m[3].matched ? std::stol(m[3]) : 0;
			a.notSaved = m[4].matched ? std::stol(m[4]) : 0;
		}
		return a;
	}

	/// Another program holding the write lock of a recording's growing .db3 for a while.
	struct HeldLock
	{
		std::string name;
		int lockSeconds;
		std::string bufferOption;
		int exitCode;
	};

	void PrintTo(const HeldLock& lock, std::ostream* out) { *out << lock.name; }

	class HostRecordingWhileAWriteWaits : public ::testing::TestWithParam<HeldLock>
	{
	};
}

// While the lock is held a camera sends 45 frames (QVGA at 15 Hz, so that a busy machine keeps
// up with them): for 3 s, which the recording rides out with its buffer (or drops what a small
// buffer cannot hold), and for 10 s, past the 5 s a write waits for the lock.
INSTANTIATE_TEST_SUITE_P(Locks, HostRecordingWhileAWriteWaits,
	::testing::Values(HeldLock{"lock_3s", 3, "", 0}, HeldLock{"lock_3s_small_buffer", 3, "--save-buffer 1 ", 6}, HeldLock{"lock_10s", 10, "", 6}),
	[](const ::testing::TestParamInfo<HeldLock>& info) { return info.param.name; });

TEST_P(HostRecordingWhileAWriteWaits, EveryFrameSentIsSavedOrCountedAsNotSaved)
{
	const HeldLock& c = GetParam();
	const long frames = 45;
	const fs::path folder = HostTest::freshBuildFolder("host-recording-wait-" + c.name);
	const std::string topic = "/hostrec_wait/" + c.name;
	auto camera = startRecordingPeer({"images", topic, "320", "240", std::to_string(frames), "66", "120"});
	const fs::path bag = folder / (c.name + ".db3");
	const fs::path file = bag / (bag.filename().string() + "_0.db3");
	auto host = startHost("stream 'ROS Image Stream' topicName=" + topic + " --frames " + std::to_string(frames) + " --seconds 60 " + c.bufferOption +
		"--save ROS.ROSBag " + bag.string());
	ASSERT_TRUE(waitFor(*host, topic + " sample 3:")) << host->output();
	sqlite3* other = nullptr;
	ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
	sqlite3_busy_timeout(other, 10000);
	ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
	// The lock is held for its time, whatever the recording does meanwhile.
	const auto release = std::chrono::steady_clock::now() + std::chrono::seconds(c.lockSeconds);
	while (std::chrono::steady_clock::now() < release)
		host->read_some(std::chrono::milliseconds(100));
	EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
	sqlite3_close(other);
	EXPECT_EQ(host->wait(std::chrono::seconds(120)), c.exitCode) << host->output();
	const std::string& out = host->output();

	// Every frame the camera sent arrived, and is saved, dropped or not saved, as said.
	EXPECT_NE(out.find(topic + " samples: " + std::to_string(frames) + " in"), std::string::npos) << out;
	const Accounted a = accountedIn(out, topic);
	EXPECT_EQ(a.received, frames) << out;
	EXPECT_EQ(a.saved + a.dropped + a.notSaved, frames) << out;
	const auto topics = readBag(bag.string());
	ASSERT_EQ(topics.count(topic), 1u) << out;
	const std::vector<int32_t>& seconds = topics.at(topic).imageSeconds;
	EXPECT_EQ(static_cast<long>(seconds.size()), a.saved) << out;
	// What is saved is in order, without repeats, from the first frame on.
	ASSERT_FALSE(seconds.empty());
	EXPECT_EQ(seconds.front(), 1000);
	for (size_t k = 1; k < seconds.size(); ++k)
		EXPECT_GT(seconds[k], seconds[k - 1]);
	if (c.lockSeconds == 3 && c.bufferOption.empty())
	{
		EXPECT_EQ(a.saved, frames) << out;
		EXPECT_EQ(seconds.back(), 1000 + frames - 1);
		EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
	}
	else if (c.lockSeconds == 3)
	{
		// Dropping is said once, when it starts, and once the buffer has room again; the summary
		// names the samples dropped, exactly those the file lacks (frame n stamped 999 + n s).
		EXPECT_GT(a.dropped, 0) << out;
		EXPECT_EQ(a.notSaved, 0) << out;
		EXPECT_EQ(HostTest::countOf(out, topic + ": the recording's buffer is full"), 1u) << out;
		EXPECT_EQ(HostTest::countOf(out, topic + ": the buffer has room again"), 1u) << out;
		const std::set<long> dropped = samplesNamed(out, topic, "dropped while the buffer was full");
		EXPECT_EQ(static_cast<long>(dropped.size()), a.dropped) << out;
		for (long n = 1; n <= frames; ++n)
			EXPECT_NE(std::count(seconds.begin(), seconds.end(), 999 + n), static_cast<long>(dropped.count(n))) << n << "\n" << out;
		EXPECT_NE(out.find("the recording is incomplete: " + std::to_string(a.dropped) + " message(s) dropped"), std::string::npos) << out;
		EXPECT_EQ(metadataCounts(bag).at(topic), static_cast<size_t>(a.saved));
	}
	else
	{
		// The write gave up: what waited and what came after is not saved, and said so.
		EXPECT_NE(out.find("database is locked; the recording ends"), std::string::npos) << out;
		EXPECT_GT(a.notSaved, 0) << out;
		EXPECT_EQ(a.dropped, 0) << out;
		EXPECT_NE(out.find(topic + ": samples " + std::to_string(a.saved + 1) + " to " + std::to_string(frames) + " not saved"), std::string::npos)
			<< out;
		EXPECT_EQ(metadataCounts(bag).at(topic), static_cast<size_t>(a.saved));
	}
}

TEST(HostRecording, AStreamThatStopsOnWhatItCannotReadEndsTheCommandAtOnceSayingWhy)
{
	// Depth in metres as float, which the RGB-D stream does not take: it stops at its first frame.
	auto camera = startPeer({"rgbd", "/hostrec_bad/rgbd", "rgb8", "120", "reliable", "32FC1"});
	const fs::path bag = HostTest::freshBuildFolder("host-recording-bad") / "bad.db3";
	// Far longer than the test waits: the command ends because the stream stopped.
	auto host = startHost("stream 'ROS RGBD Image Stream' colorCameraInfoTopicName=/hostrec_bad/rgbd/color/camera_info "
						  "depthCameraInfoTopicName=/hostrec_bad/rgbd/depth/camera_info colorImageTopicName=/hostrec_bad/rgbd/color "
						  "depthImageTopicName=/hostrec_bad/rgbd/depth colorCameraTfFrame=color_link depthCameraTfFrame=depth_link worldTfFrame=world "
						  "--seconds 600 --start-attempts 20 --save ROS.ROSBag " + bag.string());
	EXPECT_EQ(host->wait(std::chrono::seconds(90)), 5) << host->output();
	const std::string& out = host->output();
	EXPECT_NE(out.find("/hostrec_bad/rgbd/color: the stream stopped: Expected encoding 16UC1 for depth image, got 32FC1"), std::string::npos) << out;
	EXPECT_EQ(out.find("is anything publishing it?"), std::string::npos) << out;
	EXPECT_NE(out.find("nothing received to save"), std::string::npos) << out;
	EXPECT_FALSE(fs::exists(bag));
}

TEST(HostRecording, AFailedBackgroundWriteOfAQuietMcapRecordingIsSaidWhenItHappens)
{
	// A burst of 20 small images that do not compress, then nothing: they wait in the open
	// chunk until its background flush, which finds the disk full.
	auto camera = startRecordingPeer({"images", "/hostrec_quiet/image", "64", "48", "20", "20", "120"});
	const fs::path disk = HostTest::freshBuildFolder("host-recording-full-disk");
	const fs::path bag = disk / "quiet.mcap";
	const std::string record = hostProgram() + " stream 'ROS Image Stream' topicName=/hostrec_quiet/image --seconds 600 --save ROS.ROSBag " + bag.string();
	std::string probe;
	// A small file system of its own where one can be made, else a file size limit.
	const std::string command = HostTest::runCommand("unshare -m true", probe) == 0
		? "unshare -m sh -c \"mount -t tmpfs -o size=64k tmpfs " + disk.string() + " && exec " + record + " 2>&1\""
		: "exec bash -c \"trap '' XFSZ; ulimit -f 64; exec " + record + " 2>&1\"";
	auto host = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", "exec " + command});
	// Said while the recording still runs, not at its end.
	ASSERT_TRUE(waitFor(*host, "write failed: ")) << host->output();
	EXPECT_FALSE(host->exited()) << host->output();
	host->send_signal(SIGINT);
	EXPECT_EQ(host->wait(std::chrono::seconds(60)), 6) << host->output();
	const Accounted a = accountedIn(host->output(), "/hostrec_quiet/image");
	EXPECT_EQ(a.received, 20) << host->output();
	EXPECT_LT(a.saved, 20) << host->output();
	EXPECT_EQ(a.saved + a.notSaved, 20) << host->output();
	// The samples that waited in the chunk were never in the file: none was said to be saved.
	EXPECT_EQ(static_cast<long>(HostTest::countOf(host->output(), "/hostrec_quiet/image sample ")), a.saved) << host->output();
	EXPECT_EQ(samplesNamed(host->output(), "/hostrec_quiet/image", "not saved").size(), static_cast<size_t>(a.notSaved)) << host->output();
}

TEST(HostRecording, ASecondStopSignalOfEitherKindEndsARecordingThatWaitsForItsDiskAtOnce)
{
	auto camera = startPeer({"images", "/hostrec_stop/image", "64", "48", "rgb8", "reliable", "30", "120"});
	const fs::path folder = HostTest::freshBuildFolder("host-recording-second-stop");
	// Ctrl-C then SIGTERM, as a service manager sends after a user gave up, and the reverse.
	for (const auto& [first, second] : std::vector<std::pair<int, int>>{{SIGINT, SIGTERM}, {SIGTERM, SIGINT}})
	{
		SCOPED_TRACE(strsignal(first) + std::string(", then ") + strsignal(second));
		const fs::path bag = folder / ("stopped-" + std::to_string(first) + ".db3");
		const fs::path file = bag / (bag.filename().string() + "_0.db3");
		auto started = startHostInShell("stream 'ROS Image Stream' topicName=/hostrec_stop/image --seconds 120 --save ROS.ROSBag " + bag.string());
		test_support::ChildProcess& shell = *started;
		ASSERT_TRUE(waitFor(shell, "/hostrec_stop/image sample 3:")) << shell.output();
		const pid_t host = hostPid(shell);
		// The disk stalls: another program holds the write lock, and writes wait for it.
		sqlite3* opened = nullptr;
		ASSERT_EQ(sqlite3_open(file.c_str(), &opened), SQLITE_OK);
		const std::unique_ptr<sqlite3, int (*)(sqlite3*)> other(opened, sqlite3_close);
		sqlite3_busy_timeout(other.get(), 10000);
		ASSERT_EQ(sqlite3_exec(other.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other.get());
		kill(host, first);
		ASSERT_TRUE(waitFor(shell, " ends at once: the bag keeps what reached the disk")) << shell.output();
		kill(host, second);
		// Ended by that signal, not after the disk came back.
		EXPECT_EQ(hostEnd(shell), std::to_string(128 + second)) << shell.output();
		sqlite3_exec(other.get(), "COMMIT", nullptr, nullptr, nullptr);
		shell.wait(std::chrono::seconds(30));
		// Left as a killed recorder leaves it: every sample said to be saved is in the file.
		const size_t printed = HostTest::countOf(shell.output(), "/hostrec_stop/image sample ");
		EXPECT_FALSE(fs::exists(bag / "metadata.yaml"));
		EXPECT_GE(readBag(file.string()).at("/hostrec_stop/image").count(), printed) << shell.output();
	}
}

TEST(HostRecording, TwoStopSignalsSentTogetherEndTheRecordingByTheSecond)
{
	auto camera = startPeer({"images", "/hostrec_pair/image", "64", "48", "rgb8", "reliable", "30", "120"});
	const fs::path folder = HostTest::freshBuildFolder("host-recording-signal-pair");
	for (const auto& [first, second] : std::vector<std::pair<int, int>>{{SIGINT, SIGTERM}, {SIGTERM, SIGINT}})
	{
		SCOPED_TRACE(strsignal(first) + std::string(" with ") + strsignal(second));
		const fs::path bag = folder / ("pair-" + std::to_string(first) + ".db3");
		auto shell = startHostInShell("stream 'ROS Image Stream' topicName=/hostrec_pair/image --seconds 120 --save ROS.ROSBag " + bag.string());
		ASSERT_TRUE(waitFor(*shell, "/hostrec_pair/image sample 3:")) << shell->output();
		// Both wait while the host is stopped, and reach two of its threads at once as it goes on.
		const pid_t host = hostPid(*shell);
		kill(host, SIGSTOP);
		kill(host, first);
		kill(host, second);
		kill(host, SIGCONT);
		const std::string end = hostEnd(*shell);
		EXPECT_TRUE(end == std::to_string(128 + first) || end == std::to_string(128 + second)) << shell->output();
	}
}

TEST(HostRecording, AClosedOutputNeitherEndsARecordingNorLeavesItsBagUnfinished)
{
	auto camera = startPeer({"images", "/hostrec_pipe/image", "64", "48", "rgb8", "reliable", "30", "120"});
	const fs::path folder = HostTest::freshBuildFolder("host-recording-closed-output");
	// The reader of the output ends after six lines (two of them samples), as `| head` does; the
	// recording goes on to its 20 frames, or is stopped by the Ctrl-C that also ended a `| tee`.
	struct Case
	{
		std::string bag;
		bool ctrlC;
	};
	const std::vector<Case> cases = {{"head.db3", false}, {"head.mcap", false}, {"tee.db3", true}, {"tee.mcap", true}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.bag);
		const fs::path bag = folder / c.bag;
		auto shell = startHostInShell("stream 'ROS Image Stream' topicName=/hostrec_pipe/image --seconds 120 " + std::string(c.ctrlC ? "" : "--frames 20 ") +
				"--save ROS.ROSBag " + bag.string(),
			"head -n 6 >/dev/null; exec 0<&-; echo 'reader ended' >&3");
		ASSERT_TRUE(waitFor(*shell, "reader ended")) << shell->output();
		if (c.ctrlC)
			kill(hostPid(*shell), SIGINT);
		EXPECT_EQ(hostEnd(*shell), "0") << shell->output();
		EXPECT_EQ(HostTest::countOf(shell->output(), "tessaryn-host: the standard output was closed"), 1u) << shell->output();
		// The bag is finished: its metadata lists what its storage holds, an MCAP file ends in
		// its footer's magic.
		ASSERT_TRUE(fs::exists(bag / "metadata.yaml")) << shell->output();
		const size_t saved = readBag(bag.string()).at("/hostrec_pipe/image").count();
		EXPECT_EQ(metadataCounts(bag).at("/hostrec_pipe/image"), saved);
		EXPECT_GE(saved, c.ctrlC ? 2u : 20u);
		if (bag.extension() == ".mcap")
		{
			std::ifstream storage(bag / (c.bag + "_0.mcap"), std::ios::binary);
			storage.seekg(-8, std::ios::end);
			std::string magic(8, '\0');
			storage.read(magic.data(), 8);
			EXPECT_EQ(magic, std::string("\x89MCAP0\r\n", 8));
		}
	}
}

TEST(HostRecording, AnInterruptedStartLeavesNothingThatBlocksTheNextRun)
{
	// Nobody publishes: the image stream's start waits for a publisher when the signals come.
	const fs::path folder = HostTest::freshBuildFolder("host-recording-interrupted-start");
	struct Case
	{
		std::string name;
		std::vector<int> signals;
		// Two signals sent at once, or the second once the command says it stops.
		bool together;
		std::set<std::string> ends;
	};
	const std::vector<Case> cases = {
		{"ctrl-c", {SIGINT}, false, {"6"}},
		// The second may come before or after the empty bag is gone.
		{"ctrl-c twice", {SIGINT, SIGINT}, false, {"6", "130"}},
		{"ctrl-c with sigterm", {SIGINT, SIGTERM}, true, {"130", "143"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const fs::path bag = folder / (std::to_string(&c - cases.data()) + ".db3");
		auto shell = startHostInShell("stream 'ROS Image Stream' topicName=/hostrec_nobody/image --seconds 120 --save ROS.ROSBag " + bag.string());
		ASSERT_TRUE(waitFor(*shell, "saving to " + bag.string())) << shell->output();
		const pid_t host = hostPid(*shell);
		if (c.together)
			kill(host, SIGSTOP);
		kill(host, c.signals[0]);
		if (c.signals.size() > 1)
		{
			if (!c.together)
			{
				ASSERT_TRUE(waitFor(*shell, "interrupted: stopping the streams")) << shell->output();
			}
			kill(host, c.signals[1]);
		}
		if (c.together)
			kill(host, SIGCONT);
		EXPECT_EQ(c.ends.count(hostEnd(*shell)), 1u) << shell->output();
		// Nothing reached the bag, and nothing of it is left: the next run may make it.
		EXPECT_FALSE(fs::exists(bag)) << shell->output();
	}
}
