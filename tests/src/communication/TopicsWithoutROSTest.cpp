// Topic endpoints after ROS failed to start (an invalid ROS_DOMAIN_ID): there is no context to
// make their nodes in, so they must be built all the same and refuse to start with one line.

#include "communication/ROSCommunication.h"

#include "CommunicationTestSupport.h"

#include <std_msgs/msg/string.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace Tessaryn::ROS
{
	namespace
	{
		using test::errorTexts;

		TEST(TopicsWithoutROS, EveryTopicEndpointIsBuiltAndRefusesToStartWithOneLine)
		{
			// Set before the manager instance is first used, because the test expects the failed
			// ROS start to log exactly one "Could not init ROS: " error inside the scope below.
			// Endpoints made afterwards then find no main node.
			setenv("ROS_DOMAIN_ID", "999", 1);
			{
				Log::CapturingSink startLog;
				ASSERT_EQ(TessarynROSManager::instance()->mainNode(), nullptr);
				ASSERT_EQ(startLog.find("Could not init ROS: ", Log::Error).size(), 1u);
			}

			struct Case
			{
				std::string expected;
				// Builds the endpoint and runs it through start, stop and its sends.
				std::function<void()> run;
			};
			// Every endpoint must refuse start and must not claim to run, yet still report stop as
			// success.
			const auto exercise = [](auto& endpoint) {
				EXPECT_FALSE(endpoint.start());
				EXPECT_FALSE(endpoint.isRunning());
				EXPECT_TRUE(endpoint.stop());
			};
			const std::string listening = ": ROS is not running";
			// Each case builds one topic endpoint and runs it through exercise and its sends. The
			// log must then hold only the expected refusal, so sends after a refused start add no
			// error line.
			const std::vector<Case> cases = {
				{"Cannot listen to the topic /nros/generic" + listening,
					[&] {
						SimpleROSListener<std_msgs::msg::String> l("/nros/generic", "std_msgs/String", [](const auto&) {}, 10);
						exercise(l);
					}},
				{"Cannot listen to the topic /nros/image" + listening,
					[&] {
						SimpleROSImageListener l("/nros/image");
						exercise(l);
					}},
				{"Cannot listen to the topic /nros/string" + listening,
					[&] {
						SimpleROSStringListener l("/nros/string");
						exercise(l);
					}},
				{"Cannot listen to the topic /nros/tracking" + listening,
					[&] {
						SimpleROSTrackingListener l("/nros/tracking", ROSTrackingType::PoseStamped);
						exercise(l);
					}},
				{"Cannot publish on the topic /nros/generic" + listening,
					[&] {
						SimpleROSPublisher<std_msgs::msg::String> p("/nros/generic", "std_msgs/String", 10);
						exercise(p);
						p.publish(std_msgs::msg::String());
					}},
				{"Cannot publish on the topic /nros/string" + listening,
					[&] {
						SimpleROSStringPublisher p("/nros/string");
						exercise(p);
						p.sendString("nothing");
					}},
				{"Cannot publish on the topic /nros/image" + listening,
					[&] {
						SimpleROSImagePublisher p("/nros/image");
						exercise(p);
						auto image = MemImage::create(ImageDescriptor(PixelType::UByte, 2, 2, 1, 1));
						// An image publisher that did not start reports the send as not done.
						EXPECT_FALSE(p.send(std::chrono::system_clock::now(), "camera", *image));
					}},
				{"Cannot publish on the topic /nros/tracking" + listening,
					[&] {
						SimpleROSTrackingPublisher p("/nros/tracking", ROSTrackingType::TransformStamped);
						exercise(p);
						p.send(std::chrono::system_clock::now(), "world", Eigen::Isometry3d::Identity());
					}},
			};
			// A fresh sink per case keeps each endpoint's lines apart.
			for (const Case& c : cases)
			{
				Log::CapturingSink log;
				EXPECT_NO_THROW(c.run()) << c.expected;
				EXPECT_EQ(errorTexts(log), std::vector<std::string>{c.expected});
			}
		}
	}
}
