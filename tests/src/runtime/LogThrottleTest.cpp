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

		// One call in a sequence: the clock moves by after, then log is called with text, and
		// written is the expected result.
		struct Step
		{
			std::chrono::milliseconds after; // since the previous step
			std::string text;
			bool written;
		};

		// name becomes the test's suffix through the name generator at instantiation.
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
			// The clock function reads now by reference, so advancing now moves the throttle's
			// time; 10s is the quiet interval.
			LogThrottle throttle(10s, [&] { return now; });
			Log::CapturingSink log;
			size_t expected = 0;
			for (const auto& step : GetParam().steps)
			{
				now += step.after;
				// log returns whether the line was written, and the sink must end up with exactly
				// that many records.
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

		// Traced: repeats at 100 ms and 9.9 s fall inside the 10 s interval and are dropped. A
		// repeat exactly 10 s later is written and restarts the interval, so one 1 s after it is
		// dropped. A new text is written at once, but returning to a is still dropped, because a's
		// interval from 0 ms has not ended.
		INSTANTIATE_TEST_SUITE_P(LogThrottle, LogThrottleSequences,
			::testing::Values(ThrottleCase{"RepeatsAreQuiet", {{0ms, "a", true}, {100ms, "a", false}, {9800ms, "a", false}}},
				ThrottleCase{"AgainAfterTheInterval", {{0ms, "a", true}, {10s, "a", true}, {1s, "a", false}}},
				ThrottleCase{"AnotherTextAtOnce", {{0ms, "a", true}, {1ms, "b", true}, {1ms, "a", false}, {1ms, "b", false}}}),
			[](const ::testing::TestParamInfo<ThrottleCase>& info) { return info.param.name; });

		TEST(LogThrottle, LinesOfOneKeyAreOneConditionWhateverTheirText)
		{
			auto now = std::chrono::steady_clock::time_point(1h);
			LogThrottle throttle(10s, [&] { return now; });
			Log::CapturingSink log;
			// Lines sharing the key lookup count as one condition, so the changed text at 1.1 is
			// dropped while the key other is written; 10 s later, lookup is written again with its
			// newest text.
			EXPECT_TRUE(throttle.logKeyed(Log::Error, "", "lookup", "extrapolation at 1.0"));
			EXPECT_FALSE(throttle.logKeyed(Log::Error, "", "lookup", "extrapolation at 1.1"));
			EXPECT_TRUE(throttle.logKeyed(Log::Error, "", "other", "extrapolation at 1.1"));
			now += 10s;
			EXPECT_TRUE(throttle.logKeyed(Log::Error, "", "lookup", "extrapolation at 11.2"));
			EXPECT_EQ(log.records().size(), 3u);
			EXPECT_EQ(log.records().back().text, "extrapolation at 11.2");
		}

		// A peer that sends another unknown encoding with every image, each one trying to start
		// a forged log line: one line for the topic, on one line.
		TEST(LogThrottle, UnknownEncodingsThatChangeWithEveryMessageGiveOneEscapedLine)
		{
			// The scope installs this throttle for conversion errors on the current thread until
			// the scope ends.
			LogThrottle throttle;
			Log::CapturingSink log;
			{
				ScopedLogThrottle scope(throttle);
				for (int i = 0; i < 5; ++i)
				{
					sensor_msgs::msg::Image message;
					// Every encoding differs and carries a newline and an escape sequence; only
					// the first is written, with both escaped so it stays one line.
					message.encoding = "yuv" + std::to_string(i) + "\n[ERROR] [robot]: forged\x1b[0m";
					message.width = message.height = 1;
					message.step = 1;
					message.data = {0};
					EXPECT_FALSE(rosImageToMemImage(message, false));
				}
			}
			ASSERT_EQ(log.records().size(), 1u);
			EXPECT_EQ(log.records()[0].text, "unknown image type yuv0\\n[ERROR] [robot]: forged\\x1b[0m");
		}

		struct EscapeCase
		{
			const char* name;
			std::string in;
			std::string out;
		};

		class EscapedForLog : public ::testing::TestWithParam<EscapeCase>
		{
		};

		TEST_P(EscapedForLog, ControlCharactersBecomeEscapesTheRestStays)
		{
			EXPECT_EQ(escapedForLog(GetParam().in), GetParam().out);
		}

		// The explicit length 6 keeps the embedded zero byte. Zero, escape and 0x7f become hex
		// escapes; tab, newline and return get their short forms; the bytes of a UTF-8 sequence
		// pass unchanged.
		INSTANTIATE_TEST_SUITE_P(LogThrottle, EscapedForLog,
			::testing::Values(EscapeCase{"Plain", "rgb8 /camera/image_raw", "rgb8 /camera/image_raw"},
				EscapeCase{"NewLineAndReturn", "a\nb\rc\td", "a\\nb\\rc\\td"},
				EscapeCase{"OtherControls", std::string("x\0y\x1b\x7fz", 6), "x\\x00y\\x1b\\x7fz"},
				EscapeCase{"Utf8Stays", "kamera_\xc3\xa4", "kamera_\xc3\xa4"}),
			[](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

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
			// Inside the scope, three identical failures give one line.
			EXPECT_EQ(log.count("unknown image type yuv999"), 1u);
			// Leaving the scope clears the current throttle.
			EXPECT_EQ(LogThrottle::current(), nullptr);
			EXPECT_FALSE(rosImageToMemImage(message, false));
			EXPECT_EQ(log.count("unknown image type yuv999"), 3u) << "outside a scope, every line is written";
		}
	}
}
