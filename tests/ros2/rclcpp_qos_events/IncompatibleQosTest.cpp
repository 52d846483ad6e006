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
	// Each log record captured for the current test.
	struct Line
	{
		std::string logger;
		int severity;
		std::string message;
	};
	// capture may run on a thread other than the test's, so every access to lines goes through
	// this mutex.
	std::mutex lines_mutex;
	std::vector<Line> lines;

	// Records the logger name, severity and message; the third argument is ignored.
	void capture(const char* name, int severity, long long, const char* message)
	{
		std::lock_guard<std::mutex> lock(lines_mutex);
		lines.push_back({name, severity, message});
	}

	// Returns copies, so the caller can inspect them without holding the lock.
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
				// Cleared before each test so the counts only cover that test's log lines.
				lines.clear();
			}
			rclcpp::init(0, nullptr);
			rcutils_logging_set_output_handler(&capture);
		}
		void TearDown() override
		{
			// The handler is removed before shutdown, so nothing is captured after the fixture
			// ends.
			rcutils_logging_set_output_handler(nullptr);
			rclcpp::shutdown();
		}
	};

	TEST_F(IncompatibleQos, ReliableSubscriptionWarnsOnceAboutABestEffortCamera)
	{
		auto camera = std::make_shared<rclcpp::Node>("camera");
		auto viewer = std::make_shared<rclcpp::Node>("viewer", "/tools");
		// SensorDataQoS is best effort, so the reliable subscription below can never match it, and
		// the reported policy is RELIABILITY.
		auto publisher = camera->create_publisher<sensor_msgs::msg::Image>("/camera/image", rclcpp::SensorDataQoS());
		auto subscription = viewer->create_subscription<sensor_msgs::msg::Image>(
			"/camera/image", rclcpp::QoS(10).reliable(), [](const sensor_msgs::msg::Image&) {});

		const std::string expected =
			"New publisher discovered on topic '/camera/image', offering incompatible QoS. No messages will be "
			"received from it. Last incompatible policy: RELIABILITY";
		// The test waits for the first warning, then gives a duplicate 300 ms to appear before
		// counting.
		ASSERT_TRUE(test_support::wait_until([&] { return !linesMentioning("'/camera/image'").empty(); }, 10s));
		std::this_thread::sleep_for(300ms);  // no second line for the same publisher
		auto warnings = linesMentioning("'/camera/image'");
		ASSERT_EQ(warnings.size(), 1u);
		EXPECT_EQ(warnings[0].message, expected);
		EXPECT_EQ(warnings[0].severity, RCUTILS_LOG_SEVERITY_WARN);
		// The logger name joins namespace and node name with dots: "/tools" and "viewer" give
		// "tools.viewer".
		EXPECT_EQ(warnings[0].logger, "tools.viewer");
		// An incompatible publisher is not counted toward the subscription's matches.
		EXPECT_EQ(subscription->get_publisher_count(), 0u);
	}

	// A subscription that handles the event itself (or turns the default off) is not warned for.
	TEST_F(IncompatibleQos, ASubscriptionsOwnCallbackTakesThePlaceOfTheWarning)
	{
		auto camera = std::make_shared<rclcpp::Node>("camera");
		auto viewer = std::make_shared<rclcpp::Node>("viewer");
		auto publisher = camera->create_publisher<sensor_msgs::msg::Image>("/own/image", rclcpp::SensorDataQoS());
		std::mutex mutex;
		std::vector<rclcpp::QOSRequestedIncompatibleQoSInfo> heard;
		rclcpp::SubscriptionOptions own;
		// This callback receives the event in place of the default warning for this subscription.
		own.event_callbacks.incompatible_qos_callback = [&](rclcpp::QOSRequestedIncompatibleQoSInfo& info) {
			std::lock_guard<std::mutex> lock(mutex);
			heard.push_back(info);
		};
		auto handled = viewer->create_subscription<sensor_msgs::msg::Image>(
			"/own/image", rclcpp::QoS(10).reliable(), [](const sensor_msgs::msg::Image&) {}, own);
		rclcpp::SubscriptionOptions silent;
		// With default callbacks turned off, the event produces no warning.
		silent.use_default_callbacks = false;
		auto quiet = viewer->create_subscription<sensor_msgs::msg::Image>(
			"/own/image", rclcpp::QoS(10).reliable(), [](const sensor_msgs::msg::Image&) {}, silent);
		// A third one, with the defaults, shows when the others would have spoken.
		auto warned = viewer->create_subscription<sensor_msgs::msg::Image>(
			"/own/image", rclcpp::QoS(10).reliable(), [](const sensor_msgs::msg::Image&) {});

		// The wait needs both the own callback and the third subscription's warning, so the later
		// count of one line cannot pass only because nothing has happened yet.
		ASSERT_TRUE(test_support::wait_until([&] {
			std::lock_guard<std::mutex> lock(mutex);
			return !heard.empty() && !linesMentioning("'/own/image'").empty();
		}, 10s));
		std::this_thread::sleep_for(300ms);
		EXPECT_EQ(linesMentioning("'/own/image'").size(), 1u) << "only the subscription with the default warns";
		std::lock_guard<std::mutex> lock(mutex);
		ASSERT_EQ(heard.size(), 1u);
		// One incompatible publisher seen once gives a total of 1 and a change of 1.
		EXPECT_EQ(heard[0].total_count, 1);
		EXPECT_EQ(heard[0].total_count_change, 1);
		EXPECT_EQ(heard[0].last_policy_kind, RMW_QOS_POLICY_RELIABILITY);
	}

	TEST_F(IncompatibleQos, CompatiblePairsStaySilent)
	{
		// A best-effort subscription accepts a reliable publisher.
		auto node = std::make_shared<rclcpp::Node>("quiet");
		// A reliable publisher paired with a best-effort subscription is compatible, so no warning
		// is expected.
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>("/quiet/image", rclcpp::QoS(10).reliable());
		auto subscription = node->create_subscription<sensor_msgs::msg::Image>(
			"/quiet/image", rclcpp::SensorDataQoS(), [](const sensor_msgs::msg::Image&) {});
		ASSERT_TRUE(test_support::wait_until([&] { return subscription->get_publisher_count() == 1; }));
		// After the match, a further 200 ms allows any late incompatibility warning to appear
		// before checking that none did.
		std::this_thread::sleep_for(200ms);
		EXPECT_TRUE(linesMentioning("incompatible").empty());
	}
}
