// Rules that need no middleware: time arithmetic, clocks, rates, log levels and format,
// serialised messages.

#include <gtest/gtest.h>

#include <builtin_interfaces/msg/time.hpp>
#include <std_msgs/msg/string.hpp>

#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "rmw/rmw.h"

namespace
{
	// Time(sec, nsec, type) stores sec*1e9+nsec, so 3 s and 500000000 ns give 3500000000 ns, or
	// 3.5 s. Only a negative second count is refused; zero is accepted.
	TEST(Time, NegativeSecondsAreRejected)
	{
		EXPECT_THROW(rclcpp::Time(-1, 0), std::runtime_error);
		EXPECT_NO_THROW(rclcpp::Time(0, 0));
		rclcpp::Time t(3, 500000000, RCL_ROS_TIME);
		EXPECT_EQ(t.nanoseconds(), 3500000000LL);
		EXPECT_EQ(t.get_clock_type(), RCL_ROS_TIME);
		EXPECT_DOUBLE_EQ(t.seconds(), 3.5);
	}

	// Comparing or subtracting times of different clock types throws even when their nanoseconds
	// match, while two times of the same type compare by value.
	TEST(Time, MixedClockTypesThrow)
	{
		rclcpp::Time ros(10, 0, RCL_ROS_TIME);
		rclcpp::Time system(10, 0, RCL_SYSTEM_TIME);
		EXPECT_THROW((void)(ros == system), std::runtime_error);
		EXPECT_THROW((void)(ros < system), std::runtime_error);
		EXPECT_THROW((void)(ros - system), std::runtime_error);
		EXPECT_TRUE(ros == rclcpp::Time(10, 0, RCL_ROS_TIME));
	}

	// Adding a duration keeps the time's clock type: 10 s plus 1.25 s gives 11250000000 ns.
	// Subtraction gives a signed duration either way round, and going past the int64 nanosecond
	// limit throws overflow_error instead of wrapping.
	TEST(Time, ArithmeticWithDurations)
	{
		rclcpp::Time t(10, 0, RCL_STEADY_TIME);
		rclcpp::Time later = t + rclcpp::Duration(1, 250000000);
		EXPECT_EQ(later.nanoseconds(), 11250000000LL);
		EXPECT_EQ(later.get_clock_type(), RCL_STEADY_TIME);
		EXPECT_EQ((later - t).nanoseconds(), 1250000000LL);
		EXPECT_EQ((t - later).nanoseconds(), -1250000000LL);
		EXPECT_EQ((later - rclcpp::Duration::from_seconds(0.25)).nanoseconds(), 11000000000LL);
		rclcpp::Time max_time(std::numeric_limits<int64_t>::max(), RCL_SYSTEM_TIME);
		EXPECT_THROW(max_time + rclcpp::Duration(1, 0), std::overflow_error);
	}

	// A time built from a message is always ROS time, here 5 s plus 20 ns. Assigning a message
	// over a steady time switches it to ROS time too, and a negative message second throws like
	// the constructor.
	TEST(Time, MessageConversions)
	{
		builtin_interfaces::msg::Time msg;
		msg.sec = 5;
		msg.nanosec = 20;
		rclcpp::Time t(msg);
		EXPECT_EQ(t.get_clock_type(), RCL_ROS_TIME);
		EXPECT_EQ(t.nanoseconds(), 5000000020LL);
		builtin_interfaces::msg::Time back = t;
		EXPECT_EQ(back, msg);
		msg.sec = -1;
		EXPECT_THROW(rclcpp::Time{msg}, std::runtime_error);
		rclcpp::Time assigned(1, 0, RCL_STEADY_TIME);
		msg.sec = 2;
		assigned = msg;
		EXPECT_EQ(assigned.get_clock_type(), RCL_ROS_TIME);

		// A negative duration splits into a negative second and a positive remainder.
		builtin_interfaces::msg::Duration d = rclcpp::Duration::from_nanoseconds(-1500000000LL);
		// -1500000000 ns is -2 s plus 500000000 ns, since nanosec cannot be negative; converting
		// back to Duration restores the same total.
		EXPECT_EQ(d.sec, -2);
		EXPECT_EQ(d.nanosec, 500000000u);
		EXPECT_EQ(rclcpp::Duration(d).nanoseconds(), -1500000000LL);
	}

	// With ROS_DOMAIN_ID unset or empty the domain is 0. 232 is accepted and 233 refused, and
	// letters or trailing characters make get_domain_id throw. An explicit set_domain_id overrides
	// the variable, and the variable is unset at the end so later tests see none.
	TEST(InitOptions, DomainIdComesFromTheEnvironment)
	{
		const std::pair<const char*, long> cases[] = {{nullptr, 0}, {"", 0}, {"7", 7}, {"232", 232}, {"233", -1},
			{"abc", -1}, {"5x", -1}};
		for (const auto& [value, expected] : cases)
		{
			SCOPED_TRACE(value ? value : "(unset)");
			if (value)
				setenv("ROS_DOMAIN_ID", value, 1);
			else
				unsetenv("ROS_DOMAIN_ID");
			// A negative expected value marks an input that must be refused.
			if (expected < 0)
				EXPECT_THROW(rclcpp::InitOptions().get_domain_id(), rclcpp::exceptions::RCLInvalidArgument);
			else
				EXPECT_EQ(rclcpp::InitOptions().get_domain_id(), size_t(expected));
		}
		rclcpp::InitOptions options;
		options.set_domain_id(42);
		EXPECT_EQ(options.get_domain_id(), 42u);
		unsetenv("ROS_DOMAIN_ID");
	}

	// Durations convert from and to chrono and scale by a double (1 s times 2.5 is 2500000000 ns).
	// They order by nanoseconds and split into rmw seconds and nanoseconds unchanged, here 3 s and
	// 7 ns.
	TEST(Duration, ConversionsAndOperators)
	{
		EXPECT_EQ(rclcpp::Duration(std::chrono::milliseconds(1500)).nanoseconds(), 1500000000LL);
		EXPECT_EQ(rclcpp::Duration::from_seconds(-0.5).nanoseconds(), -500000000LL);
		EXPECT_EQ(rclcpp::Duration(2, 0).to_chrono<std::chrono::milliseconds>().count(), 2000);
		EXPECT_EQ((rclcpp::Duration(1, 0) * 2.5).nanoseconds(), 2500000000LL);
		EXPECT_LT(rclcpp::Duration(1, 0), rclcpp::Duration(1, 1));
		auto rmw = rclcpp::Duration(3, 7).to_rmw_time();
		EXPECT_EQ(rmw.sec, 3u);
		EXPECT_EQ(rmw.nsec, 7u);
	}

	// now() carries its clock's type. The ROS and system readings must lie within one second of
	// the wall clock, two steady readings must not go backwards, and an uninitialized type is
	// refused at construction.
	TEST(Clock, TypesFollowTheirSources)
	{
		rclcpp::Clock steady(RCL_STEADY_TIME);
		rclcpp::Clock system(RCL_SYSTEM_TIME);
		rclcpp::Clock ros(RCL_ROS_TIME);
		EXPECT_EQ(steady.now().get_clock_type(), RCL_STEADY_TIME);
		EXPECT_EQ(ros.now().get_clock_type(), RCL_ROS_TIME);
		auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
			std::chrono::system_clock::now().time_since_epoch()).count();
		// ROS time without a simulated source is system time.
		EXPECT_NEAR(static_cast<double>(ros.now().nanoseconds()), static_cast<double>(wall), 1e9);
		EXPECT_NEAR(static_cast<double>(system.now().nanoseconds()), static_cast<double>(wall), 1e9);
		auto a = steady.now();
		auto b = steady.now();
		EXPECT_LE(a, b);
		EXPECT_THROW({ rclcpp::Clock bad(RCL_CLOCK_UNINITIALIZED); }, std::invalid_argument);
	}

	// Zero and negative rates throw. 100 Hz gives a 10 ms period, so five sleeps must take at
	// least 45 ms, which leaves slack under the nominal 50 ms. A 30 ms stall then overruns the
	// period, so the next sleep returns false.
	TEST(Rate, PacesALoopAndRejectsNonPositiveRates)
	{
		EXPECT_THROW(rclcpp::WallRate(0.0), std::invalid_argument);
		EXPECT_THROW(rclcpp::Rate(-1.0), std::invalid_argument);
		rclcpp::WallRate rate(100.0);
		EXPECT_EQ(rate.period(), std::chrono::milliseconds(10));
		EXPECT_TRUE(rate.is_steady());
		auto start = std::chrono::steady_clock::now();
		for (int i = 0; i < 5; ++i)
			rate.sleep();
		EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
		// An overrun reports false instead of sleeping.
		std::this_thread::sleep_for(std::chrono::milliseconds(30));
		EXPECT_FALSE(rate.sleep());
	}

	// One line as the output handler receives it: logger name, numeric severity and the already
	// formatted message.
	struct CapturedLine
	{
		std::string name;
		int severity;
		std::string message;
	};
	// The handler runs on whichever thread logs, so the list is guarded by this mutex.
	std::mutex captured_mutex;
	std::vector<CapturedLine> captured;

	// Output handler that records each line; the long long argument is ignored.
	void capture(const char* name, int severity, long long, const char* message)
	{
		std::lock_guard<std::mutex> lock(captured_mutex);
		captured.push_back({name, severity, message});
	}

	// A level set on "parent" applies to "parent.child" through the dotted name. "parentless" only
	// shares a prefix, so it falls back to INFO. 15 is not a severity and is refused, as is a null
	// name. With ERROR in effect the WARN line is dropped; after set_level(Debug) the DEBUG line
	// passes, so exactly three lines are captured.
	TEST(Logging, LevelsAreHierarchicalAndValidated)
	{
		EXPECT_EQ(rcutils_logging_get_logger_level("never.set"), RCUTILS_LOG_SEVERITY_UNSET);
		EXPECT_EQ(rcutils_logging_set_logger_level("parent", RCUTILS_LOG_SEVERITY_ERROR), RCUTILS_RET_OK);
		EXPECT_EQ(rcutils_logging_get_logger_level("parent"), 40);
		EXPECT_EQ(rcutils_logging_get_logger_effective_level("parent.child"), 40);
		EXPECT_EQ(rcutils_logging_get_logger_effective_level("parentless"), RCUTILS_LOG_SEVERITY_INFO);
		EXPECT_EQ(rcutils_logging_set_logger_level("parent", 15), RCUTILS_RET_INVALID_ARGUMENT);
		EXPECT_EQ(rcutils_logging_set_logger_level(nullptr, 10), RCUTILS_RET_INVALID_ARGUMENT);

		rcutils_logging_set_output_handler(&capture);
		auto logger = rclcpp::get_logger("parent").get_child("child");
		EXPECT_STREQ(logger.get_name(), "parent.child");
		RCLCPP_WARN(logger, "dropped %d", 1);
		RCLCPP_ERROR(logger, "kept %s", "two");
		RCLCPP_FATAL_STREAM(logger, "stream " << 3);
		logger.set_level(rclcpp::Logger::Level::Debug);
		RCLCPP_DEBUG(logger, "now enabled");
		// The handler is reset before the checks so that logging from later tests does not land in
		// captured.
		rcutils_logging_set_output_handler(nullptr);

		std::lock_guard<std::mutex> lock(captured_mutex);
		ASSERT_EQ(captured.size(), 3u);
		EXPECT_EQ(captured[0].message, "kept two");
		EXPECT_EQ(captured[0].severity, RCUTILS_LOG_SEVERITY_ERROR);
		EXPECT_EQ(captured[1].message, "stream 3");
		EXPECT_EQ(captured[2].message, "now enabled");
		EXPECT_EQ(captured[2].name, "parent.child");
	}

	// sscanf returns 3 only when the level tag, the seconds, a run of digits and the rest of the
	// line all match. Seconds above 1600000000 show an epoch-based time, and the nanoseconds must
	// be zero-padded to 9 digits.
	TEST(Logging, ConsoleLinesUseTheRosFormat)
	{
		testing::internal::CaptureStderr();
		RCLCPP_INFO(rclcpp::get_logger("format_check"), "value=%d", 42);
		std::string line = testing::internal::GetCapturedStderr();
		// "[INFO] [<sec>.<9-digit nsec>] [format_check]: value=42"
		long long sec = 0;
		char nsec[16] = {};
		char rest[64] = {};
		ASSERT_EQ(std::sscanf(line.c_str(), "[INFO] [%lld.%15[0-9]] %63[^\n]", &sec, nsec, rest), 3) << line;
		EXPECT_GT(sec, 1600000000LL);
		EXPECT_EQ(std::strlen(nsec), 9u);
		EXPECT_STREQ(rest, "[format_check]: value=42");
		EXPECT_EQ(line.back(), '\n');
	}

	TEST(Serialization, RoundTripThroughSerializedMessage)
	{
		// The serialized form must equal the expected 14 bytes exactly, and the reported size must
		// match the raw buffer length.
		EXPECT_STREQ(rmw_get_serialization_format(), "cdr");
		std_msgs::msg::String in;
		in.data = "hello";
		rclcpp::Serialization<std_msgs::msg::String> serialization;
		rclcpp::SerializedMessage serialized;
		serialization.serialize_message(&in, &serialized);
		const auto& raw = serialized.get_rcl_serialized_message();
		const std::vector<uint8_t> expected = {0, 1, 0, 0, 6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0};
		ASSERT_EQ(serialized.size(), expected.size());
		EXPECT_EQ(std::vector<uint8_t>(raw.buffer, raw.buffer + raw.buffer_length), expected);
		EXPECT_GE(serialized.capacity(), serialized.size());

		// The copy keeps its bytes, while the move leaves the source with size 0; the copy still
		// deserializes to "hello".
		rclcpp::SerializedMessage copy(serialized);
		rclcpp::SerializedMessage moved(std::move(serialized));
		EXPECT_EQ(serialized.size(), 0u);
		std_msgs::msg::String out;
		serialization.deserialize_message(&copy, &out);
		EXPECT_EQ(out.data, "hello");
		EXPECT_EQ(moved.size(), expected.size());

		copy.get_rcl_serialized_message().buffer_length = 6;  // truncated: length field claims more
		EXPECT_THROW(serialization.deserialize_message(&copy, &out), rosidl_runtime_cpp::DeserializationError);
		// A null message to serialize is refused with runtime_error.
		EXPECT_THROW(serialization.serialize_message(nullptr, &moved), std::runtime_error);
	}

	// The default profile is depth 10 and reliable, sensor data is best effort at depth 5, and
	// both parameter profiles use depth 1000. The chained builder calls each change only their own
	// policy.
	TEST(QoS, ProfilesMatchRos2Humble)
	{
		EXPECT_EQ(rmw_qos_profile_default.depth, 10u);
		EXPECT_EQ(rmw_qos_profile_default.reliability, RMW_QOS_POLICY_RELIABILITY_RELIABLE);
		EXPECT_EQ(rmw_qos_profile_sensor_data.reliability, RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT);
		EXPECT_EQ(rmw_qos_profile_sensor_data.depth, 5u);
		EXPECT_EQ(rmw_qos_profile_parameters.depth, 1000u);
		EXPECT_EQ(rmw_qos_profile_parameter_events.depth, 1000u);
		EXPECT_EQ(rmw_qos_profile_system_default.history, RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT);

		rclcpp::QoS qos = rclcpp::QoS(rclcpp::KeepLast(3)).best_effort().transient_local();
		EXPECT_EQ(qos.depth(), 3u);
		EXPECT_EQ(qos.reliability(), rclcpp::ReliabilityPolicy::BestEffort);
		EXPECT_EQ(qos.durability(), rclcpp::DurabilityPolicy::TransientLocal);
		EXPECT_EQ(rclcpp::QoS(rclcpp::KeepAll()).history(), rclcpp::HistoryPolicy::KeepAll);
		EXPECT_EQ(rclcpp::SensorDataQoS().reliability(), rclcpp::ReliabilityPolicy::BestEffort);
	}
}
