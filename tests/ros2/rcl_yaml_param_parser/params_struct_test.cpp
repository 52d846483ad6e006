// The structure's life cycle: every block through the caller's allocator and freed again,
// also when memory runs out half-way.

#include "params_test_support.hpp"

#include <rcutils/error_handling.h>

namespace
{
	// Holds scalars and arrays of bool, integer, double and string, an empty array, a nested key
	// and a wildcard node. This way the allocation counting covers every kind of value the parser
	// stores.
	const char* const kRichFile = R"(
/ns/node:
  ros__parameters:
    flag: true
    count: 3
    ratio: 0.5
    name: camera
    flags: [true, false]
    counts: [1, 2, 3]
    ratios: [0.1, 0.2]
    names: [a, b, c]
    empty: []
    group:
      nested: x
/**:
  ros__parameters:
    use_sim_time: false
)";

	TEST_F(ParameterFileTest, EveryBlockComesFromTheAllocatorAndIsFreed)
	{
		AllocationLog log;
		rcl_params_t* params = rcl_yaml_node_struct_init(countingAllocator(log));
		ASSERT_NE(params, nullptr);
		ASSERT_TRUE(rcl_parse_yaml_file(writeFile(kRichFile).c_str(), params)) << rcutils_get_error_string().str;
		// The second parse into the same structure meets entries that already exist. Whatever it
		// adds or replaces must still balance out to zero live blocks at the end.
		ASSERT_TRUE(rcl_parse_yaml_file(writeFile(kRichFile).c_str(), params)) << rcutils_get_error_string().str;
		EXPECT_GT(log.live, 20);

		// The copy is checked only after the source has been freed, so it must not share any block
		// with it.
		rcl_params_t* copy = rcl_yaml_node_struct_copy(params);
		ASSERT_NE(copy, nullptr);
		std::vector<std::string> original = describe(*params);
		rcl_yaml_node_struct_fini(params);
		EXPECT_EQ(describe(*copy), original);
		rcl_yaml_node_struct_fini(copy);
		EXPECT_EQ(log.live, 0);
	}

	TEST_F(ParameterFileTest, RunningOutOfMemoryAtAnyAllocationFailsCleanly)
	{
		std::string path = writeFile(kRichFile);
		bool succeeded = false;
		// Each round permits one more allocation during the parse, until a parse succeeds. Every
		// failing round must report the allocation error and end with no live block, so a leak at
		// any failure point is reported with its round number. The 10000 cap ends the loop if
		// parsing never succeeds.
		for (long allowed = 0; !succeeded && allowed < 10000; ++allowed)
		{
			SCOPED_TRACE("allocations allowed during the parse: " + std::to_string(allowed));
			AllocationLog log;
			rcl_params_t* params = rcl_yaml_node_struct_init(countingAllocator(log));
			ASSERT_NE(params, nullptr);
			// The blocks taken by init are already in total, so the failure point falls exactly
			// allowed allocations into the parse.
			log.failAfter = log.total + allowed;
			succeeded = rcl_parse_yaml_file(path.c_str(), params);
			if (!succeeded)
			{
				EXPECT_NE(std::string(rcutils_get_error_string().str).find("Error allocating mem"), std::string::npos);
			}
			// Clears the error so that the next round's check sees only its own message.
			rcutils_reset_error();
			rcl_yaml_node_struct_fini(params);
			EXPECT_EQ(log.live, 0);
		}
		EXPECT_TRUE(succeeded);
	}

	TEST_F(ParameterFileTest, CopyRunningOutOfMemoryFailsCleanly)
	{
		AllocationLog log;
		rcl_params_t* params = rcl_yaml_node_struct_init(countingAllocator(log));
		ASSERT_TRUE(rcl_parse_yaml_file(writeFile(kRichFile).c_str(), params));
		// A failed copy must bring the live count back to exactly the blocks the parsed source
		// holds.
		long ownBlocks = log.live;
		rcl_params_t* copy = nullptr;
		for (long allowed = 0; !copy && allowed < 10000; ++allowed)
		{
			log.failAfter = log.total + allowed;
			copy = rcl_yaml_node_struct_copy(params);
			rcutils_reset_error();
			if (!copy)
			{
				EXPECT_EQ(log.live, ownBlocks) << "allocations allowed: " << allowed;
			}
		}
		ASSERT_NE(copy, nullptr);
		// -1 removes the failure point before the results are compared and freed.
		log.failAfter = -1;
		EXPECT_EQ(describe(*copy), describe(*params));
		rcl_yaml_node_struct_fini(copy);
		rcl_yaml_node_struct_fini(params);
		EXPECT_EQ(log.live, 0);
	}

	TEST_F(ParameterFileTest, InvalidAllocatorOrCapacityIsRefused)
	{
		// A zero-initialized allocator and a capacity of 0 are each refused with null and a set
		// error.
		EXPECT_EQ(rcl_yaml_node_struct_init(rcutils_get_zero_initialized_allocator()), nullptr);
		EXPECT_TRUE(rcutils_error_is_set());
		rcutils_reset_error();
		EXPECT_EQ(rcl_yaml_node_struct_init_with_capacity(rcutils_get_default_allocator(), 0), nullptr);
		EXPECT_TRUE(rcutils_error_is_set());
		rcutils_reset_error();

		AllocationLog log;
		// With failAfter at 0 and nothing counted yet, init's first allocation fails. Init must
		// then return null without leaving any block behind.
		log.failAfter = 0;
		EXPECT_EQ(rcl_yaml_node_struct_init(countingAllocator(log)), nullptr);
		EXPECT_EQ(log.live, 0);
		// Called with null, fini is expected to simply return.
		rcl_yaml_node_struct_fini(nullptr);
	}

	TEST_F(ParameterFileTest, PrintListsNodesParametersAndValues)
	{
		ParamsPtr params = parse(kRichFile);
		testing::internal::CaptureStdout();
		rcl_yaml_node_struct_print(params.get());
		// Flushing moves anything still buffered in C stdio into the capture before it ends.
		std::fflush(stdout);
		std::string printed = testing::internal::GetCapturedStdout();
		// Array items are each followed by ", ", which is why a separator trails c. Nested keys
		// are joined with a dot.
		for (const char* expected : {"/ns/node\n", "/**\n", "flag: true", "count: 3", "names: a, b, c, ", "group.nested: x"})
			EXPECT_NE(printed.find(expected), std::string::npos) << expected << " missing in\n" << printed;
	}
}
