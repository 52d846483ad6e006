// The throttle that keeps a condition repeating with every message from flooding the log.

#include "runtime/LogThrottle.h"
#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>

#include <sensor_msgs/msg/image.hpp>

#include <gtest/gtest.h>

namespace Tessaryn::ROS
{
	namespace
	{
		using namespace std::chrono_literals;

		struct Step
		{
			std::chrono::milliseconds after; // since the previous step
			std::string text;
			bool written;
		};

		struct ThrottleCase
		{
			const char* name;
			std::vector<Step> steps;
		};

		class LogThrottleSequences : public ::testing::TestWithParam<ThrottleCase>
		{
		};

		TEST_P(LogThrottleSequences, WriteOnceThenOnChangeOrAfterTheQuietInterval)
		{
			auto now = std::chrono::steady_clock::time_point(1h);
			LogThrottle throttle(10s, [&] { return now; });
			Log::CapturingSink log;
			size_t expected = 0;
			for (const auto& step : GetParam().steps)
			{
				now += step.after;
				EXPECT_EQ(throttle.log(Log::Warning, "cat", step.text), step.written) << step.text << " after " << step.after.count();
				expected += step.written ? 1 : 0;
			}
			EXPECT_EQ(log.records().size(), expected);
			if (!log.records().empty())
			{
				EXPECT_EQ(log.records()[0].level, Log::Warning);
				EXPECT_EQ(log.records()[0].category, "cat");
			}
		}

		INSTANTIATE_TEST_SUITE_P(LogThrottle, LogThrottleSequences,
			::testing::Values(ThrottleCase{"RepeatsAreQuiet", {{0ms, "a", true}, {100ms, "a", false}, {9800ms, "a", false}}},
				ThrottleCase{"AgainAfterTheInterval", {{0ms, "a", true}, {10s, "a", true}, {1s, "a", false}}},
				ThrottleCase{"AnotherTextAtOnce", {{0ms, "a", true}, {1ms, "b", true}, {1ms, "a", false}, {1ms, "b", false}}}),
			[](const ::testing::TestParamInfo<ThrottleCase>& info) { return info.param.name; });

		TEST(LogThrottle, ConversionErrorsGoThroughTheThreadsThrottleOnlyWhileInScope)
		{
			sensor_msgs::msg::Image message;
			message.encoding = "yuv999";
			message.width = message.height = 1;
			message.step = 1;
			message.data = {0};
			LogThrottle throttle;
			Log::CapturingSink log;
			{
				ScopedLogThrottle scope(throttle);
				for (int i = 0; i < 3; ++i)
					EXPECT_FALSE(rosImageToMemImage(message, false));
			}
			EXPECT_EQ(log.count("unknown image type yuv999"), 1u);
			EXPECT_EQ(LogThrottle::current(), nullptr);
			EXPECT_FALSE(rosImageToMemImage(message, false));
			EXPECT_EQ(log.count("unknown image type yuv999"), 3u) << "outside a scope, every line is written";
		}
	}
}
