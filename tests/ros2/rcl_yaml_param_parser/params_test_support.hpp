#pragma once

// Writing parameter files to a temporary directory, parsing them, and describing the result
// as text lines ("node|parameter=type:value") that tests compare with expectations.

#include <rcl_yaml_param_parser/parser.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using ParamsPtr = std::unique_ptr<rcl_params_t, decltype(&rcl_yaml_node_struct_fini)>;

/// "int:5", "double:1.5", "string:abc", "bool[]:true,false", "unset" (no member set),
/// "several" (more than one member set, which must never happen).
std::string describe(const rcl_variant_t& value);

/// One line per parameter, in the structure's order: "node|parameter=description"; a node
/// without parameters gives "node|".
std::vector<std::string> describe(const rcl_params_t& params);

/// Counts the blocks of an rcutils allocator and can make it fail after a number of them.
struct AllocationLog
{
	long live = 0;
	long total = 0;
	/// Allocations that succeed before every further one fails; negative: never fail.
	long failAfter = -1;
};

rcutils_allocator_t countingAllocator(AllocationLog& log);

class ParameterFileTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	/// Writes `text` to a new file in the test's directory and returns its path.
	std::string writeFile(const std::string& text);

	/// Parses `text` into a new structure with the default allocator.
	ParamsPtr parse(const std::string& text, bool* ok = nullptr);

	/// The parse error of `text` ("" when it parses), with the error state reset.
	std::string parseError(const std::string& text);

	std::filesystem::path m_directory;
	int m_files = 0;
};
