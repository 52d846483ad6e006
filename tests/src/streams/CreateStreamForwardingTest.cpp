// "IO;ROS Output Stream" end to end: the algorithm made by the plug-in's factory over a host
// stream creates and starts an output stream, and its forwarder hands the host stream's data
// to it, which a subscriber in another process receives.

#include "plugin/ROSAlgorithmFactory.h"
#include "StreamKindsTestSupport.h"
#include "streams/CreateROSStreamAlgorithm.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicTrackingStream.h"

#include "StreamsTestSupport.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/TypedImage.h>
#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <gtest/gtest.h>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace Tessaryn::ROS::test;
using namespace std::chrono_literals;

namespace
{
	// Builds output algorithms through the plug-in's own factory, the way the host does for a
	// selected stream, and drives emission until a peer process reports what it received.
	class CreateStreamForwarding : public ::testing::Test
	{
	protected:
		// Stream kinds are registered once for the whole suite, before any test runs.
		static void SetUpTestSuite() { registerStreamKindsOnce(); }

		// The output algorithm as the host makes it for a selected stream.
		std::unique_ptr<Algorithm> outputAlgorithm(Stream& source, const std::string& kind, const Properties& streamProperties)
		{
			// The source stream is the algorithm's only input; an unknown algorithm id gives
			// nullptr, which the caller's ASSERT catches.
			auto algorithm = m_factory.instantiateAlgorithm("ROS.ROSOutputStream", DataList{&source});
			if (!algorithm)
				return nullptr;
			Properties config;
			// The kind is configured in a call of its own, before the stream properties are given
			// in a second configure call.
			config.setParam("ROS Stream Type", kind);
			algorithm->configure(&config);
			Properties rest;
			Properties* sub = rest.addSubProperties("Stream Properties");
			*sub = streamProperties; // assignment takes the name too
			// Renames the sub-properties back to "Stream Properties", the key the panel test also
			// reads the stream's values from.
			sub->setName("Stream Properties");
			algorithm->configure(&rest);
			return algorithm;
		}

		// Emits `emit(i)` every 100 ms until the peer printed `count` lines.
		std::vector<std::string> emitUntil(test_support::ChildProcess& peer, size_t count, const std::function<void(int)>& emit)
		{
			std::vector<std::string> lines;
			// One overall deadline of 30 s for the whole exchange.
			const auto end = std::chrono::steady_clock::now() + 30s;
			// Stops once count lines arrived, the peer exited or time ran out. Each round emits
			// once, then waits up to 100 ms for lines, so emission continues until the subscriber
			// has caught up. The result may hold fewer than count lines.
			for (int i = 0; std::chrono::steady_clock::now() < end && lines.size() < count && !peer.exited(); ++i)
			{
				emit(i);
				lines = peerLines(peer, count, 100ms);
			}
			return lines;
		}

		ROSAlgorithmFactory m_factory;
	};
}

TEST_F(CreateStreamForwarding, HostImagesReachAnotherProcessThroughTheCreatedOutputStream)
{
	auto peer = startPeer({"listen-image", "/forwarded/image", "3", "40"});
	ImageStream source("camera");
	Properties p;
	p.setParam("topicName", std::string("/forwarded/image"));
	p.setParam("parentTfFrame", std::string("camera_frame"));
	auto algorithm = outputAlgorithm(source, "ROS Image Stream", p);
	ASSERT_TRUE(algorithm);
	// The assertions require compute to create and start the output stream, report status 0 and
	// leave exactly one stream for takeOutput to hand over.
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), 0);
	OwningDataList output = algorithm->takeOutput();
	ASSERT_EQ(output.size(), 1);
	auto* out = dynamic_cast<Stream*>(output.getItem(0));
	ASSERT_TRUE(out);
	ASSERT_TRUE(waitUntil([&] { return out->currentState() == Stream::Running; })) << "started by the algorithm";

	const auto lines = emitUntil(*peer, 3, [&](int i) {
		auto image = UCharTypedImage::create(4, 3, 3);
		// The first pixel byte carries the round index, so the messages differ.
		image->at(0, 0, 0) = static_cast<std::uint8_t>(i);
		auto data = std::make_shared<ImageStreamData>(&source, std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image))));
		// Arrival stamp in milliseconds. For i = 2 it is 1700000000002250, and its 250 ms
		// remainder is what the peer prints as the fraction .250000000.
		data->setTimestampArrival(1700000000000ull + static_cast<std::uint64_t>(i) * 1000 + 250);
		source.dataSignal.emitSignal(data);
	});
	ASSERT_EQ(lines.size(), 3u);
	for (const auto& line : lines)
	{
		const auto f = fields(line);
		ASSERT_EQ(f.size(), 8u) << line;
		EXPECT_EQ(f[0].substr(f[0].size() - 10), ".250000000") << "the arrival stamp";
		// A 4 x 3 image with 3 channels arrives as frame camera_frame, width 4, height 3, rgb8,
		// row step 12 = 4 * 3 and 36 = 12 * 3 bytes.
		EXPECT_EQ(f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[5] + " " + f[6], "camera_frame 4 3 rgb8 12 36");
	}

	// The output stream is deleted while the source keeps emitting and the algorithm lives.
	std::atomic<bool> done{false};
	// Keeps firing the source's signal with null images while the output stream is destroyed
	// underneath it. The test passes if this neither crashes nor hangs.
	std::thread emitter([&] {
		while (!done)
			source.dataSignal.emitSignal(std::make_shared<ImageStreamData>(&source, nullptr));
	});
	std::this_thread::sleep_for(20ms);
	// Replacing the owning list deletes the output stream while the algorithm still lives.
	output = OwningDataList();
	std::this_thread::sleep_for(20ms);
	done = true;
	emitter.join();
	// The algorithm is destroyed only after the emitter thread has stopped.
	algorithm.reset();
}

TEST_F(CreateStreamForwarding, InstrumentsOfAHostTrackingStreamArePublishedAsStampedPoses)
{
	auto peer = startPeer({"listen-pose", "/forwarded/pose", "PoseStamped", "2", "40"});
	TrackingStream source("tracker");
	// A single instrument, "tool", whose updates are forwarded as stamped poses.
	source.addInstrument(TrackerID("tool", "", "tool"));
	Properties p;
	p.setParam("topicType", std::string("geometry_msgs/PoseStamped"));
	p.setParam("topicName", std::string("/forwarded/pose"));
	p.setParam("tfFrame", std::string("base"));
	auto algorithm = outputAlgorithm(source, "ROS Tracking Stream/Pose Stamped", p);
	ASSERT_TRUE(algorithm);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), 0);
	OwningDataList output = algorithm->takeOutput();
	ASSERT_EQ(output.size(), 1);

	Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
	pose.block<3, 1>(0, 3) = Eigen::Vector3d(100, 200, 300);
	const auto lines = emitUntil(*peer, 2, [&](int i) {
		// The timestamp grows by one each round, starting at 12000, which is printed as 12.0…;
		// that is why only the first four characters are compared.
		source.updateInstrument("tool", pose, 12000 + static_cast<std::uint64_t>(i), 0, 1.0);
		source.emitSignals(InstrumentModification::PoseUpdated);
	});
	ASSERT_EQ(lines.size(), 2u);
	const auto f = fields(lines[0]);
	ASSERT_EQ(f.size(), 9u) << lines[0];
	EXPECT_EQ(f[0], "base");
	EXPECT_EQ(f[1].substr(0, 4), "12.0") << "the instrument's own time stamp";
	// The matrix translation 100, 200, 300 must arrive divided by 1000.
	EXPECT_EQ(std::stod(f[2]), 0.1);
	EXPECT_EQ(std::stod(f[3]), 0.2);
	EXPECT_EQ(std::stod(f[4]), 0.3);
}

TEST_F(CreateStreamForwarding, AnOutputStreamClosedAndStartedAgainPublishesAgain)
{
	auto peer = startPeer({"listen-image", "/forwarded/restarted", "2", "40"});
	ImageStream source("camera");
	Properties p;
	p.setParam("topicName", std::string("/forwarded/restarted"));
	auto algorithm = outputAlgorithm(source, "ROS Image Stream", p);
	ASSERT_TRUE(algorithm);
	algorithm->compute();
	OwningDataList output = algorithm->takeOutput();
	ASSERT_EQ(output.size(), 1);
	auto* out = dynamic_cast<Stream*>(output.getItem(0));
	ASSERT_TRUE(out);
	ASSERT_TRUE(waitUntil([&] { return out->currentState() == Stream::Running; }));
	// Closed and started again by hand; the forwarder must still reach the restarted stream.
	ASSERT_TRUE(out->closeAsync().get());
	ASSERT_TRUE(out->startAsync().get());

	const auto lines = emitUntil(*peer, 2, [&](int) {
		auto data = std::make_shared<ImageStreamData>(&source, std::make_shared<SharedImage>(std::shared_ptr<MemImage>(UCharTypedImage::create(2, 2, 1))));
		source.dataSignal.emitSignal(data);
	});
	EXPECT_EQ(lines.size(), 2u) << "nothing reached ROS after close and start";
}

// One relay case. The source reads readTopic, the output stream of the given kind publishes to
// publishTopic, and refused says whether compute must reject the pair.
struct RelayCase
{
	const char* name;
	std::string readTopic;     ///< of the source, an input stream of this process
	std::string kind;          ///< of the output stream
	std::string publishTopic;  ///< of the output stream
	bool refused;
};

// Parameterized fixture that reuses CreateStreamForwarding's outputAlgorithm helper.
class RelayOntoTheSourcesTopic : public CreateStreamForwarding, public ::testing::WithParamInterface<RelayCase>
{
};

// An output stream fed by an input stream and publishing to the topic that stream reads would
// send every message back to it, without end: refused before anything starts.
TEST_P(RelayOntoTheSourcesTopic, IsRefusedOtherTopicsAreNot)
{
	const auto& c = GetParam();
	std::unique_ptr<Stream> source;
	Properties p;
	p.setParam("topicName", c.publishTopic);
	// The source is a ROS input stream matching the output kind. Tracking outputs also need
	// topicType and tfFrame set.
	if (c.kind == "ROS Image Stream")
		source = std::make_unique<ROSTopicImageStream>("ROS Topic Image Stream", c.readTopic);
	else
	{
		auto tracking = std::make_unique<ROSTopicTrackingStream>("ROS Topic Tracking Stream", c.readTopic, "tool");
		tracking->topicType = "geometry_msgs/PoseStamped";
		source = std::move(tracking);
		p.setParam("topicType", std::string("geometry_msgs/PoseStamped"));
		p.setParam("tfFrame", std::string("base"));
	}
	auto algorithm = outputAlgorithm(*source, c.kind, p);
	ASSERT_TRUE(algorithm);
	// Capture starts after the algorithm is built, so only messages logged by compute are checked.
	Log::CapturingSink log;
	algorithm->compute();
	const auto refusals = log.find("Refusing to publish the stream onto the topic ", Log::Error);
	if (c.refused)
	{
		// A refusal must give status 1, no output, and exactly one error naming the publish topic.
		EXPECT_EQ(algorithm->status(), 1);
		EXPECT_TRUE(algorithm->takeOutput().empty());
		ASSERT_EQ(refusals.size(), 1u);
		EXPECT_EQ(refusals[0].text, "Refusing to publish the stream onto the topic " + c.publishTopic +
				", which it reads: every message sent would come back to it and be sent again");
	}
	else
	{
		EXPECT_EQ(algorithm->status(), 0);
		EXPECT_EQ(algorithm->takeOutput().size(), 1);
		EXPECT_TRUE(refusals.empty());
	}
}

// The relative name relay/img must count as the same topic as /relay/img. Only a different topic
// name is accepted.
INSTANTIATE_TEST_SUITE_P(CreateStreamForwarding, RelayOntoTheSourcesTopic,
	::testing::Values(RelayCase{"ImageOntoItsOwnTopic", "/relay/img", "ROS Image Stream", "/relay/img", true},
		RelayCase{"RelativeNameOfTheSameTopic", "relay/img", "ROS Image Stream", "/relay/img", true},
		RelayCase{"PosesOntoTheirOwnTopic", "/relay/pose", "ROS Tracking Stream/Pose Stamped", "/relay/pose", true},
		RelayCase{"ImageOntoAnotherTopic", "/relay/img", "ROS Image Stream", "/relay/img_out", false}),
	[](const ::testing::TestParamInfo<RelayCase>& info) { return info.param.name; });
