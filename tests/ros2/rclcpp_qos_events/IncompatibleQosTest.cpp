// A subscription whose QoS can never match a publisher on its topic says so once.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <rcutils/logging.h>
#include <sensor_msgs/msg/image.hpp>

#include "support/spin_until.hpp"

using namespace std::chrono_literals;

namespace
{
	struct Line
	{
		std::string logger;
		int severity;
		std::string message;
	};
	std::mutex lines_mutex;
	std::vector<Line> lines;

	void capture(const char* name, int severity, long long, const char* message)
	{
		std::lock_guard<std::mutex> lock(lines_mutex);
		lines.push_back({name, severity, message});
	}

	std::vector<Line> linesMentioning(const std::string& text)
	{
		std::lock_guard<std::mutex> lock(lines_mutex);
		std::vector<Line> out;
		for (const auto& line : lines)
			if (line.message.find(text) != std::string::npos)
				out.push_back(line);
		return out;
	}

	class IncompatibleQos : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			{
				std::lock_guard<std::mutex> lock(lines_mutex);
				lines.clear();
			}
			rclcpp::init(0, nullptr);
			rcutils_logging_set_output_handler(&capture);
		}
		void TearDown() override
		{
			rcutils_logging_set_output_handler(nullptr);
			rclcpp::shutdown();
		}
	};

	TEST_F(IncompatibleQos, ReliableSubscriptionWarnsOnceAboutABestEffortCamera)
	{
		auto camera = std::make_shared<rclcpp::Node>("camera");
		auto viewer = std::make_shared<rclcpp::Node>("viewer", "/tools");
		auto publisher = camera->create_publisher<sensor_msgs::msg::Image>("/camera/image", rclcpp::SensorDataQoS());
		auto subscription = viewer->create_subscription<sensor_msgs::msg::Image>(
			"/camera/image", rclcpp::QoS(10).reliable(), [](const sensor_msgs::msg::Image&) {});

		const std::string expected =
			"New publisher discovered on topic '/camera/image', offering incompatible QoS. No messages will be "
			"received from it. Last incompatible policy: RELIABILITY";
		ASSERT_TRUE(test_support::wait_until([&] { return !linesMentioning("'/camera/image'").empty(); }, 10s));
		std::this_thread::sleep_for(300ms);  // no second line for the same publisher
		auto warnings = linesMentioning("'/camera/image'");
		ASSERT_EQ(warnings.size(), 1u);
		EXPECT_EQ(warnings[0].message, expected);
		EXPECT_EQ(warnings[0].severity, RCUTILS_LOG_SEVERITY_WARN);
		EXPECT_EQ(warnings[0].logger, "tools.viewer");
		EXPECT_EQ(subscription->get_publisher_count(), 0u);
	}

	TEST_F(IncompatibleQos, CompatiblePairsStaySilent)
	{
		// A best-effort subscription accepts a reliable publisher.
		auto node = std::make_shared<rclcpp::Node>("quiet");
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>("/quiet/image", rclcpp::QoS(10).reliable());
		auto subscription = node->create_subscription<sensor_msgs::msg::Image>(
			"/quiet/image", rclcpp::SensorDataQoS(), [](const sensor_msgs::msg::Image&) {});
		ASSERT_TRUE(test_support::wait_until([&] { return subscription->get_publisher_count() == 1; }));
		std::this_thread::sleep_for(200ms);
		EXPECT_TRUE(linesMentioning("incompatible").empty());
	}
}
