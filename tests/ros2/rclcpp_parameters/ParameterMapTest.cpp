// Parameter files through rcl_parse_yaml_file and parameter_map_from.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <rcl_yaml_param_parser/parser.h>
#include <rcutils/error_handling.h>

#include "rclcpp/parameter_map.hpp"

namespace
{
	class ParameterFile : public testing::Test
	{
	protected:
		void TearDown() override
		{
			// path_ is empty unless write() ran, so tests that never write a file remove nothing.
			if (!path_.empty())
				std::filesystem::remove(path_);
		}

		std::string write(const std::string& text)
		{
			// The process id and test name keep parallel test processes and separate tests from
			// sharing one file.
			path_ = (std::filesystem::temp_directory_path() /
						("rclcpp_params_" + std::to_string(::getpid()) + "_" +
							testing::UnitTest::GetInstance()->current_test_info()->name() + ".yaml"))
						.string();
			// The temporary stream is flushed and closed at the end of this statement, before the
			// parser opens the file.
			std::ofstream(path_) << text;
			return path_;
		}

		std::string path_;
	};
}

TEST_F(ParameterFile, NodesAndValuesOfAFile)
{
	// The nested roi mapping becomes the dotted names roi.size and roi.scale, and each sequence
	// keeps its element type.
	auto map = rclcpp::parameter_map_from_yaml_file(write(R"(
/ns/camera:
  ros__parameters:
    rate: 30
    gain: 1.5
    name: front
    enabled: true
    roi:
      size: [640, 480]
      scale: [0.5, 1.0]
    frames: [base, cam]
    flags: [true, false]
talker:
  ros__parameters:
    topic: chatter
)"));
	ASSERT_EQ(map.size(), 2u);
	ASSERT_EQ(map.count("/ns/camera"), 1u);
	// Nodes given without a leading "/" get one.
	ASSERT_EQ(map.count("/talker"), 1u);
	const auto& camera = map.at("/ns/camera");
	std::vector<rclcpp::Parameter> expected{
		rclcpp::Parameter("rate", 30),
		rclcpp::Parameter("gain", 1.5),
		rclcpp::Parameter("name", "front"),
		rclcpp::Parameter("enabled", true),
		rclcpp::Parameter("roi.size", std::vector<int64_t>{640, 480}),
		rclcpp::Parameter("roi.scale", std::vector<double>{0.5, 1.0}),
		rclcpp::Parameter("frames", std::vector<std::string>{"base", "cam"}),
		rclcpp::Parameter("flags", std::vector<bool>{true, false}),
	};
	// Parameters come back in the order they appear in the file.
	EXPECT_EQ(camera, expected);
	EXPECT_EQ(map.at("/talker"), std::vector<rclcpp::Parameter>{rclcpp::Parameter("topic", "chatter")});
	EXPECT_EQ(rclcpp::parameters_from_map(map, "/talker").size(), 1u);
	// With no node name, every node's parameters are gathered: 8 from camera plus 1 from talker
	// gives 9.
	EXPECT_EQ(rclcpp::parameters_from_map(map).size(), 9u);
}

TEST_F(ParameterFile, WildcardsSelectNodes)
{
	write(R"(
/**:
  ros__parameters:
    everywhere: 1
/ns/*:
  ros__parameters:
    one_level: 2
/other:
  ros__parameters:
    elsewhere: 3
)");
	auto map = rclcpp::parameter_map_from_yaml_file(path_, "/ns/camera");
	EXPECT_EQ(map.size(), 2u);
	EXPECT_EQ(map.count("/**"), 1u);
	EXPECT_EQ(map.count("/ns/*"), 1u);
	EXPECT_EQ(rclcpp::parameter_map_from_yaml_file(path_, "/ns/a/b").size(), 1u);
	EXPECT_EQ(rclcpp::parameter_map_from_yaml_file(path_, "/other").size(), 2u);
}

TEST_F(ParameterFile, ParameterWithoutValueIsRefused)
{
	// An empty sequence names the parameter without giving it a value.
	EXPECT_THROW(rclcpp::parameter_map_from_yaml_file(write("node:\n  ros__parameters:\n    empty: []\n")),
		rclcpp::exceptions::InvalidParametersException);
}

TEST_F(ParameterFile, BrokenFileThrowsWithTheParsersMessage)
{
	try
	{
		// A sequence that mixes an integer and a double is a parse error, and the thrown message
		// carries the parser's text, which mentions a line.
		rclcpp::parameter_map_from_yaml_file(write("node:\n  ros__parameters:\n    a: [1, 2.5]\n"));
		FAIL() << "no exception";
	}
	catch (const rclcpp::exceptions::RCLError& ex)
	{
		EXPECT_NE(std::string(ex.what()).find("line"), std::string::npos) << ex.what();
	}
}

TEST(ParameterMap, NullInputsAreRefused)
{
	EXPECT_THROW(rclcpp::parameter_map_from(nullptr), rclcpp::exceptions::InvalidParametersException);
	EXPECT_THROW(rclcpp::parameter_value_from(nullptr), rclcpp::exceptions::InvalidParametersException);
	// A value-initialised variant has every member null, so it holds no value and is refused.
	rcl_variant_t empty{};
	EXPECT_THROW(rclcpp::parameter_value_from(&empty), rclcpp::exceptions::InvalidParametersException);

	// A structure built by hand with a null name.
	rcl_params_t* params = rcl_yaml_node_struct_init(rcutils_get_default_allocator());
	ASSERT_NE(params, nullptr);
	// Parsing a missing file fails; the recorded rcutils error is then reset so it does not carry
	// into later calls.
	EXPECT_TRUE(rcl_parse_yaml_file("/nonexistent/file.yaml", params) == false);
	rcutils_reset_error();
	// The structure still holds no nodes after the failed parse, so the map is empty rather than
	// an error.
	EXPECT_TRUE(rclcpp::parameter_map_from(params).empty());
	rcl_yaml_node_struct_fini(params);
}

TEST(ParameterMap, ValuesOfEveryVariantMember)
{
	bool b = true;
	int64_t i = -5;
	double d = 0.125;
	char text[] = "hi";
	uint8_t bytes[] = {1, 2};
	rcl_byte_array_t byte_array{bytes, 2};
	char s0[] = "x";
	char* strings[] = {s0, nullptr};
	rcutils_string_array_t string_array{};
	string_array.size = 2;
	string_array.data = strings;

	// v is reset before each case so that exactly one member is set at a time.
	rcl_variant_t v{};
	v.bool_value = &b;
	EXPECT_EQ(rclcpp::parameter_value_from(&v), rclcpp::ParameterValue(true));
	v = rcl_variant_t{};
	v.integer_value = &i;
	EXPECT_EQ(rclcpp::parameter_value_from(&v), rclcpp::ParameterValue(int64_t(-5)));
	v = rcl_variant_t{};
	v.double_value = &d;
	EXPECT_EQ(rclcpp::parameter_value_from(&v), rclcpp::ParameterValue(0.125));
	v = rcl_variant_t{};
	v.string_value = text;
	EXPECT_EQ(rclcpp::parameter_value_from(&v), rclcpp::ParameterValue("hi"));
	v = rcl_variant_t{};
	v.byte_array_value = &byte_array;
	EXPECT_EQ(rclcpp::parameter_value_from(&v), rclcpp::ParameterValue(std::vector<uint8_t>{1, 2}));
	v = rcl_variant_t{};
	v.string_array_value = &string_array;
	EXPECT_THROW(rclcpp::parameter_value_from(&v), rclcpp::exceptions::InvalidParametersException);
	string_array.size = 1;
	EXPECT_EQ(rclcpp::parameter_value_from(&v), rclcpp::ParameterValue(std::vector<std::string>{"x"}));
}
