// Starting the topic streams and output streams: what each refuses, with which line, and the
// fixed answers of the stream interface.

#include "streams/ROSTfTrackingStream.h"
#include "streams/ROSTopicImageOutStream.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicRGBDStream.h"
#include "streams/ROSTopicTrackingOutStream.h"
#include "streams/ROSTopicTrackingStream.h"

#include "runtime/ROSManager.h"
#include "streams/ROSStreamQoS.h"

#include "StreamsTestSupport.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <geometry_msgs/msg/pose.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		using test::texts;
		using test::waitUntil;

		// The name becomes part of the topic, the node name and the test name. The list gives the
		// reliability of each publisher to create, and the last field is the subscription
		// reliability expected from that mix.
		struct OfferCase
		{
			const char* name;
			std::vector<bool> reliablePublishers;
			rclcpp::ReliabilityPolicy subscription;
		};

		class SubscriptionQoS : public ::testing::TestWithParam<OfferCase>
		{
		};

		// The subscription is reliable only when there is at least one publisher and every one of
		// them is reliable. No publishers, a single best-effort one, or a mix all give best
		// effort. The requested depth of 7 passes through and history is keep-last.
		TEST_P(SubscriptionQoS, ReliableOnlyWhenEveryPublisherIs)
		{
			// The manager is created before the node is built and before the graph is queried.
			TessarynROSManager::instance();
			const auto& c = GetParam();
			const std::string topic = std::string("/start/offers_") + c.name;
			auto node = std::make_shared<rclcpp::Node>(std::string("offers_") + c.name);
			std::vector<std::shared_ptr<rclcpp::Publisher<sensor_msgs::msg::Image>>> publishers;
			for (bool reliable : c.reliablePublishers)
				publishers.push_back(node->create_publisher<sensor_msgs::msg::Image>(
					topic, reliable ? rclcpp::QoS(10).reliable() : rclcpp::QoS(10).best_effort()));
			const auto qos = subscriptionQoSForPublishers(topic, 7);
			EXPECT_EQ(qos.reliability(), c.subscription);
			EXPECT_EQ(qos.depth(), 7u);
			EXPECT_EQ(qos.history(), rclcpp::HistoryPolicy::KeepLast);
		}

		// These names end up in test names, which gtest restricts to letters, digits and
		// underscores, hence `two_reliable`.
		INSTANTIATE_TEST_SUITE_P(Offers, SubscriptionQoS,
			::testing::Values(OfferCase{"none", {}, rclcpp::ReliabilityPolicy::BestEffort},
				OfferCase{"reliable", {true}, rclcpp::ReliabilityPolicy::Reliable},
				OfferCase{"two_reliable", {true, true}, rclcpp::ReliabilityPolicy::Reliable},
				OfferCase{"best_effort", {false}, rclcpp::ReliabilityPolicy::BestEffort},
				OfferCase{"mixed", {true, false}, rclcpp::ReliabilityPolicy::BestEffort}),
			[](const ::testing::TestParamInfo<OfferCase>& info) { return info.param.name; });

		TEST(TopicStreamStart, ImageStreamFailsWithTheListenersReasons)
		{
			TessarynROSManager::instance();
			ROSTopicImageStream empty("ROS Topic Image Stream", "");
			{
				Log::CapturingSink log;
				EXPECT_FALSE(empty.startAsync().get());
				// The message appends the empty topic name, which leaves a trailing space.
				EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{"cannot start ROS listener without a topic name "});
			}
			// A topic the graph lists with another type.
			auto node = std::make_shared<rclcpp::Node>("start_test_camera_info");
			auto info = node->create_publisher<sensor_msgs::msg::CameraInfo>("/start_test/info", 10);
			// The graph reports the type in the "package/Type" form without "/msg/". The start
			// compares that text with the image type and refuses with one error naming both.
			ASSERT_TRUE(waitUntil([] { return TessarynROSManager::instance()->rosTopicType("/start_test/info") == "sensor_msgs/CameraInfo"; }));
			ROSTopicImageStream wrongType("ROS Topic Image Stream", "/start_test/info");
			{
				Log::CapturingSink log;
				EXPECT_FALSE(wrongType.startAsync().get());
				EXPECT_EQ(texts(log, Log::Error),
					std::vector<std::string>{"Unexpected ROS topic type sensor_msgs/CameraInfo (expected sensor_msgs/Image)"});
			}
			EXPECT_NE(empty.uuid(), wrongType.uuid());
			// The uuid is the object's address in decimal, so two live streams never share one.
			EXPECT_EQ(empty.uuid(), std::to_string(reinterpret_cast<std::intptr_t>(&empty)));
			EXPECT_EQ(empty.matrixConvention(), 1);
			EXPECT_EQ(empty.kind(), Data::ImageStreamKind);
			// A topic that does not exist yet is subscribed all the same.
			ROSTopicImageStream later("ROS Topic Image Stream", "/start_test/not_yet");
			EXPECT_TRUE(later.startAsync().get());
			EXPECT_EQ(later.currentState(), Stream::Running);
		}

		TEST(TopicStreamStart, TrackingStreamChecksNamesAndType)
		{
			struct Case
			{
				std::string topic, instrument, type, error;
			};
			// An empty topic or instrument gives one message naming both. The type must match one
			// of the accepted texts exactly, so a trailing space or an empty type is refused with
			// the type quoted.
			const std::vector<Case> cases{
				{"", "tool", "geometry_msgs/PoseStamped", "cannot start ROS Topic TrackingStream for topic  and TrackingInstrument tool"},
				{"/pose", "", "geometry_msgs/PoseStamped", "cannot start ROS Topic TrackingStream for topic /pose and TrackingInstrument "},
				{"/pose", "tool", "geometry_msgs/PoseStamped ",
					"cannot start ROS Topic TrackingStream with type: geometry_msgs/PoseStamped "},
				{"/pose", "tool", "", "cannot start ROS Topic TrackingStream with type: "},
			};
			for (const auto& c : cases)
			{
				ROSTopicTrackingStream stream("ROS Topic Tracking Stream", c.topic, c.instrument);
				stream.topicType = c.type;
				Log::CapturingSink log;
				EXPECT_FALSE(stream.startAsync().get()) << c.error;
				EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{c.error});
			}
			for (const std::string type : {"geometry_msgs/Pose", "geometry_msgs/PoseStamped", "geometry_msgs/Transform",
					 "geometry_msgs/TransformStamped"})
			{
				// `substr(14)` drops "geometry_msgs/", giving topics such as "/start_test/Pose".
				ROSTopicTrackingStream stream("ROS Topic Tracking Stream", "/start_test/" + type.substr(14), "tool");
				stream.topicType = type;
				EXPECT_TRUE(stream.startAsync().get()) << type;
				// No tracking device exists right after a start; nothing has been received yet.
				EXPECT_TRUE(stream.devices().empty());
				EXPECT_EQ(stream.kind(), Data::TrackingStreamKind);
			}
		}

		TEST(TopicStreamStart, TfStreamNeedsAllThreeNamesSilently)
		{
			// The last of the three names is empty: the start refuses without logging any error or
			// warning.
			ROSTfTrackingStream stream("ROS tf Tracking Stream", "world", "tool", "");
			Log::CapturingSink log;
			EXPECT_FALSE(stream.startAsync().get());
			EXPECT_TRUE(texts(log, Log::Error).empty());
			EXPECT_TRUE(texts(log, Log::Warning).empty());
			EXPECT_EQ(stream.kind(), Data::TrackingStreamKind);
		}

		TEST(TopicStreamStart, RGBDStreamNeedsItsConfigurationAndItsExtrinsics)
		{
			ROSTopicRGBDStream stream("ROS Topic RGBD Stream");
			// Without a configuration the stream reports it cannot start, and starting logs that
			// single error.
			EXPECT_FALSE(stream.canStart());
			{
				Log::CapturingSink log;
				EXPECT_FALSE(stream.startAsync().get());
				EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{"cannot start ROS Topic RGBDStream: missing configuration"});
			}
			Properties p;
			p.setParam("colorCameraInfoTopicName", std::string("/cam/color/info"));
			p.setParam("depthCameraInfoTopicName", std::string("/cam/depth/info"));
			p.setParam("colorImageTopicName", std::string("/cam/color"));
			p.setParam("depthImageTopicName", std::string("/cam/depth"));
			p.setParam("colorCameraTfFrame", std::string("no_color_frame"));
			p.setParam("depthCameraTfFrame", std::string("no_depth_frame"));
			p.setParam("worldTfFrame", std::string("world"));
			stream.configure(&p);
			// With all seven keys configured `canStart` turns true, yet the start still fails. TF
			// cannot give the transform between the two named frames, and that error is the last
			// one logged; other lines may come before it.
			EXPECT_TRUE(stream.canStart());
			EXPECT_EQ(stream.worldTfFrame(), "world");
			{
				Log::CapturingSink log;
				EXPECT_FALSE(stream.startAsync().get());
				auto errors = texts(log, Log::Error);
				ASSERT_FALSE(errors.empty());
				EXPECT_EQ(errors.back(), "cannot read extrinsics calibration between tf frames no_color_frame and no_depth_frame");
			}
			EXPECT_FALSE(stream.isRunning()) << "a failed start leaves no subscriber";
			Eigen::Matrix3d K;
			RGBDStream::Distortion d;
			Eigen::Matrix4d T;
			// Without camera info the getters report failure instead of filling their outputs, and
			// the image sizes keep their 640 by 480 defaults.
			EXPECT_FALSE(stream.colorK(K));
			EXPECT_FALSE(stream.depthDist(d));
			EXPECT_FALSE(stream.depthToColorT(T));
			EXPECT_EQ(stream.depthImageWidth(), 640);
			EXPECT_EQ(stream.colorImageHeight(), 480);
		}

		TEST(OutputStreamStart, TrackingOutputChecksTopicAndType)
		{
			// The message quotes the empty topic together with the type and the parent frame.
			ROSTopicTrackingOutStream noTopic("ROS Topic Tracking Out Stream", "", "geometry_msgs/PoseStamped", "world");
			{
				Log::CapturingSink log;
				EXPECT_FALSE(noTopic.startAsync().get());
				EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{
					"cannot start ROS Topic TrackingStream for topic  of type geometry_msgs/PoseStamped with parent frame id world"});
			}
			ROSTopicTrackingOutStream badType("ROS Topic Tracking Out Stream", "/out/pose", "geometry_msgs/Twist", "world");
			{
				Log::CapturingSink log;
				EXPECT_FALSE(badType.startAsync().get());
				EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{"cannot start ROS Topic TrackingStream with type: geometry_msgs/Twist"});
			}
			EXPECT_EQ(badType.kind(), Data::TrackingStreamKind);
			ROSTopicImageOutStream image("ROS Topic Image Stream", "", "camera");
			// An image output with an empty topic is refused; its log lines are not checked.
			EXPECT_FALSE(image.startAsync().get());
			EXPECT_EQ(image.kind(), Data::ImageStreamKind);
			// The dummy image connection declares itself compatible with point clouds, and the
			// dummy output connection reports itself connected.
			EXPECT_TRUE(dummyROSImageOutputConnection.isCompatible(Data::PointCloudKind));
			EXPECT_TRUE(dummyROSOutputConnection.isConnected());
		}
	}
}
