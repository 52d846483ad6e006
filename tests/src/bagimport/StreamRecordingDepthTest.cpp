// The host's recording of RGB-D frames (tessaryn-host's StreamRecording) into a bag, fed frames
// directly: depth that is not whole millimetres within 16 bits, a stream's depth unit, and the
// camera pose with a turn; the bag read back by Python's sqlite3 and the test's CDR decoding.

#include "RecordedBagDump.h"
#include "StreamRecording.h"

#include "plugin/ROSAlgorithmFactory.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Data/SharedImage.h>
#include <Tessaryn/Data/TypedImage.h>
#include <Tessaryn/Streams/RGBDStream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace Tessaryn;
namespace fs = std::filesystem;

namespace
{
	/// An RGB-D stream whose frames the test makes, with a depth unit of its own.
	class FakeRGBDStream : public RGBDStream
	{
	public:
		explicit FakeRGBDStream(double millimetresPerValue) : RGBDStream("fake rgbd"), m_scale(millimetresPerValue) {}
		double depthScale() const override { return m_scale; }

		Parameter<std::string> depthImageTopicName{"depthImageTopicName", "/fake/depth", this};
		Parameter<std::string> worldTfFrame{"worldTfFrame", "map", this};

	private:
		double m_scale;
	};
}

TEST(StreamRecordingDepth, DepthIsSavedInROSUnitsAndTheCameraPoseAsTheCamerasPoseInTheWorld)
{
	static const bool registered = [] {
		FactoryRegistry::get().registerFactories(std::make_unique<ROS::ROSAlgorithmFactory>(), nullptr, nullptr, "Tessaryn.ROS");
		return true;
	}();
	(void)registered;
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct Case
	{
		std::string name;
		double millimetresPerValue;
		std::vector<float> values;
		std::string encoding;
		std::vector<double> saved; // in the encoding's unit
	};
	const std::vector<Case> cases = {
		{"whole millimetres", 1.0, {0, 1, 65535, 1234}, "16UC1", {0, 1, 65535, 1234}},
		{"a depth unit of 2 mm", 2.0, {0, 1, 32767, 617}, "16UC1", {0, 2, 65534, 1234}},
		{"tenths of millimetres", 0.1, {0, 15, 12345, 10}, "32FC1", {0, 0.0015, 1.2345, 0.001}},
		{"past 16 bits", 1.0, {0, 1, 70000, 1234}, "32FC1", {0, 0.001, 70, 1.234}},
		{"no depth (NaN)", 1.0, {0, 1, static_cast<float>(nan), 1234}, "32FC1", {0, 0.001, nan, 1.234}},
	};
	// The depth camera at (0.1, 0.2, 0.3) m in the world, turned 90 degrees about z; the frame
	// holds the inverse, world into camera coordinates.
	Eigen::Isometry3d cameraInWorld = Eigen::Translation3d(100, 200, 300) * Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ());
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const fs::path bag = HostTest::freshBuildFolder("stream-recording-depth") / "depth.db3";
		FakeRGBDStream stream(c.millimetresPerValue);
		HostApp::StreamRecording recording("ROS.ROSBag", bag.string());
		recording.addStream(stream, "/fake/color");
		ASSERT_EQ(recording.prepare(), "");
		auto color = UCharTypedImage::create(2, 2, 3);
		auto depth = FloatTypedImage::create(2, 2, 1);
		std::copy(c.values.begin(), c.values.end(), depth->pixels());
		RGBDFrame frame(&stream, std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(color))),
			std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(depth))), cameraInWorld.inverse().matrix());
		frame.setTimestampDevice(1700000000123);
		recording.record(stream, frame);
		ASSERT_EQ(recording.finish(0, false), 0);

		const auto messages = RecordedBagDump::readDb3(bag / "depth.db3_0.db3");
		const auto depths = RecordedBagDump::onTopic(messages, "/fake/depth");
		ASSERT_EQ(depths.size(), 1u);
		EXPECT_EQ(depths[0].fields.at("enc"), c.encoding);
		const auto saved = depths[0].numbers("values");
		ASSERT_EQ(saved.size(), c.saved.size());
		for (size_t k = 0; k < saved.size(); ++k)
			if (std::isnan(c.saved[k]))
				EXPECT_TRUE(std::isnan(saved[k])) << "pixel " << k;
			else
				EXPECT_NEAR(saved[k], c.saved[k], c.encoding == "16UC1" ? 0 : 1e-7) << "pixel " << k;

		const auto poses = RecordedBagDump::onTopic(messages, "/fake/camera_pose");
		ASSERT_EQ(poses.size(), 1u);
		RecordedBagDump::expectPose(poses[0], "map", {0.1, 0.2, 0.3}, Eigen::Quaterniond(cameraInWorld.rotation()));
	}
}
