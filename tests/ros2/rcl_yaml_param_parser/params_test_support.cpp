/*
 * Helpers for the rcl YAML parser tests. They turn a parsed rcl_variant_t into "type:value" text
 * and a whole rcl_params_t into one line per parameter. They also provide an rcutils allocator
 * that counts live blocks and can be made to fail after a set number of allocations. The
 * ParameterFileTest fixture makes a fresh temporary directory in SetUp, writes numbered YAML files
 * there and parses them, and removes the directory in TearDown. SetUp and TearDown both clear the
 * rcutils error state, so one test's error never shows up in the next.
 */
#include "params_test_support.hpp"

#include <rcutils/error_handling.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace
{
	// %.17g prints enough digits to read the same double back, so 1.5 stays "1.5" but 0.1 becomes
	// "0.10000000000000001".
	std::string number(double value)
	{
		char text[64];
		std::snprintf(text, sizeof(text), "%.17g", value);
		return text;
	}

	// Builds "type[]:" followed by the formatted elements joined with commas. An empty array gives
	// just "int[]:" and so on.
	template <typename Array, typename Format>
	std::string join(const char* type, const Array* array, Format format)
	{
		std::string text = std::string(type) + "[]:";
		for (size_t i = 0; i < array->size; ++i)
			text += (i ? "," : "") + format(array->values[i]);
		return text;
	}

	std::string boolText(bool value)
	{
		return value ? "true" : "false";
	}

	// Once total reaches failAfter, this and every later call fail without being counted. With
	// failAfter = 2, two calls succeed (total goes 0, 1, 2) and the third sees 2 >= 2 and fails.
	bool mayFail(AllocationLog& log)
	{
		if (log.failAfter >= 0 && log.total >= log.failAfter)
			return true;
		++log.total;
		return false;
	}

	void* logAllocate(size_t size, void* state)
	{
		auto& log = *static_cast<AllocationLog*>(state);
		if (mayFail(log))
			return nullptr;
		// live counts blocks handed out and not yet freed, so a test can check it is back at zero
		// after fini.
		++log.live;
		return std::malloc(size);
	}

	void logDeallocate(void* pointer, void* state)
	{
		// free(nullptr) does nothing, so a null pointer must not lower the count either.
		if (pointer)
			--static_cast<AllocationLog*>(state)->live;
		std::free(pointer);
	}

	void* logReallocate(void* pointer, size_t size, void* state)
	{
		auto& log = *static_cast<AllocationLog*>(state);
		if (mayFail(log))
			return nullptr;
		// realloc of a null pointer makes a new block. Resizing an existing one leaves live
		// unchanged.
		if (!pointer)
			++log.live;
		return std::realloc(pointer, size);
	}

	void* logZeroAllocate(size_t count, size_t size, void* state)
	{
		auto& log = *static_cast<AllocationLog*>(state);
		if (mayFail(log))
			return nullptr;
		++log.live;
		return std::calloc(count, size);
	}
}

std::string describe(const rcl_variant_t& value)
{
	// Counts how many of the nine member pointers are set. The checks below only pick the member
	// when exactly one is set.
	int set = !!value.bool_value + !!value.integer_value + !!value.double_value + !!value.string_value + !!value.byte_array_value +
			  !!value.bool_array_value + !!value.integer_array_value + !!value.double_array_value + !!value.string_array_value;
	if (set == 0)
		return "unset";
	if (set > 1)
		return "several";
	if (value.bool_value)
		return "bool:" + boolText(*value.bool_value);
	if (value.integer_value)
		return "int:" + std::to_string(*value.integer_value);
	if (value.double_value)
		return "double:" + number(*value.double_value);
	if (value.string_value)
		return std::string("string:") + value.string_value;
	if (value.byte_array_value)
		return join("byte", value.byte_array_value, [](uint8_t v) { return std::to_string(v); });
	if (value.bool_array_value)
		return join("bool", value.bool_array_value, boolText);
	if (value.integer_array_value)
		return join("int", value.integer_array_value, [](int64_t v) { return std::to_string(v); });
	if (value.double_array_value)
		return join("double", value.double_array_value, number);
	// Reached only when string_array_value is the one member set. It stores its items in `data`,
	// not `values`, so join cannot be used.
	std::string text = "string[]:";
	for (size_t i = 0; i < value.string_array_value->size; ++i)
		text += (i ? "," : "") + std::string(value.string_array_value->data[i]);
	return text;
}

std::vector<std::string> describe(const rcl_params_t& params)
{
	std::vector<std::string> lines;
	for (size_t n = 0; n < params.num_nodes; ++n)
	{
		const rcl_node_params_t& node = params.params[n];
		// A node with no parameters still gets a "node|" line, so it shows in comparisons.
		if (node.num_params == 0)
			lines.push_back(std::string(params.node_names[n]) + "|");
		for (size_t p = 0; p < node.num_params; ++p)
			lines.push_back(std::string(params.node_names[n]) + "|" + node.parameter_names[p] + "=" + describe(node.parameter_values[p]));
	}
	return lines;
}

rcutils_allocator_t countingAllocator(AllocationLog& log)
{
	// The allocator keeps a pointer to log as its state. log must outlive the allocator and every
	// block allocated through it.
	return rcutils_allocator_t{logAllocate, logDeallocate, logReallocate, logZeroAllocate, &log};
}

void ParameterFileTest::SetUp()
{
	std::string pattern = (std::filesystem::temp_directory_path() / "param_files_XXXXXX").string();
	// mkdtemp replaces the XXXXXX in the buffer in place, so afterwards pattern holds the created
	// directory's name. ASSERT stops the test if creation fails.
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	m_directory = pattern;
	rcutils_reset_error();
}

void ParameterFileTest::TearDown()
{
	std::filesystem::remove_all(m_directory);
	rcutils_reset_error();
}

std::string ParameterFileTest::writeFile(const std::string& text)
{
	// The pre-increment gives params_1.yaml, params_2.yaml and so on. Each call makes a new file,
	// so an earlier path stays valid for messages.
	std::filesystem::path path = m_directory / ("params_" + std::to_string(++m_files) + ".yaml");
	// The temporary stream is closed and flushed at the end of this statement, before the path is
	// handed to the parser. Binary mode keeps "\r\n" bytes as written.
	std::ofstream(path, std::ios::binary) << text;
	return path.string();
}

ParamsPtr ParameterFileTest::parse(const std::string& text, bool* ok)
{
	ParamsPtr params(rcl_yaml_node_struct_init(rcutils_get_default_allocator()), rcl_yaml_node_struct_fini);
	bool parsed = rcl_parse_yaml_file(writeFile(text).c_str(), params.get());
	// With ok given, the caller judges the result. Without it, a failed parse is a test failure
	// that reports the rcutils error text.
	if (ok)
		*ok = parsed;
	else
		EXPECT_TRUE(parsed) << rcutils_get_error_string().str;
	return params;
}

std::string ParameterFileTest::parseError(const std::string& text)
{
	bool ok = false;
	ParamsPtr params = parse(text, &ok);
	if (ok)
		return "";
	EXPECT_TRUE(rcutils_error_is_set());
	// The error text is copied before the reset clears it.
	std::string error = rcutils_get_error_string().str;
	rcutils_reset_error();
	return error;
}
