// tessaryn-host reading what is there rather than what names say: bag folders read with the
// storage their content names whatever they are called, image topics the import cannot read
// named once each and failing the run, a TF import named after its instrument; and, against
// publishers in other processes, the topics the tracking kinds read and the TF stream's word
// on a transform it has not found yet.

#include "RichBagFixture.h"
#include "StreamsTestSupport.h"
#include "TestEnv.h"

#include <sensor_msgs/msg/image.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Tessaryn::ROS::test::startPeer;
namespace fs = std::filesystem;

namespace
{
	std::string hostProgram() { return std::getenv("TESSARYN_HOST") ? std::getenv("TESSARYN_HOST") : "tessaryn-host"; }

	int runHost(const std::string& args, std::string& output) { return HostTest::runCommand(hostProgram() + " " + args, output); }

	std::string shellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }

	/// The storage file of a bag folder.
	fs::path storageFileIn(const fs::path& folder)
	{
		for (const auto& entry : fs::directory_iterator(folder))
			if (entry.path().filename() != "metadata.yaml")
				return entry.path();
		return {};
	}

	/// A `width` x 2 image of `encoding` whose bytes are `value`.
	sensor_msgs::msg::Image imageOf(const std::string& encoding, std::uint32_t bytesPerPixel, std::uint8_t value)
	{
		sensor_msgs::msg::Image m;
		m.width = 4;
		m.height = 2;
		m.encoding = encoding;
		m.step = m.width * bytesPerPixel;
		m.data.assign(m.step * m.height, value);
		return m;
	}
}

// The folder's name, the storage file's name and the storage the metadata names disagree;
// what the files hold decides.
TEST(HostBagContent, BagFoldersAreReadWithTheStorageTheyHoldWhateverTheirName)
{
	bag_test::TempDir dir;
	// A folder named like one storage holding the other (as a recorder told to write MCAP into
	// "x.db3" makes), and the fixture writer's own folder.
	bagimport_test::writeRichBag(dir / "m.mcap", "mcap");
	fs::rename(dir / "m.mcap", dir / "renamed.db3");
	bagimport_test::writeRichBag(dir / "s.db3", "sqlite3");
	fs::rename(dir / "s.db3", dir / "renamed.mcap");
	bagimport_test::writeRichBag(dir / "told.db3", "mcap");
	const std::string fixture = bagimport_test::writeRichBag(dir / "fixture.db3");

	struct Case
	{
		std::string what;
		fs::path location;
	};
	const std::vector<Case> cases = {
		{"MCAP folder named .db3", dir / "renamed.db3"},
		{"its storage file", storageFileIn(dir / "renamed.db3")},
		{"sqlite3 folder named .mcap", dir / "renamed.mcap"},
		{"its storage file", storageFileIn(dir / "renamed.mcap")},
		{"MCAP written into a .db3 folder", dir / "told.db3"},
		{"fixture writer's .db3 folder", fixture},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what + ": " + c.location.string());
		std::string out;
		EXPECT_EQ(runHost("run ROS.ROSBag location=" + shellQuoted(c.location), out), 0) << out;
		EXPECT_NE(out.find("status: 0\noutputs: 3\n"), std::string::npos) << out;
		EXPECT_NE(out.find("/long/image_raw: image set, 12 image(s), 8x6, 3 channel(s)"), std::string::npos) << out;
		EXPECT_NE(out.find("/pose: tracking sequence, 5 sample(s)"), std::string::npos) << out;
	}
	// The fixture writer makes what its folder's name says.
	EXPECT_EQ(fs::path(fixture).extension(), ".db3");
}

// Bayer and YUV images are not converted: each such topic is named once with what it holds,
// makes no empty image set, and a run that asked for it fails with the documented code.
TEST(HostBagContent, ImageTopicsTheImportCannotReadAreNamedOnceAndFailTheRun)
{
	bag_test::TempDir dir;
	const fs::path bag = dir / "cameras.mcap";
	{
		bag_test::RawBagWriter w(bag.string(), "mcap");
		w.addTopic("/cam/bayer", "sensor_msgs/msg/Image");
		w.addTopic("/cam/yuv", "sensor_msgs/msg/Image");
		w.addTopic("/cam/rgb", "sensor_msgs/msg/Image");
		w.addTopic("/cam/mixed", "sensor_msgs/msg/Image");
		for (int i = 0; i < 6; ++i)
		{
			const std::int64_t t = 1'000'000'000LL * (i + 1);
			w.write("/cam/bayer", t, imageOf("bayer_rggb8", 1, static_cast<std::uint8_t>(i)));
			if (i < 4)
				w.write("/cam/yuv", t, imageOf("yuv422", 2, static_cast<std::uint8_t>(i)));
			w.write("/cam/rgb", t, imageOf("rgb8", 3, static_cast<std::uint8_t>(i)));
			w.write("/cam/mixed", t, i % 3 == 0 ? imageOf("yuv422", 2, 7) : imageOf("mono8", 1, 7));
		}
	}
	const std::string bayerLine =
		"Topic /cam/bayer holds bayer_rggb8 images (6 messages), a Bayer mosaic, which the import does not demosaic; it is skipped";
	const std::string yuvLine = "Topic /cam/yuv holds yuv422 images (4 messages), YUV, which the import does not convert to RGB; it is skipped";
	const std::string mixedLine = "Topic /cam/mixed also holds yuv422 images (2 messages), YUV, which the import does not convert to RGB; "
								  "those are left out, its other 4 image(s) are read";
	struct Case
	{
		std::string args;
		int exitCode;
		std::string outputs;
		std::vector<std::string> lines;
	};
	const std::vector<Case> cases = {
		{"topics=/cam/bayer,/cam/yuv", 3, "outputs: 0", {bayerLine, yuvLine}},
		{"topics=/cam/rgb,/cam/bayer", 3, "outputs: 1", {bayerLine}},
		{"topics=/cam/mixed", 0, "outputs: 1", {mixedLine}},
		{"", 3, "outputs: 2", {bayerLine, yuvLine, mixedLine}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.args);
		std::string out;
		EXPECT_EQ(runHost("run ROS.ROSBag location=" + shellQuoted(bag) + " " + c.args, out), c.exitCode) << out;
		EXPECT_NE(out.find(c.outputs + "\n"), std::string::npos) << out;
		for (const auto& line : c.lines)
			EXPECT_EQ(HostTest::countOf(out, line), 1u) << line << "\n" << out;
		// One line per topic, none per message, and never an empty set.
		EXPECT_EQ(HostTest::countOf(out, "[ERROR]") + HostTest::countOf(out, "[WARNING]"), c.lines.size()) << out;
		EXPECT_EQ(HostTest::countOf(out, "0 image(s)"), 0u) << out;
	}
}

TEST(HostBagContent, ATfImportIsNamedAfterItsInstrument)
{
	bag_test::TempDir dir;
	const std::string bag = bagimport_test::writeRichBag(dir / "rich.mcap");
	const std::string frames = " selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/destFrameId=world"
							   " selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/originFrameId=tool"
							   " selectedTopics/0/TrackingImportOptions/trackingSource/triggeringTransform/destFrameId=base"
							   " selectedTopics/0/TrackingImportOptions/trackingSource/triggeringTransform/originFrameId=tool";
	for (const auto& [instrument, name] : std::vector<std::pair<std::string, std::string>>{{"probe", "probe"}, {"", "tool"}})
	{
		SCOPED_TRACE(instrument);
		std::string out;
		EXPECT_EQ(runHost("run ROS.ROSBag location=" + shellQuoted(bag) + " topics=/tf" + frames +
						  " selectedTopics/0/TrackingImportOptions/trackingInstrumentName=" + instrument,
					  out),
			0)
			<< out;
		EXPECT_NE(out.find("  [0] " + name + ": tracking sequence, 7 sample(s)"), std::string::npos) << out;
	}
}

TEST(HostBagContent, TopicsListsThePlainPosesAndTransformsTheTrackingKindsRead)
{
	auto tracker = startPeer({"poses", "/hostbag_kinds", "60"});
	const std::vector<std::string> expected = {
		"  /hostbag_kinds/pose\tgeometry_msgs/Pose\n",
		"  /hostbag_kinds/pose_stamped\tgeometry_msgs/PoseStamped\n",
		"  /hostbag_kinds/transform\tgeometry_msgs/Transform\n",
		"  /hostbag_kinds/transform_stamped\tgeometry_msgs/TransformStamped\n",
	};
	auto listsAll = [&](const std::string& out) {
		for (const auto& line : expected)
			if (out.find(line) == std::string::npos)
				return false;
		return true;
	};
	// Discovery may take more than one look on a loaded machine.
	std::string out;
	for (int attempt = 0; attempt < 6 && !listsAll(out); ++attempt)
	{
		out.clear();
		ASSERT_EQ(runHost("topics --seconds 4", out), 0) << out;
	}
	for (const auto& line : expected)
		EXPECT_EQ(HostTest::countOf(out, line), 1u) << line << out;
}

// A TF stream starts before its buffer has heard the frames: that moment is no warning. A frame
// that never comes is said once.
TEST(HostBagContent, ATfStreamSaysOnlyATransformThatStaysMissing)
{
	auto tree = startPeer({"tf", "60"});
	std::string found;
	EXPECT_EQ(runHost("stream 'ROS Tf Tracking Stream' tfOriginFrame=world tfDestinationFrame=tool trackingInstrumentName=tool --frames 3 "
					  "--seconds 30",
				  found),
		0)
		<< found;
	EXPECT_EQ(HostTest::countOf(found, "Could not find transform"), 0u) << found;

	std::string missing;
	EXPECT_EQ(runHost("stream 'ROS Tf Tracking Stream' tfOriginFrame=world tfDestinationFrame=nowhere trackingInstrumentName=x --seconds 5",
				  missing),
		5)
		<< missing;
	EXPECT_EQ(HostTest::countOf(missing, "[WARNING] [ROSTfTrackingStream] Could not find transform between world and nowhere"), 1u) << missing;
}
