/*
 * Checks that the typed topic endpoints carry strings, floats, ints, point clouds, images and
 * tracking poses from publisher to listener. It also checks how they start, stop, refuse and are
 * destroyed. Listeners hand received data to slots connected through a Receiver, and those slots
 * run on the manager's spin thread, so results are collected behind a mutex or in atomics.
 * RawPublisher and RawListener use plain rclcpp nodes to send messages the typed endpoints would
 * not produce, such as malformed clouds and images, or to see the exact message on the wire.
 * Results are awaited with repeatUntil, which repeats the send until the condition holds.
 */
#include "communication/ROSCommunication.h"

#include "CommunicationTestSupport.h"

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		using test::errorTexts;
		using test::repeatUntil;
		using std::chrono_literals::operator""ms;

		// Makes the test fixture a receiver for the signals it connects to.
		struct Receiver : Tessaryn::SignalReceiver
		{
		};

		// Publishes on a topic from a node of its own that is not added to the manager. A static
		// counter gives each node a distinct name: comm_test_raw_0, then comm_test_raw_1.
		template <typename M>
		struct RawPublisher
		{
			explicit RawPublisher(const std::string& topic)
			{
				static std::atomic<int> counter{0};
				node = std::make_shared<rclcpp::Node>("comm_test_raw_" + std::to_string(counter++));
				publisher = node->create_publisher<M>(topic, rclcpp::QoS(10));
			}
			std::shared_ptr<rclcpp::Node> node;
			std::shared_ptr<rclcpp::Publisher<M>> publisher;
		};

		// Keeps every message of a topic, received on the manager's spin thread.
		template <typename M>
		class RawListener
		{
		public:
			explicit RawListener(const std::string& topic)
			{
				static std::atomic<int> counter{0};
				m_node = std::make_shared<rclcpp::Node>("comm_test_raw_listener_" + std::to_string(counter++));
				// The callback captures its own copy of the shared_ptr to the store rather than
				// this, and appends under the mutex.
				m_subscription = m_node->create_subscription<M>(topic, rclcpp::QoS(10), [shared = m_shared](std::shared_ptr<M> message) {
					std::lock_guard<std::mutex> lock(shared->mutex);
					shared->messages.push_back(*message);
				});
				// The node is added to the manager, so the subscription is served on its spin
				// thread.
				TessarynROSManager::instance()->addNode(m_node);
			}

			// Returns a copy taken under the lock, so the caller may scan it while messages keep
			// arriving.
			std::vector<M> received() const
			{
				std::lock_guard<std::mutex> lock(m_shared->mutex);
				return m_shared->messages;
			}

		private:
			struct Shared
			{
				std::mutex mutex;
				std::vector<M> messages;
			};
			std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
			std::shared_ptr<rclcpp::Node> m_node;
			std::shared_ptr<rclcpp::Subscription<M>> m_subscription;
		};

		// Fills an RGB byte image with seed + i, wrapping past 255. Traced: rgbImage(4, 2, 3)
		// holds 4 * 2 * 3 = 24 bytes, with values 3 to 26.
		std::unique_ptr<MemImage> rgbImage(int width, int height, std::uint8_t seed)
		{
			auto image = MemImage::create(ImageDescriptor(PixelType::UByte, width, height, 1, 3));
			auto* p = static_cast<std::uint8_t*>(image->data());
			for (size_t i = 0; i < image->byteSize(); ++i)
				p[i] = static_cast<std::uint8_t>(seed + i);
			return image;
		}

		TEST(TypedTopicEndpoints, ScalarsAndTextsTravelFromPublisherToListener)
		{
			std::mutex mutex;
			std::vector<std::string> texts, order;
			std::vector<float> values;
			std::vector<int> integers;
			Receiver receiver;
			SimpleROSStringListener strings("/comm/typed/string");
			SimpleROSFloatListener floats("/comm/typed/float");
			SimpleROSIntListener ints("/comm/typed/int");
			// Two slots on one signal: order records that they run in connection order.
			strings.stringReceived.connect(&receiver, [&](const std::string& s) {
				std::lock_guard<std::mutex> lock(mutex);
				texts.push_back(s);
				order.push_back("first");
			});
			strings.stringReceived.connect(&receiver, [&](const std::string&) {
				std::lock_guard<std::mutex> lock(mutex);
				order.push_back("second");
			});
			// Connecting an empty function is refused and adds nothing to order.
			EXPECT_FALSE(strings.stringReceived.connect(&receiver, {})) << "an empty slot connects nothing";
			floats.floatReceived.connect(&receiver, [&](const float& v) {
				std::lock_guard<std::mutex> lock(mutex);
				values.push_back(v);
			});
			ints.intReceived.connect(&receiver, [&](int v) {
				std::lock_guard<std::mutex> lock(mutex);
				integers.push_back(v);
			});
			ASSERT_TRUE(strings.start());
			ASSERT_TRUE(floats.start());
			ASSERT_TRUE(ints.start());

			SimpleROSStringPublisher stringPublisher("/comm/typed/string");
			SimpleROSFloatPublisher floatPublisher("/comm/typed/float");
			RawPublisher<std_msgs::msg::Int32> intPublisher("/comm/typed/int");
			// A new string publisher starts with a message count of zero.
			EXPECT_EQ(stringPublisher.m_messageCounter, 0);
			stringPublisher.sendString("before start"); // not advertised: nothing is sent
			ASSERT_TRUE(stringPublisher.start());
			ASSERT_TRUE(floatPublisher.start());
			std_msgs::msg::Int32 intMessage;
			intMessage.data = -7;
			const auto locked = [&](auto f) {
				std::lock_guard<std::mutex> lock(mutex);
				return f();
			};
			// Repeats all three sends until each listener holds at least one value. The empty
			// string counts as a real message.
			ASSERT_TRUE(repeatUntil(
				[&] {
					stringPublisher.sendString("");
					floatPublisher.sendFloat(2.5f);
					intPublisher.publisher->publish(intMessage);
				},
				[&] { return locked([&] { return !texts.empty() && !values.empty() && !integers.empty(); }); }));
			std::lock_guard<std::mutex> lock(mutex);
			EXPECT_EQ(texts.front(), "");
			// The text sent before start never shows up, although the listener was already running
			// then.
			EXPECT_EQ(std::count(texts.begin(), texts.end(), "before start"), 0);
			EXPECT_EQ(values.front(), 2.5f);
			EXPECT_EQ(integers.front(), -7);
			// Both slots ran for the first message, first before second.
			EXPECT_EQ(order.at(0), "first");
			EXPECT_EQ(order.at(1), "second");
		}

		TEST(TypedTopicEndpoints, PointCloudsArriveInMillimetresAndMalformedOnesAreDropped)
		{
			std::mutex mutex;
			std::vector<std::vector<Eigen::Vector3f>> clouds;
			Receiver receiver;
			SimpleROSPointCloudListener listener("/comm/typed/cloud");
			listener.pointCloudReceived.connect(&receiver, [&](const PointCloud& cloud) {
				std::lock_guard<std::mutex> lock(mutex);
				clouds.push_back(cloud.points());
			});
			ASSERT_TRUE(listener.start());

			// A cloud that announces more points than its data holds comes first: it must cost a
			// log line, not the spin thread.
			Log::CapturingSink log;
			// A raw publisher is needed here, because the typed one only sends well-formed clouds.
			RawPublisher<sensor_msgs::msg::PointCloud2> raw("/comm/typed/cloud");
			PointCloud good;
			good.points() = {{1000, -500, 250}};
			auto malformed = pointCloudToROSPointCloudMessage(good, std::string("lidar"));
			// Traced: the cloud holds one point of point_step bytes but now announces 1000, with
			// row_step set to 1000 * point_step to match, so the data is far shorter than
			// announced.
			malformed.width = 1000;
			malformed.row_step = malformed.width * malformed.point_step;
			// Repeats until the listener logs an error for the bad cloud. No cloud may reach the
			// slot.
			ASSERT_TRUE(repeatUntil([&] { raw.publisher->publish(malformed); }, [&] { return !errorTexts(log).empty(); }));
			EXPECT_EQ(clouds.size(), 0u);

			SimpleROSPointCloudPublisher publisher("/comm/typed/cloud");
			ASSERT_TRUE(publisher.start());
			// The typed publisher sends the same point, which must arrive with its millimetre
			// values unchanged within 1e-4.
			ASSERT_TRUE(repeatUntil([&] { publisher.sendPointCloud(good, "lidar"); }, [&] {
				std::lock_guard<std::mutex> lock(mutex);
				return !clouds.empty();
			}));
			std::lock_guard<std::mutex> lock(mutex);
			ASSERT_EQ(clouds.front().size(), 1u);
			EXPECT_TRUE(clouds.front()[0].isApprox(Eigen::Vector3f(1000, -500, 250), 1e-4f));
		}

		TEST(TypedTopicEndpoints, ImagesArriveWithTheirStampAndMalformedOnesAreDropped)
		{
			std::mutex mutex;
			std::vector<std::pair<std::chrono::system_clock::time_point, std::vector<std::uint8_t>>> received;
			Receiver receiver;
			SimpleROSImageListener listener("/comm/typed/image");
			listener.imageReceived.connect(&receiver, [&](std::chrono::system_clock::time_point time, const MemImage& image) {
				const auto* p = static_cast<const std::uint8_t*>(image.data());
				std::lock_guard<std::mutex> lock(mutex);
				received.emplace_back(time, std::vector<std::uint8_t>(p, p + image.byteSize()));
			});
			ASSERT_TRUE(listener.start());
			// A second start on a running listener also returns true.
			ASSERT_TRUE(listener.start());

			Log::CapturingSink log;
			RawPublisher<sensor_msgs::msg::Image> raw("/comm/typed/image");
			// Traced: rgb8 at 640 x 480 with step 1920 (640 * 3) announces 1920 * 480 = 921600
			// bytes but holds only 10. The listener must therefore drop it with an error.
			sensor_msgs::msg::Image shortData;
			shortData.encoding = "rgb8";
			shortData.width = 640;
			shortData.height = 480;
			shortData.step = 1920;
			shortData.data.resize(10);
			ASSERT_TRUE(repeatUntil([&] { raw.publisher->publish(shortData); }, [&] { return !errorTexts(log).empty(); }));

			SimpleROSImagePublisher publisher("/comm/typed/image");
			ASSERT_TRUE(publisher.start());
			const auto image = rgbImage(4, 2, 3);
			// A time 123 ms past a whole second, so the check shows the sub-second part survives
			// the stamp.
			const std::chrono::system_clock::time_point time{std::chrono::milliseconds(1700000000123)};
			ASSERT_TRUE(repeatUntil([&] { EXPECT_TRUE(publisher.send(time, "camera", *image)); }, [&] {
				std::lock_guard<std::mutex> lock(mutex);
				return !received.empty();
			}));
			std::lock_guard<std::mutex> lock(mutex);
			// The slot receives the publisher's time and the exact bytes that were sent.
			EXPECT_EQ(received.front().first, time);
			const auto* p = static_cast<const std::uint8_t*>(image->data());
			EXPECT_EQ(received.front().second, std::vector<std::uint8_t>(p, p + image->byteSize()));
		}

		TEST(TypedTopicEndpoints, TheImagePublisherRefusesAnImageWithoutEncoding)
		{
			SimpleROSImagePublisher publisher("/comm/typed/float_image");
			ASSERT_TRUE(publisher.start());
			// A two-channel float image, for which the publisher has no encoding, so send returns
			// false and logs an error.
			auto image = MemImage::create(ImageDescriptor(PixelType::Float, 3, 2, 1, 2));
			Log::CapturingSink log;
			EXPECT_FALSE(publisher.send(std::chrono::system_clock::now(), "camera", *image));
			EXPECT_FALSE(errorTexts(log).empty());
		}

		TEST(TypedTopicEndpoints, ImageAndCloudSendsAreFalseWhenNothingIsSent)
		{
			SimpleROSImagePublisher images("/comm/typed/sent_image");
			SimpleROSPointCloudPublisher clouds("/comm/typed/sent_cloud");
			const auto image = rgbImage(2, 2, 0);
			PointCloud cloud;
			cloud.points() = {{1, 2, 3}};
			// Returns both send results as a pair, so one comparison checks them together.
			const auto sendBoth = [&] {
				return std::make_pair(images.send(std::chrono::system_clock::now(), "camera", *image), clouds.sendPointCloud(cloud, "lidar"));
			};
			Log::CapturingSink log;
			EXPECT_EQ(sendBoth(), std::make_pair(false, false)) << "before start";
			ASSERT_TRUE(images.start());
			ASSERT_TRUE(clouds.start());
			EXPECT_EQ(sendBoth(), std::make_pair(true, true));
			EXPECT_TRUE(images.stop());
			EXPECT_TRUE(clouds.stop());
			// After stop both sends are false again. No log record is written for any of the six
			// refused sends.
			EXPECT_EQ(sendBoth(), std::make_pair(false, false)) << "after stop";
			EXPECT_TRUE(log.records().empty()) << "a publisher that does not run sends nothing and says nothing";
		}

		TEST(TypedTopicEndpoints, StampedTrackingMessagesCarryTheGivenFrameAndTime)
		{
			RawListener<geometry_msgs::msg::PoseStamped> poses("/comm/typed/stamped_pose");
			RawListener<geometry_msgs::msg::TransformStamped> transforms("/comm/typed/stamped_transform");
			SimpleROSTrackingPublisher posePublisher("/comm/typed/stamped_pose", ROSTrackingType::PoseStamped);
			SimpleROSTrackingPublisher transformPublisher("/comm/typed/stamped_transform", ROSTrackingType::TransformStamped);
			ASSERT_TRUE(posePublisher.start());
			ASSERT_TRUE(transformPublisher.start());
			// The count of stamped sends runs over the end of its range on the way.
			posePublisher.m_messageCounter = std::numeric_limits<std::int32_t>::max();
			transformPublisher.m_messageCounter = std::numeric_limits<std::int32_t>::max();

			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.translation() = Eigen::Vector3d(1000, 0, 0);
			const std::chrono::system_clock::time_point time{std::chrono::milliseconds(1600000000456)};
			// An empty frame id is sent and received as empty too.
			for (const std::string frame : {"base", ""})
			{
				// Finds the first message whose header frame_id matches this round's frame, since
				// earlier rounds and repeated sends leave other messages in the list.
				const auto withFrame = [&](const auto& messages) {
					return std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.header.frame_id == frame; });
				};
				ASSERT_TRUE(repeatUntil([&] { posePublisher.send(time, frame, pose); }, [&] {
					const auto all = poses.received();
					return withFrame(all) != all.end();
				})) << frame;
				ASSERT_TRUE(repeatUntil([&] { transformPublisher.send(time, frame, pose); }, [&] {
					const auto all = transforms.received();
					return withFrame(all) != all.end();
				})) << frame;
				const auto poseMessages = poses.received();
				const auto transformMessages = transforms.received();
				const auto poseMessage = *withFrame(poseMessages);
				const auto transformMessage = *withFrame(transformMessages);
				// Traced: 1600000000456 ms gives 1600000000 s and 456 ms, which is 456000000 ns,
				// in both stamped kinds.
				for (const auto& stamp : {poseMessage.header.stamp, transformMessage.header.stamp})
				{
					EXPECT_EQ(stamp.sec, 1600000000) << frame;
					EXPECT_EQ(stamp.nanosec, 456000000u) << frame;
				}
				// The given translation is divided by 1000 on the way, so 1000 arrives as 1.0 in
				// both message kinds.
				EXPECT_DOUBLE_EQ(poseMessage.pose.position.x, 1.0);
				EXPECT_DOUBLE_EQ(transformMessage.transform.translation.x, 1.0);
				// The transform is sent with an empty child frame id.
				EXPECT_EQ(transformMessage.child_frame_id, "");
			}
		}

		TEST(TypedTopicEndpoints, TrackingPublisherTakesTheKindTheGraphAnnounces)
		{
			Receiver receiver;
			std::mutex mutex;
			std::vector<std::pair<std::chrono::system_clock::time_point, Eigen::Isometry3d>> poses;
			// Announces the topic as TransformStamped in the graph before either endpoint starts.
			// Both endpoints then take that type instead of the one they were built with.
			RawPublisher<geometry_msgs::msg::TransformStamped> announced("/comm/typed/tf_kind");
			SimpleROSTrackingListener listener("/comm/typed/tf_kind", ROSTrackingType::Pose);
			SimpleROSTrackingPublisher publisher("/comm/typed/tf_kind", ROSTrackingType::PoseStamped);
			listener.poseReceived.connect(&receiver, [&](std::chrono::system_clock::time_point t, const Eigen::Isometry3d& pose) {
				std::lock_guard<std::mutex> lock(mutex);
				poses.emplace_back(t, pose);
			});

			Log::CapturingSink log;
			// Sending before start only warns and leaves the count at 0. Stop on an endpoint that
			// never ran still returns true.
			publisher.send(std::chrono::system_clock::now(), "world", Eigen::Isometry3d::Identity());
			EXPECT_EQ(errorTexts(log, Log::Warning), (std::vector<std::string>{"The stream is not running, not sending data"}));
			EXPECT_EQ(publisher.m_messageCounter, 0);
			EXPECT_TRUE(publisher.stop());
			EXPECT_FALSE(publisher.isRunning());
			EXPECT_TRUE(listener.stop());
			EXPECT_FALSE(listener.isRunning());

			ASSERT_TRUE(listener.start());
			ASSERT_TRUE(publisher.start());
			// Both endpoints log the same Info line when they take the announced type.
			EXPECT_EQ(errorTexts(log, Log::Info),
				(std::vector<std::string>(2, "Updating the type of the ROS tracking topic: /comm/typed/tf_kind to: geometry_msgs/TransformStamped")));

			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.translation() = Eigen::Vector3d(100, -20, 3);
			const std::chrono::system_clock::time_point time{std::chrono::milliseconds(1600000000456)};
			// Repeats with an empty frame until the slot holds a pose. The pose must come back
			// with its time and with translation 100, -20, 3 within 1e-9.
			ASSERT_TRUE(repeatUntil([&] { publisher.send(time, "", pose); }, [&] {
				std::lock_guard<std::mutex> lock(mutex);
				return !poses.empty();
			}));
			EXPECT_GE(publisher.m_messageCounter, 1);
			// Stamped sends count also when nothing is advertised.
			const int counted = publisher.m_messageCounter;
			EXPECT_TRUE(publisher.stop());
			publisher.send(time, "", pose);
			publisher.send(time, "", pose);
			EXPECT_EQ(publisher.m_messageCounter, counted + 2);
			std::lock_guard<std::mutex> lock(mutex);
			EXPECT_EQ(poses.front().first, time);
			EXPECT_TRUE(poses.front().second.isApprox(pose, 1e-9));
		}

		TEST(TypedTopicEndpoints, TrackingKindsResolveARelativeTopicName)
		{
			// The announcement uses the absolute name while both endpoints get the relative one.
			// Both must still find TransformStamped and log no error.
			RawPublisher<geometry_msgs::msg::TransformStamped> announced("/comm/typed/rel_kind");
			SimpleROSTrackingListener listener("comm/typed/rel_kind", ROSTrackingType::Pose);
			SimpleROSTrackingPublisher publisher("comm/typed/rel_kind", ROSTrackingType::PoseStamped);
			Log::CapturingSink log;
			EXPECT_TRUE(listener.start());
			EXPECT_TRUE(publisher.start());
			// The Info line quotes the topic name as given, relative.
			EXPECT_EQ(errorTexts(log, Log::Info),
				(std::vector<std::string>(2, "Updating the type of the ROS tracking topic: comm/typed/rel_kind to: geometry_msgs/TransformStamped")));
			EXPECT_TRUE(errorTexts(log).empty());
		}

		TEST(TypedTopicEndpoints, TrackingEndpointsRefuseAnotherMessageTypeWithOneLine)
		{
			// The graph announces a String on the topic, a type that no tracking kind takes.
			RawPublisher<std_msgs::msg::String> announced("/comm/typed/not_tracking");
			SimpleROSTrackingListener listener("/comm/typed/not_tracking", ROSTrackingType::PoseStamped);
			SimpleROSTrackingPublisher publisher("/comm/typed/not_tracking", ROSTrackingType::Pose);
			const std::vector<std::string> refusal{"Unsupported msg type std_msgs/String for tracking topics"};
			{
				Log::CapturingSink log;
				// The listener refuses with exactly one error line and with no Info line about a
				// type update.
				EXPECT_FALSE(listener.start());
				EXPECT_FALSE(listener.isRunning());
				EXPECT_TRUE(errorTexts(log, Log::Info).empty());
				EXPECT_EQ(errorTexts(log), refusal);
			}
			Log::CapturingSink log;
			EXPECT_FALSE(publisher.start());
			EXPECT_FALSE(publisher.isRunning());
			// A send after the refused start adds neither a warning nor another error.
			publisher.send(std::chrono::system_clock::now(), "", Eigen::Isometry3d::Identity());
			EXPECT_TRUE(errorTexts(log, Log::Info).empty());
			EXPECT_TRUE(errorTexts(log, Log::Warning).empty()) << "a refused publisher sends nothing and says nothing";
			EXPECT_EQ(errorTexts(log), refusal);
		}

		TEST(TypedTopicEndpoints, RestartedTrackingListenerDeliversEachPoseOnce)
		{
			Receiver receiver;
			std::mutex mutex;
			std::vector<double> markers;
			SimpleROSTrackingListener listener("/comm/typed/restart", ROSTrackingType::Pose);
			listener.poseReceived.connect(&receiver, [&](std::chrono::system_clock::time_point, const Eigen::Isometry3d& pose) {
				std::lock_guard<std::mutex> lock(mutex);
				markers.push_back(pose.translation().x());
			});
			ASSERT_TRUE(listener.start());
			// The second start must not leave a second subscription, which is why the marked pose
			// below is counted once.
			ASSERT_TRUE(listener.start());
			SimpleROSTrackingPublisher publisher("/comm/typed/restart", ROSTrackingType::Pose);
			ASSERT_TRUE(publisher.start());
			const auto count = [&](double marker) {
				std::lock_guard<std::mutex> lock(mutex);
				return std::count(markers.begin(), markers.end(), marker);
			};
			// Sends identity poses at the default time until one arrives. The unstamped Pose kind
			// leaves the message count at 0.
			ASSERT_TRUE(repeatUntil([&] { publisher.send({}, "", Eigen::Isometry3d::Identity()); }, [&] { return count(0.0) > 0; }));
			EXPECT_EQ(publisher.m_messageCounter, 0) << "unstamped kinds do not count";

			// One pose with a marker of its own must arrive exactly once.
			Eigen::Isometry3d marked = Eigen::Isometry3d::Identity();
			marked.translation().x() = 777;
			// Sent once. After it arrives, the test waits 200 ms more so that a duplicate would
			// have time to show.
			publisher.send({}, "", marked);
			ASSERT_TRUE(test::waitUntil([&] { return count(777) > 0; }));
			std::this_thread::sleep_for(200ms);
			EXPECT_EQ(count(777), 1);
		}

		TEST(TypedTopicEndpoints, ATrackingListenerRestartedFromItsOwnSlotGoesOnDelivering)
		{
			// Restarting replaces the generic listener whose callback is running the slot.
			Receiver receiver;
			std::atomic<int> poses{0};
			std::atomic<bool> restarted{false};
			SimpleROSTrackingListener listener("/comm/typed/self_restart", ROSTrackingType::Pose);
			listener.poseReceived.connect(&receiver, [&](std::chrono::system_clock::time_point, const Eigen::Isometry3d&) {
				++poses;
				// exchange lets only the first pose restart the listener, from inside its own
				// slot.
				if (!restarted.exchange(true))
				{
					EXPECT_TRUE(listener.start());
				}
			});
			ASSERT_TRUE(listener.start());
			SimpleROSTrackingPublisher publisher("/comm/typed/self_restart", ROSTrackingType::Pose);
			ASSERT_TRUE(publisher.start());
			// First waits for the restart made from the slot, then keeps sending until a second
			// pose arrives through the restarted listener.
			ASSERT_TRUE(repeatUntil([&] { publisher.send({}, "", Eigen::Isometry3d::Identity()); }, [&] { return restarted.load(); }));
			ASSERT_TRUE(repeatUntil([&] { publisher.send({}, "", Eigen::Isometry3d::Identity()); }, [&] { return poses > 1; }))
				<< "the restarted listener receives nothing: the spin thread waits for itself";
			EXPECT_TRUE(listener.isRunning());
		}

		TEST(TypedTopicEndpoints, AThrowingSlotLosesItsMessageButNotTheSpinThread)
		{
			// One consumer's faulty slot: the message is dropped with one error line, and every
			// endpoint of the process keeps receiving (the spin thread they share goes on).
			Receiver receiver;
			std::atomic<int> thrown{0};
			std::atomic<int> laterTexts{0};
			std::atomic<int> integers{0};
			SimpleROSStringListener strings("/comm/typed/faulty");
			SimpleROSIntListener ints("/comm/typed/after_fault");
			// Throws only for "bad"; any other text counts in laterTexts.
			strings.stringReceived.connect(&receiver, [&](const std::string& text) {
				if (text == "bad")
				{
					++thrown;
					throw std::runtime_error("consumer failed on purpose");
				}
				++laterTexts;
			});
			ints.intReceived.connect(&receiver, [&](int) { ++integers; });
			ASSERT_TRUE(strings.start());
			ASSERT_TRUE(ints.start());
			SimpleROSStringPublisher publisher("/comm/typed/faulty");
			RawPublisher<std_msgs::msg::Int32> intPublisher("/comm/typed/after_fault");
			ASSERT_TRUE(publisher.start());

			Log::CapturingSink log;
			// "bad" may be sent several times before it lands, so thrown can exceed 1. Each
			// delivery that throws adds one error line, which the count check below relies on.
			ASSERT_TRUE(repeatUntil([&] { publisher.sendString("bad"); }, [&] { return thrown > 0; }));
			ASSERT_TRUE(repeatUntil([&] { publisher.sendString("good"); }, [&] { return laterTexts > 0; }));
			// The int listener on another topic still receives after the fault, which shows the
			// shared spin thread goes on.
			ASSERT_TRUE(repeatUntil([&] { intPublisher.publisher->publish(std_msgs::msg::Int32()); }, [&] { return integers > 0; }));
			EXPECT_TRUE(TessarynROSManager::isRunning());
			const auto errors = errorTexts(log);
			ASSERT_FALSE(errors.empty());
			EXPECT_EQ(static_cast<int>(errors.size()), thrown.load()) << "one line per dropped message";
			EXPECT_EQ(errors.front(), "Dropped a message of the topic /comm/typed/faulty: consumer failed on purpose");
		}

		TEST(TypedTopicEndpoints, DestroyingAListenerWaitsForItsSlotAndDisconnectsItsConsumers)
		{
			Receiver receiver;
			std::atomic<bool> entered{false}, finished{false};
			auto listener = std::make_unique<SimpleROSStringListener>("/comm/typed/slow");
			// The slot sleeps 300 ms, so the reset below happens while it is running.
			listener->stringReceived.connect(&receiver, [&](const std::string&) {
				entered = true;
				std::this_thread::sleep_for(300ms);
				finished = true;
			});
			// Connecting a slot adds one connection to the receiver, and destroying the listener
			// must remove it.
			ASSERT_EQ(receiver.connectionCount(), 1u);
			ASSERT_TRUE(listener->start());
			SimpleROSStringPublisher publisher("/comm/typed/slow");
			ASSERT_TRUE(publisher.start());
			ASSERT_TRUE(repeatUntil([&] { publisher.sendString("x"); }, [&] { return entered.load(); }));
			// reset must block until the slot returns, so finished is already true after it.
			listener.reset();
			EXPECT_TRUE(finished) << "the listener was destroyed under a running slot";
			EXPECT_EQ(receiver.connectionCount(), 0u);
		}

		TEST(TypedTopicEndpoints, DestroyingAnImageListenerWaitsForItsSlot)
		{
			Receiver receiver;
			std::atomic<bool> entered{false}, finished{false};
			auto listener = std::make_unique<SimpleROSImageListener>("/comm/typed/slow_image");
			listener->imageReceived.connect(&receiver, [&](std::chrono::system_clock::time_point, const MemImage& image) {
				entered = true;
				std::this_thread::sleep_for(300ms);
				// The image and the relay it came through must still be alive here.
				EXPECT_EQ(image.byteSize(), 24u);
				finished = true;
			});
			ASSERT_TRUE(listener->start());
			SimpleROSImagePublisher publisher("/comm/typed/slow_image");
			ASSERT_TRUE(publisher.start());
			// A 4 x 2 RGB image of 24 bytes, the size the slot checks.
			const auto image = rgbImage(4, 2, 0);
			ASSERT_TRUE(repeatUntil([&] { publisher.send(std::chrono::system_clock::now(), "", *image); }, [&] { return entered.load(); }));
			listener.reset();
			EXPECT_TRUE(finished) << "the listener was destroyed under a running slot";
			EXPECT_EQ(receiver.connectionCount(), 0u);
		}

		TEST(TypedTopicEndpoints, ABlockedSignalDeliversNothingUntilUnblocked)
		{
			std::atomic<int> count{0};
			std::atomic<int> witnessed{0};
			Receiver receiver;
			SimpleROSIntListener listener("/comm/typed/blocked");
			SimpleROSIntListener witness("/comm/typed/blocked");
			listener.intReceived.connect(&receiver, [&](int) { ++count; });
			witness.intReceived.connect(&receiver, [&](int) { ++witnessed; });
			// setBlocked(true) returns false on a signal that was not blocked before.
			EXPECT_FALSE(listener.intReceived.setBlocked(true));
			ASSERT_TRUE(listener.start());
			ASSERT_TRUE(witness.start());
			RawPublisher<std_msgs::msg::Int32> raw("/comm/typed/blocked");
			// Both subscriptions matched, reliable: what the witness receives reached the
			// blocked listener too.
			ASSERT_TRUE(test::waitUntil([&] { return raw.publisher->get_subscription_count() == 2u; }));
			// Five ints reach the witness while count stays 0. This shows the blocked signal
			// dropped what its running listener received.
			ASSERT_TRUE(repeatUntil([&] { raw.publisher->publish(std_msgs::msg::Int32()); }, [&] { return witnessed >= 5; }));
			EXPECT_EQ(count, 0);
			EXPECT_TRUE(listener.isRunning());
			listener.intReceived.setBlocked(false);
			// Once unblocked, new messages reach the slot again.
			ASSERT_TRUE(repeatUntil([&] { raw.publisher->publish(std_msgs::msg::Int32()); }, [&] { return count > 0; }));
		}
	}
}
