// The streams against a DDS implementation written by others: images and poses published by
// the CycloneDDS peer reach the topic streams, and the output streams' messages reach it.

#include "streams/ROSTopicImageOutStream.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicTrackingOutStream.h"
#include "streams/ROSTopicTrackingStream.h"

#include "StreamsTestSupport.h"

#include <Tessaryn/Data/SharedImage.h>

#include "cyclone_peer/process.hpp"

#include <gtest/gtest.h>


namespace Tessaryn::ROS
{
	namespace
	{
		using namespace test;
		using namespace std::chrono_literals;

		TEST(CycloneIntoStreams, ImagesReachTheImageStream)
		{
			ROSTopicImageStream stream("ROS Topic Image Stream", "/cyc/image");
			Collector collector(stream);
			// The stream is started before the peer launches, so its subscription exists when the
			// five messages are published.
			ASSERT_TRUE(stream.startAsync().get());
			cyclonePeer::PeerProcess peer({"pub", "/cyc/image", "sensor_msgs/msg/Image", "5", "cyc"});
			// Waits up to 30 s for five messages; the peer must then exit with code 0.
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 5; }, 30s));
			EXPECT_EQ(peer.wait(15s), 0);
			auto data = collector.as<ImageStreamData>();
			for (size_t i = 0; i < data.size(); ++i)
			{
				// Message i carries the stamp (i s, 0 ns), which the stream must turn into i *
				// 1000 ms.
				EXPECT_EQ(data[i]->timestampDevice(), i * 1000) << "stamp (i, 0)";
				const MemImage* image = data[i]->images()[0]->mem();
				ASSERT_EQ(image->width(), 640);
				ASSERT_EQ(image->height(), 480);
				const auto* bytes = static_cast<const std::uint8_t*>(image->data());
				// Samples the first bytes and the byte at index 921599; each must equal (k + i) %
				// 251.
				for (size_t k : {size_t{0}, size_t{7}, size_t{921599}})
					EXPECT_EQ(bytes[k], (k + i) % 251);
			}
		}

		TEST(CycloneIntoStreams, PosesReachTheTrackingStream)
		{
			ROSTopicTrackingStream stream("ROS Topic Tracking Stream", "/cyc/pose", "probe");
			// Selects PoseStamped messages and is set before the stream starts.
			stream.topicType = "geometry_msgs/PoseStamped";
			Collector collector(stream);
			ASSERT_TRUE(stream.startAsync().get());
			cyclonePeer::PeerProcess peer({"pub", "/cyc/pose", "geometry_msgs/msg/PoseStamped", "5", "base"});
			ASSERT_TRUE(waitUntil([&] { return collector.size() >= 5; }, 30s));
			EXPECT_EQ(peer.wait(15s), 0);
			auto data = collector.as<TrackingStreamData>();
			for (size_t i = 0; i < data.size(); ++i)
			{
				const auto& instrument = data[i]->instruments().at(0);
				// The tracker id is built from the instrument name given to the stream, here
				// "probe".
				EXPECT_EQ(instrument.tracker, TrackerID("ros-probe", "", "probe"));
				// The stamp (i s, 500000000 ns) must become i * 1000 + 500 ms.
				EXPECT_EQ(instrument.timestamp, i * 1000 + 500) << "stamp (i, 500000000)";
				// The peer's x translation 1.5 + i must arrive scaled by 1000; for i = 2 that is
				// 3500.
				EXPECT_NEAR(instrument.matrix(0, 3), (1.5 + static_cast<double>(i)) * 1000.0, 1e-9);
				EXPECT_NEAR(instrument.matrix(1, 3), -2250.0, 1e-9);
				EXPECT_NEAR(instrument.matrix(2, 3), 125.0, 1e-9);
				EXPECT_NEAR(instrument.matrix(1, 0), 1.0, 1e-9);  // 90 degrees about z
			}
		}

		TEST(StreamsIntoCyclone, OutputStreamsMessagesReachThePeer)
		{
			ROSTopicImageOutStream images("ROS Topic Image Stream", "/cyc/out_image", "camera");
			ROSTopicTrackingOutStream poses("ROS Topic Tracking Out Stream", "/cyc/out_pose", "geometry_msgs/PoseStamped", "world");
			// Both output streams are started before the subscribers launch.
			ASSERT_TRUE(images.startAsync().get());
			ASSERT_TRUE(poses.startAsync().get());
			cyclonePeer::PeerProcess imageSub({"sub", "/cyc/out_image", "sensor_msgs/msg/Image", "3", "30"});
			cyclonePeer::PeerProcess poseSub({"sub", "/cyc/out_pose", "geometry_msgs/msg/PoseStamped", "3", "30"});

			std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelType::UByte, 4, 2, 1, 3));
			auto* p = static_cast<std::uint8_t*>(image->data());
			// Fills bytes 0, 1, 2, …, so the subscriber's hex dump of the first eight bytes reads
			// 0001020304050607.
			for (size_t i = 0; i < image->byteSize(); ++i)
				p[i] = static_cast<std::uint8_t>(i);
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m(0, 3) = 100.0;
			m(2, 3) = -300.0;
			const auto end = std::chrono::steady_clock::now() + 30s;
			// Resends both messages every 100 ms until each subscriber has finished or 30 s have
			// passed, since a subscriber may join after earlier sends.
			while ((!imageSub.finished() || !poseSub.finished()) && std::chrono::steady_clock::now() < end)
			{
				auto imageData = std::make_shared<ImageStreamData>(nullptr, std::make_shared<SharedImage>(image));
				imageData->setTimestampArrival(42000);
				images.sendStreamData(imageData);
				poses.sendStreamData(std::make_shared<TrackingStreamData>(
					nullptr, std::vector<TrackingInstrument>{TrackingInstrument(TrackerID("t", "", "t"), m, 1.0, 7250)}));
				std::this_thread::sleep_for(100ms);
			}
			ASSERT_EQ(imageSub.wait(5s), 0);
			ASSERT_EQ(poseSub.wait(5s), 0);
			for (const auto& line : imageSub.lines())
			{
				const auto f = fields(line);
				ASSERT_EQ(f.size(), 7u) << line;
				// Width 4, height 2, rgb8, row step 12 and 24 bytes, followed by the first eight
				// bytes in hex.
				EXPECT_EQ(f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[5], "4 2 rgb8 12 24 0001020304050607");
			}
			for (const auto& line : poseSub.lines())
			{
				const auto f = fields(line);
				ASSERT_EQ(f.size(), 9u) << line;
				EXPECT_EQ(f[0], "world");
				// The 7250 ms stamp is printed as 7.250000000 s, and translations 100 and -300
				// must arrive as 0.1 and -0.3.
				EXPECT_EQ(f[1], "7.250000000");
				EXPECT_DOUBLE_EQ(std::stod(f[2]), 0.1);
				EXPECT_DOUBLE_EQ(std::stod(f[4]), -0.3);
				EXPECT_DOUBLE_EQ(std::stod(f[8]), 1.0);
			}
			// Each subscriber must print exactly three lines.
			EXPECT_EQ(imageSub.lines().size(), 3u);
			EXPECT_EQ(poseSub.lines().size(), 3u);
		}
	}
}
