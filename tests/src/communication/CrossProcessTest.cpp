// Endpoints against other processes: a talker, listener, caller and server on our client layer,
// and the CycloneDDS peer, an independent DDS implementation.

#include "communication/ROSCommunication.h"

#include "CommunicationTestSupport.h"
#include "support/child_process.hpp"

#ifdef COMMUNICATION_WITH_CYCLONE
#include "cyclone_peer/process.hpp"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace Tessaryn::ROS
{
	namespace
	{
		using test::repeatUntil;
		using test::waitUntil;
		using std::chrono_literals::operator""s;
		using std::chrono_literals::operator""ms;

		// Returns the peer executable's path from COMMUNICATION_TEST_PEER, or an empty string when
		// the variable is unset; every launch is then checked through started().
		std::string peerProgram()
		{
			const char* path = std::getenv("COMMUNICATION_TEST_PEER");
			return path ? path : "";
		}

		// The empty receiver is the owner handed to every connect call. It is declared before the
		// listeners, so it is destroyed after them.
		struct Receiver : Tessaryn::SignalReceiver
		{
		};

		// Seven typed listeners start first, then the peer runs in "talk" mode under the /xp/talk
		// prefix. The test waits until each listener has had at least one delivery and then checks
		// the latest stored value of each.
		TEST(CrossProcess, TypedListenersReceiveWhatATalkerInAnotherProcessPublishes)
		{
			// The callbacks fill these from the delivery thread while the test thread polls them,
			// so every read and write takes this mutex.
			std::mutex mutex;
			std::optional<std::pair<std::chrono::system_clock::time_point, std::vector<std::uint8_t>>> image;
			std::optional<std::pair<std::chrono::system_clock::time_point, Eigen::Isometry3d>> pose, transform;
			std::optional<std::string> text;
			std::optional<float> number;
			std::optional<int> integer;
			std::optional<std::vector<Eigen::Vector3f>> points;
			Receiver receiver;
			SimpleROSImageListener images("/xp/talk/image");
			SimpleROSTrackingListener poses("/xp/talk/pose", ROSTrackingType::PoseStamped);
			SimpleROSTrackingListener transforms("/xp/talk/transform", ROSTrackingType::TransformStamped);
			SimpleROSStringListener strings("/xp/talk/string");
			SimpleROSFloatListener floats("/xp/talk/float");
			SimpleROSIntListener ints("/xp/talk/int");
			SimpleROSPointCloudListener clouds("/xp/talk/cloud");

			images.imageReceived.connect(&receiver, [&](std::chrono::system_clock::time_point t, const MemImage& m) {
				// The bytes are copied out of the image before the lock is taken, so the later
				// checks do not depend on the MemImage reference outliving the callback.
				const auto* p = static_cast<const std::uint8_t*>(m.data());
				std::lock_guard<std::mutex> lock(mutex);
				image.emplace(t, std::vector<std::uint8_t>(p, p + m.byteSize()));
			});
			poses.poseReceived.connect(&receiver, [&](std::chrono::system_clock::time_point t, const Eigen::Isometry3d& p) {
				std::lock_guard<std::mutex> lock(mutex);
				pose.emplace(t, p);
			});
			transforms.poseReceived.connect(&receiver, [&](std::chrono::system_clock::time_point t, const Eigen::Isometry3d& p) {
				std::lock_guard<std::mutex> lock(mutex);
				transform.emplace(t, p);
			});
			strings.stringReceived.connect(&receiver, [&](const std::string& s) {
				std::lock_guard<std::mutex> lock(mutex);
				text = s;
			});
			floats.floatReceived.connect(&receiver, [&](const float& f) {
				std::lock_guard<std::mutex> lock(mutex);
				number = f;
			});
			ints.intReceived.connect(&receiver, [&](int i) {
				std::lock_guard<std::mutex> lock(mutex);
				integer = i;
			});
			clouds.pointCloudReceived.connect(&receiver, [&](const PointCloud& c) {
				std::lock_guard<std::mutex> lock(mutex);
				points = c.points();
			});
			// The listeners run before the talker is launched. A failing start aborts the test at
			// the first listener that fails.
			for (SimpleROSListenerInterface* l : std::vector<SimpleROSListenerInterface*>{&images, &poses, &transforms, &strings, &floats, &ints, &clouds})
				ASSERT_TRUE(l->start());

			test_support::ChildProcess talker({peerProgram(), "talk", "/xp/talk", "30"});
			ASSERT_TRUE(talker.started());
			// The wait allows 30 s instead of the 10 s default, and it returns only once all seven
			// values have arrived.
			ASSERT_TRUE(waitUntil(
				[&] {
					std::lock_guard<std::mutex> lock(mutex);
					return image && pose && transform && text && number && integer && points;
				},
				30s));

			// The lock is held to the end of the test, so a late delivery cannot overwrite a value
			// while it is being compared.
			std::lock_guard<std::mutex> lock(mutex);
			// Only a lower bound is checked for the image stamp, whereas the pose and transform
			// stamps must match exactly.
			EXPECT_GE(image->first, std::chrono::system_clock::time_point(100s));
			ASSERT_EQ(image->second.size(), 24u);
			EXPECT_EQ(image->second[5], 5);
			EXPECT_EQ(pose->first, std::chrono::system_clock::time_point(200500ms));
			EXPECT_TRUE(pose->second.translation().isApprox(Eigen::Vector3d(1500, -2250, 0)));
			EXPECT_EQ(transform->first, std::chrono::system_clock::time_point(300s));
			EXPECT_TRUE(transform->second.translation().isApprox(Eigen::Vector3d(0, 0, 125)));
			// rfind with position 0 can match only at the start, so this checks that the text
			// begins with "peer ".
			EXPECT_EQ(text->rfind("peer ", 0), 0u);
			EXPECT_EQ(*number, 0.75f);
			EXPECT_EQ(*integer, 42);
			ASSERT_EQ(points->size(), 2u);
			EXPECT_TRUE((*points)[0].isApprox(Eigen::Vector3f(1000, 2000, 3000)));
		}

		// Publishes until the other process has printed `count` lines or has ended.
		std::vector<std::string> publishUntilHeard(test_support::ChildProcess& listener, const std::function<void()>& publish)
		{
			// The loop ends when the child exits or after 30 s. Each round publishes once, then
			// lets the child produce output for up to 50 ms.
			const auto end = std::chrono::steady_clock::now() + 30s;
			while (!listener.exited() && std::chrono::steady_clock::now() < end)
			{
				publish();
				listener.read_some(50ms);
			}
			// The final wait collects the child's exit however the loop ended, before its output
			// is split into lines.
			listener.wait(5s);
			std::vector<std::string> lines;
			std::string line;
			// Text after the last newline is never pushed, so only complete lines count: output
			// "a\nb" yields {"a"}.
			for (char c : listener.output())
			{
				if (c == '\n')
					lines.push_back(std::exchange(line, {}));
				else
					line += c;
			}
			return lines;
		}

		// Each case launches a fresh listener child for one topic and kind, asking it for two
		// lines. The case expects exactly two lines and compares the first with the expected text.
		TEST(CrossProcess, TypedPublishersReachAListenerInAnotherProcess)
		{
			SimpleROSImagePublisher images("/xp/out/image");
			SimpleROSTrackingPublisher poses("/xp/out/pose", ROSTrackingType::PoseStamped);
			SimpleROSStringPublisher strings("/xp/out/string");
			SimpleROSFloatPublisher floats("/xp/out/float");
			SimpleROSPointCloudPublisher clouds("/xp/out/cloud");
			for (SimpleROSPublisherInterface* p : std::vector<SimpleROSPublisherInterface*>{&images, &poses, &strings, &floats, &clouds})
				ASSERT_TRUE(p->start());

			auto image = MemImage::create(ImageDescriptor(PixelType::UByte, 4, 2, 1, 3));
			PointCloud cloud;
			// The expected lines pair the pose x of 1500 with "1.500000" and the cloud's 1000 with
			// "1.000000", so the test requires positions to go out scaled by 1/1000.
			cloud.points() = {{1000, 0, 0}, {0, 1000, 0}};
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.translation().x() = 1500;

			struct Case
			{
				std::string topic, kind;
				std::function<void()> publish;
				std::string expected;
			};
			for (const auto& c : std::vector<Case>{
					 {"/xp/out/image", "image", [&] { images.send(std::chrono::system_clock::now(), "cam", *image); }, "rgb8 4x2 cam 24"},
					 {"/xp/out/pose", "pose", [&] { poses.send(std::chrono::system_clock::time_point(7s), "base", pose); }, "base 7 1.500000"},
					 {"/xp/out/string", "string", [&] { strings.sendString("from the plug-in"); }, "from the plug-in"},
					 {"/xp/out/float", "float", [&] { floats.sendFloat(-1.25f); }, "-1.250000"},
					 {"/xp/out/cloud", "cloud", [&] { clouds.sendPointCloud(cloud, "lidar"); }, "lidar 2 1.000000"},
				 })
			{
				// An ASSERT failure here ends the whole test, so later cases are not run.
				test_support::ChildProcess listener({peerProgram(), "listen", c.topic, c.kind, "2", "30"});
				ASSERT_TRUE(listener.started());
				const auto lines = publishUntilHeard(listener, c.publish);
				// The topic is streamed into the failure message to name the failing case.
				ASSERT_EQ(lines.size(), 2u) << c.topic;
				EXPECT_EQ(lines[0], c.expected) << c.topic;
			}
		}

		// Services are tested in both directions: the peer calls our SetBool server, then our
		// Trigger caller calls a server run by the peer.
		TEST(CrossProcess, ServicesAreCalledAndServedAcrossProcesses)
		{
			// The handler negates its input, so a reply that merely echoed the request "true"
			// would not give the expected output.
			SimpleROSSetBoolServiceServer server("/xp/setbool", [](bool value) { return !value; });
			ASSERT_TRUE(server.connect());
			test_support::ChildProcess caller({peerProgram(), "call-setbool", "/xp/setbool", "true", "30"});
			ASSERT_TRUE(caller.started());
			EXPECT_EQ(caller.wait(40s), 0);
			EXPECT_EQ(caller.output(), "0 \n");

			test_support::ChildProcess peerServer({peerProgram(), "serve-trigger", "/xp/trigger", "60"});
			ASSERT_TRUE(peerServer.started());
			SimpleROSTriggerServiceCaller trigger("/xp/trigger");
			ASSERT_TRUE(trigger.connect());
			// The caller waits until the peer's service is on the graph, because the peer process
			// was only just launched.
			ASSERT_TRUE(trigger.waitForService(30000));
			auto future = trigger.call();
			ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
			EXPECT_TRUE(future.get());
			EXPECT_EQ(trigger.message(), "peer");
		}

#ifdef COMMUNICATION_WITH_CYCLONE
		// Four peer publishers run at once. The counts the listeners wait for (3 strings, 2 of
		// each other type) match the count argument given to each publisher.
		TEST(CrossProcessCyclone, TypedListenersReceiveFromTheCyclonePeer)
		{
			// Vectors keep every delivery here, since the checks need the order of the texts and
			// the second message of each type.
			std::mutex mutex;
			std::vector<std::string> texts;
			std::vector<std::pair<std::chrono::system_clock::time_point, std::vector<std::uint8_t>>> imagesSeen;
			std::vector<std::pair<std::chrono::system_clock::time_point, Eigen::Isometry3d>> posesSeen;
			std::vector<std::vector<Eigen::Vector3f>> cloudsSeen;
			Receiver receiver;
			SimpleROSStringListener strings("/xp/cyclone/string");
			SimpleROSImageListener images("/xp/cyclone/image");
			SimpleROSTrackingListener poses("/xp/cyclone/pose", ROSTrackingType::PoseStamped);
			SimpleROSPointCloudListener clouds("/xp/cyclone/cloud");
			strings.stringReceived.connect(&receiver, [&](const std::string& s) {
				std::lock_guard<std::mutex> lock(mutex);
				texts.push_back(s);
			});
			images.imageReceived.connect(&receiver, [&](std::chrono::system_clock::time_point t, const MemImage& m) {
				const auto* p = static_cast<const std::uint8_t*>(m.data());
				std::lock_guard<std::mutex> lock(mutex);
				// Only the first 8 bytes of each image are kept, which is all the check at the end
				// compares.
				imagesSeen.emplace_back(t, std::vector<std::uint8_t>(p, p + 8));
			});
			poses.poseReceived.connect(&receiver, [&](std::chrono::system_clock::time_point t, const Eigen::Isometry3d& p) {
				std::lock_guard<std::mutex> lock(mutex);
				posesSeen.emplace_back(t, p);
			});
			clouds.pointCloudReceived.connect(&receiver, [&](const PointCloud& c) {
				std::lock_guard<std::mutex> lock(mutex);
				cloudsSeen.push_back(c.points());
			});
			for (SimpleROSListenerInterface* l : std::vector<SimpleROSListenerInterface*>{&strings, &images, &poses, &clouds})
				ASSERT_TRUE(l->start());

			cyclonePeer::PeerProcess stringPub({"pub", "/xp/cyclone/string", "std_msgs/msg/String", "3", "hello"});
			cyclonePeer::PeerProcess imagePub({"pub", "/xp/cyclone/image", "sensor_msgs/msg/Image", "2", "cam"});
			cyclonePeer::PeerProcess posePub({"pub", "/xp/cyclone/pose", "geometry_msgs/msg/PoseStamped", "2", "base"});
			cyclonePeer::PeerProcess cloudPub({"pub", "/xp/cyclone/cloud", "sensor_msgs/msg/PointCloud2", "2", "lidar"});
			// All four peers must exit with 0 first; the default 10 s wait then covers deliveries
			// still in flight.
			EXPECT_EQ(stringPub.wait(60s), 0);
			EXPECT_EQ(imagePub.wait(60s), 0);
			EXPECT_EQ(posePub.wait(60s), 0);
			EXPECT_EQ(cloudPub.wait(60s), 0);
			ASSERT_TRUE(waitUntil([&] {
				std::lock_guard<std::mutex> lock(mutex);
				return texts.size() == 3 && imagesSeen.size() == 2 && posesSeen.size() == 2 && cloudsSeen.size() == 2;
			}));

			std::lock_guard<std::mutex> lock(mutex);
			// The exact sequence requires the three strings to arrive in the order they were sent.
			EXPECT_EQ(texts, (std::vector<std::string>{"hello 0", "hello 1", "hello 2"}));
			// The checks use index 1, the second message of each type, with its own stamp and
			// values.
			EXPECT_EQ(imagesSeen[1].first, std::chrono::system_clock::time_point(1s));
			EXPECT_EQ(imagesSeen[1].second, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
			EXPECT_EQ(posesSeen[1].first, std::chrono::system_clock::time_point(1500ms));
			EXPECT_TRUE(posesSeen[1].second.translation().isApprox(Eigen::Vector3d(2500, -2250, 125)));
			ASSERT_EQ(cloudsSeen[1].size(), 4u);
			EXPECT_TRUE(cloudsSeen[1][2].isApprox(Eigen::Vector3f(2000, 1000, 1000)));
		}

		// The peer subscriber is asked for 3 messages, so the test publishes every 100 ms until
		// the peer finishes or 45 s pass; matching completes only some time after both ends exist.
		TEST(CrossProcessCyclone, TheCyclonePeerHearsTheStringPublisher)
		{
			SimpleROSStringPublisher publisher("/xp/cyclone/out");
			ASSERT_TRUE(publisher.start());
			cyclonePeer::PeerProcess sub({"sub", "/xp/cyclone/out", "std_msgs/msg/String", "3", "40"});
			const auto end = std::chrono::steady_clock::now() + 45s;
			while (!sub.finished() && std::chrono::steady_clock::now() < end)
			{
				publisher.sendString("to cyclone");
				std::this_thread::sleep_for(100ms);
			}
			EXPECT_EQ(sub.wait(5s), 0);
			// Exactly three identical lines are expected, one for each message the peer was asked
			// to read.
			EXPECT_EQ(sub.lines(), (std::vector<std::string>(3, "to cyclone")));
		}

		TEST(CrossProcessCyclone, TheCyclonePeerCallsOurTriggerServer)
		{
			// The counter is atomic because the handler runs off the test thread. Only at least
			// one call is required.
			std::atomic<int> calls{0};
			SimpleROSTriggerServiceServer server("/xp/cyclone/trigger", [&] {
				++calls;
				return true;
			});
			ASSERT_TRUE(server.connect());
			cyclonePeer::PeerProcess client({"trigger-client", "/xp/cyclone/trigger", "40"});
			EXPECT_EQ(client.wait(50s), 0);
			const auto lines = client.lines();
			ASSERT_EQ(lines.size(), 1u);
			// rfind with position 0 checks that the client's single line begins with "1".
			EXPECT_EQ(lines[0].rfind("1", 0), 0u) << lines[0];
			EXPECT_GE(calls, 1);
		}
#endif
	}
}
