// rcl_params_t's life cycle: creation, growth, merging a parsed file, copy, lookup, printing
// and freeing. Every block goes through the structure's allocator, and every step leaves the
// structure valid, so that a failure half-way can still be freed by rcl_yaml_node_struct_fini.

#include "params_struct.hpp"

#include <rcl_yaml_param_parser/parser.h>
#include <rcutils/error_handling.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

namespace rcl_yaml_param_parser_impl
{
	namespace
	{
		// Starting slot counts for a new structure's node arrays and for each new node's parameter
		// arrays; both are doubled by grownCapacity when full.
		constexpr size_t kInitialNodeCapacity = 128;
		constexpr size_t kInitialParameterCapacity = 128;

		// Returns a block of `count` T from the allocator's zero_allocate, so pointers in it start
		// null and counts start 0; returns null for a count of 0 or when count * sizeof(T) would
		// overflow size_t.
		template <typename T>
		T* allocateArray(size_t count, const rcutils_allocator_t& allocator)
		{
			if (count == 0 || count > std::numeric_limits<size_t>::max() / sizeof(T))
				return nullptr;
			return static_cast<T*>(allocator.zero_allocate(count, sizeof(T), allocator.state));
		}

		// Grows *array from `oldCount` to `newCount` elements, zeroing the new ones; on failure
		// *array is untouched.
		template <typename T>
		bool growArray(T*& array, size_t oldCount, size_t newCount, const rcutils_allocator_t& allocator)
		{
			// The byte size is checked before multiplying, so an oversized request fails here
			// rather than wrapping to a small allocation.
			if (newCount > std::numeric_limits<size_t>::max() / sizeof(T))
				return false;
			// reallocate may move the block, so the caller's pointer is replaced only after
			// success; on failure the old block stays in *array.
			void* grown = allocator.reallocate(array, newCount * sizeof(T), allocator.state);
			if (!grown)
				return false;
			array = static_cast<T*>(grown);
			// Only the slots past oldCount are cleared: growing 128 to 256 zeroes slots 128 to 255
			// and keeps the first 128 as they were.
			std::memset(static_cast<void*>(array + oldCount), 0, (newCount - oldCount) * sizeof(T));
			return true;
		}

		size_t grownCapacity(size_t capacity)
		{
			// Doubles, so 128 becomes 256; above half of size_t's range it adds one instead, where
			// doubling would wrap.
			return capacity > std::numeric_limits<size_t>::max() / 2 ? capacity + 1 : capacity * 2;
		}

		// Copies length + 1 bytes so the terminator comes along; returns null when the allocator
		// fails.
		char* duplicate(const char* text, const rcutils_allocator_t& allocator)
		{
			size_t length = std::strlen(text);
			char* copy = static_cast<char*>(allocator.allocate(length + 1, allocator.state));
			if (copy)
				std::memcpy(copy, text, length + 1);
			return copy;
		}

		// Frees the values block and then the struct, and nulls the pointer so a second call does
		// nothing.
		template <typename Array>
		void freeArray(Array*& array, const rcutils_allocator_t& allocator)
		{
			if (!array)
				return;
			allocator.deallocate(array->values, allocator.state);
			allocator.deallocate(array, allocator.state);
			array = nullptr;
		}

		// Frees every member that is set, whichever they are, then zeroes the variant so it reads
		// as holding no value and can be finalized again.
		void variantFini(rcl_variant_t& variant, const rcutils_allocator_t& allocator)
		{
			allocator.deallocate(variant.bool_value, allocator.state);
			allocator.deallocate(variant.integer_value, allocator.state);
			allocator.deallocate(variant.double_value, allocator.state);
			allocator.deallocate(variant.string_value, allocator.state);
			freeArray(variant.byte_array_value, allocator);
			freeArray(variant.bool_array_value, allocator);
			freeArray(variant.integer_array_value, allocator);
			freeArray(variant.double_array_value, allocator);
			if (variant.string_array_value)
			{
				rcutils_string_array_fini(variant.string_array_value);
				allocator.deallocate(variant.string_array_value, allocator.state);
			}
			variant = rcl_variant_t{};
		}

		// rcl_variant_t keeps scalars behind pointers, so this makes a one-element heap cell
		// holding `value`; slot is null on failure.
		template <typename T>
		bool makeScalar(T*& slot, T value, const rcutils_allocator_t& allocator)
		{
			slot = allocateArray<T>(1, allocator);
			if (!slot)
				return false;
			*slot = value;
			return true;
		}

		// Array structures (rcl_bool_array_t ...) from `count` elements given by `element(i)`.
		template <typename Array, typename Element, typename Get>
		bool makeArray(Array*& slot, size_t count, Get element, const rcutils_allocator_t& allocator)
		{
			// The struct is stored in slot before its values, so a failure below leaves it set for
			// the caller's variantFini to free.
			slot = allocateArray<Array>(1, allocator);
			if (!slot)
				return false;
			// An empty list keeps values null and size 0 from the zeroed struct.
			if (count == 0)
				return true;
			slot->values = allocateArray<Element>(count, allocator);
			if (!slot->values)
				return false;
			// size is set only once values exists, so freeing and printing never walk elements
			// that were not allocated.
			slot->size = count;
			for (size_t i = 0; i < count; ++i)
				slot->values[i] = element(i);
			return true;
		}

		template <typename GetText>
		bool makeStringArray(rcutils_string_array_t*& slot, size_t count, GetText text, const rcutils_allocator_t& allocator)
		{
			// Stored in slot before initialization, so a failure later still leaves it for
			// variantFini.
			slot = allocateArray<rcutils_string_array_t>(1, allocator);
			if (!slot)
				return false;
			// rcutils_string_array_init gives `count` entries through the same allocator.
			if (rcutils_string_array_init(slot, count, &allocator) != RCUTILS_RET_OK)
				return false;
			// Entries copied before a failed duplicate stay in data and are released by
			// rcutils_string_array_fini inside variantFini.
			for (size_t i = 0; i < count; ++i)
				if (!(slot->data[i] = duplicate(text(i), allocator)))
					return false;
			return true;
		}

		// Fills the zeroed `out`; on failure frees what was made and leaves it zeroed.
		bool variantFromValue(const ParameterValue& value, rcl_variant_t& out, const rcutils_allocator_t& allocator)
		{
			// At most one member gets set, the one matching the held alternative; an alternative
			// not listed here leaves out empty and returns true.
			bool made = true;
			// std::vector<bool> yields proxy references, hence the explicit bool(...) in its
			// element lambda below.
			if (auto* b = std::get_if<bool>(&value))
				made = makeScalar(out.bool_value, *b, allocator);
			else if (auto* i = std::get_if<int64_t>(&value))
				made = makeScalar(out.integer_value, *i, allocator);
			else if (auto* d = std::get_if<double>(&value))
				made = makeScalar(out.double_value, *d, allocator);
			else if (auto* s = std::get_if<std::string>(&value))
				made = (out.string_value = duplicate(s->c_str(), allocator)) != nullptr;
			else if (auto* bs = std::get_if<std::vector<bool>>(&value))
				made = makeArray<rcl_bool_array_t, bool>(out.bool_array_value, bs->size(), [&](size_t k) { return bool((*bs)[k]); }, allocator);
			else if (auto* is = std::get_if<std::vector<int64_t>>(&value))
				made = makeArray<rcl_int64_array_t, int64_t>(out.integer_array_value, is->size(), [&](size_t k) { return (*is)[k]; }, allocator);
			else if (auto* ds = std::get_if<std::vector<double>>(&value))
				made = makeArray<rcl_double_array_t, double>(out.double_array_value, ds->size(), [&](size_t k) { return (*ds)[k]; }, allocator);
			else if (auto* ss = std::get_if<std::vector<std::string>>(&value))
				made = makeStringArray(out.string_array_value, ss->size(), [&](size_t k) { return (*ss)[k].c_str(); }, allocator);
			// A partly built array (struct made, values missing) is released here, so the caller
			// gets `out` zeroed again.
			if (!made)
				variantFini(out, allocator);
			return made;
		}

		// Copies every member that is set in `in`, not just the first, and stops at the first
		// failed allocation; null entries of a string array are copied as empty strings.
		bool variantCopy(const rcl_variant_t& in, rcl_variant_t& out, const rcutils_allocator_t& allocator)
		{
			bool made = true;
			if (in.bool_value && made)
				made = makeScalar(out.bool_value, *in.bool_value, allocator);
			if (in.integer_value && made)
				made = makeScalar(out.integer_value, *in.integer_value, allocator);
			if (in.double_value && made)
				made = makeScalar(out.double_value, *in.double_value, allocator);
			if (in.string_value && made)
				made = (out.string_value = duplicate(in.string_value, allocator)) != nullptr;
			if (in.byte_array_value && made)
				made = makeArray<rcl_byte_array_t, uint8_t>(out.byte_array_value, in.byte_array_value->size,
					[&](size_t k) { return in.byte_array_value->values[k]; }, allocator);
			if (in.bool_array_value && made)
				made = makeArray<rcl_bool_array_t, bool>(out.bool_array_value, in.bool_array_value->size,
					[&](size_t k) { return in.bool_array_value->values[k]; }, allocator);
			if (in.integer_array_value && made)
				made = makeArray<rcl_int64_array_t, int64_t>(out.integer_array_value, in.integer_array_value->size,
					[&](size_t k) { return in.integer_array_value->values[k]; }, allocator);
			if (in.double_array_value && made)
				made = makeArray<rcl_double_array_t, double>(out.double_array_value, in.double_array_value->size,
					[&](size_t k) { return in.double_array_value->values[k]; }, allocator);
			if (in.string_array_value && made)
				made = makeStringArray(out.string_array_value, in.string_array_value->size,
					[&](size_t k) { return in.string_array_value->data[k] ? in.string_array_value->data[k] : ""; }, allocator);
			if (!made)
				variantFini(out, allocator);
			return made;
		}

		// On success all names are null and all variants empty; if either array fails, neither is
		// kept and node is left zeroed with capacity 0.
		bool nodeParamsInit(rcl_node_params_t& node, size_t capacity, const rcutils_allocator_t& allocator)
		{
			node = rcl_node_params_t{};
			node.parameter_names = allocateArray<char*>(capacity, allocator);
			node.parameter_values = allocateArray<rcl_variant_t>(capacity, allocator);
			if (!node.parameter_names || !node.parameter_values)
			{
				allocator.deallocate(node.parameter_names, allocator.state);
				allocator.deallocate(node.parameter_values, allocator.state);
				node = rcl_node_params_t{};
				return false;
			}
			// capacity_params is recorded only once both arrays exist.
			node.capacity_params = capacity;
			return true;
		}

		// Frees the first num_params names and values; slots past num_params are not touched.
		void nodeParamsFini(rcl_node_params_t& node, const rcutils_allocator_t& allocator)
		{
			for (size_t i = 0; i < node.num_params; ++i)
			{
				if (node.parameter_names)
					allocator.deallocate(node.parameter_names[i], allocator.state);
				if (node.parameter_values)
					variantFini(node.parameter_values[i], allocator);
			}
			allocator.deallocate(node.parameter_names, allocator.state);
			allocator.deallocate(node.parameter_values, allocator.state);
			node = rcl_node_params_t{};
		}

		// Makes room for one more parameter at index num_params, growing both arrays to the same
		// new capacity.
		bool reserveParameter(rcl_node_params_t& node, const rcutils_allocator_t& allocator)
		{
			if (node.num_params < node.capacity_params)
				return true;
			size_t capacity = grownCapacity(node.capacity_params);
			// Each array only grows; the recorded capacity follows once both have.
			if (!growArray(node.parameter_names, node.capacity_params, capacity, allocator) ||
				!growArray(node.parameter_values, node.capacity_params, capacity, allocator))
				return false;
			node.capacity_params = capacity;
			return true;
		}

		// Node-level counterpart of reserveParameter, using the structure's own allocator.
		bool reserveNode(rcl_params_t& params)
		{
			if (params.num_nodes < params.capacity_nodes)
				return true;
			size_t capacity = grownCapacity(params.capacity_nodes);
			if (!growArray(params.node_names, params.capacity_nodes, capacity, params.allocator) ||
				!growArray(params.params, params.capacity_nodes, capacity, params.allocator))
				return false;
			params.capacity_nodes = capacity;
			return true;
		}

		// The node's index, added empty when missing; false when memory runs short.
		bool findOrAddNode(rcl_params_t& params, const char* name, size_t& index)
		{
			// When no name matches, the loop leaves index at num_nodes, which is the slot the new
			// node takes.
			for (index = 0; index < params.num_nodes; ++index)
				if (std::strcmp(params.node_names[index], name) == 0)
					return true;
			// Room is made first, so the slot at index exists before anything is put in it.
			if (!reserveNode(params))
				return false;
			char* copy = duplicate(name, params.allocator);
			if (!copy)
				return false;
			// Each new node starts with kInitialParameterCapacity (128) parameter slots.
			if (!nodeParamsInit(params.params[index], kInitialParameterCapacity, params.allocator))
			{
				params.allocator.deallocate(copy, params.allocator.state);
				return false;
			}
			// Name and count are set last, so num_nodes counts only nodes whose arrays exist,
			// which is what fini walks.
			params.node_names[index] = copy;
			++params.num_nodes;
			return true;
		}

		// Both macros set the rcutils error message before returning false.
		bool checkParams(const rcl_params_t* params)
		{
			RCUTILS_CHECK_FOR_NULL_WITH_MSG(params, "params_st argument is null", return false);
			RCUTILS_CHECK_ALLOCATOR_WITH_MSG(&params->allocator, "invalid allocator", return false);
			return true;
		}

		// Prints only the first member set, in this order; each array element is followed by ", ",
		// so a list of 1 and 2 prints as "1, 2, ".
		void printVariant(const rcl_variant_t& value)
		{
			// Works for any of the rcl array structs, since each holds size and values.
			auto printArray = [](auto* array, auto printElement)
			{
				for (size_t i = 0; i < array->size; ++i)
					printElement(array->values[i]);
			};
			if (value.bool_value)
				std::printf("%s", *value.bool_value ? "true" : "false");
			else if (value.integer_value)
				std::printf("%" PRId64, *value.integer_value);
			else if (value.double_value)
				std::printf("%lf", *value.double_value);
			else if (value.string_value)
				std::printf("%s", value.string_value);
			else if (value.byte_array_value)
				printArray(value.byte_array_value, [](uint8_t v) { std::printf("%u, ", unsigned(v)); });
			else if (value.bool_array_value)
				printArray(value.bool_array_value, [](bool v) { std::printf("%s, ", v ? "true" : "false"); });
			else if (value.integer_array_value)
				printArray(value.integer_array_value, [](int64_t v) { std::printf("%" PRId64 ", ", v); });
			else if (value.double_array_value)
				printArray(value.double_array_value, [](double v) { std::printf("%lf, ", v); });
			else if (value.string_array_value)
				for (size_t i = 0; i < value.string_array_value->size; ++i)
					std::printf("%s, ", value.string_array_value->data[i]);
		}
	}

	bool mergeIntoParams(const ParameterFile& file, rcl_params_t& params)
	{
		const rcutils_allocator_t& allocator = params.allocator;
		for (const NodeParameters& parsed : file.nodes())
		{
			size_t nodeIndex = 0;
			// Nodes match by exact name; a new one is appended with no parameters.
			if (!findOrAddNode(params, parsed.nodeName.c_str(), nodeIndex))
				return false;
			rcl_node_params_t& node = params.params[nodeIndex];
			// Each name already in the node, mapped to its slot, so replacing a parameter needs no
			// scan of the node's arrays.
			std::unordered_map<std::string, size_t> existing;
			for (size_t i = 0; i < node.num_params; ++i)
				existing.emplace(node.parameter_names[i], i);

			for (const auto& [name, value] : parsed.parameters)
			{
				// Built before the node changes, so a failed conversion leaves the node as it was.
				rcl_variant_t variant{};
				if (!variantFromValue(value, variant, allocator))
					return false;
				auto found = existing.find(name);
				// An existing parameter keeps its name and slot; only its old value is freed and
				// replaced.
				if (found != existing.end())
				{
					variantFini(node.parameter_values[found->second], allocator);
					node.parameter_values[found->second] = variant;
					continue;
				}
				// Room first, then the name copy; if either fails, the already built value is
				// freed so nothing leaks.
				char* nameCopy = reserveParameter(node, allocator) ? duplicate(name.c_str(), allocator) : nullptr;
				if (!nameCopy)
				{
					variantFini(variant, allocator);
					return false;
				}
				node.parameter_names[node.num_params] = nameCopy;
				node.parameter_values[node.num_params] = variant;
				// Recorded so that a name repeated later in the same file replaces this entry
				// instead of adding a second one.
				existing.emplace(name, node.num_params);
				// Counted last, so fini only walks slots that hold both a name and a value.
				++node.num_params;
			}
		}
		return true;
	}
}

using namespace rcl_yaml_param_parser_impl;

extern "C" {

// Capacity 0 is refused because grownCapacity(0) is 0 and such a structure could never grow.
rcl_params_t* rcl_yaml_node_struct_init_with_capacity(const rcutils_allocator_t allocator, size_t capacity)
{
	RCUTILS_CHECK_ALLOCATOR_WITH_MSG(&allocator, "invalid allocator", return nullptr);
	if (capacity == 0)
	{
		RCUTILS_SET_ERROR_MSG("capacity must be greater than 0");
		return nullptr;
	}
	// The structure itself is zeroed, so num_nodes starts at 0 and the cleanup below frees only
	// the two arrays.
	auto* params = allocateArray<rcl_params_t>(1, allocator);
	if (!params)
	{
		RCUTILS_SET_ERROR_MSG("Error allocating mem");
		return nullptr;
	}
	// The allocator is stored before the arrays, since the cleanup in rcl_yaml_node_struct_fini
	// reads it from the structure.
	params->allocator = allocator;
	params->node_names = allocateArray<char*>(capacity, allocator);
	params->params = allocateArray<rcl_node_params_t>(capacity, allocator);
	if (!params->node_names || !params->params)
	{
		rcl_yaml_node_struct_fini(params);
		RCUTILS_SET_ERROR_MSG("Error allocating mem");
		return nullptr;
	}
	params->capacity_nodes = capacity;
	return params;
}

rcl_params_t* rcl_yaml_node_struct_init(const rcutils_allocator_t allocator)
{
	// Starts with kInitialNodeCapacity (128) node slots.
	return rcl_yaml_node_struct_init_with_capacity(allocator, kInitialNodeCapacity);
}

void rcl_yaml_node_struct_fini(rcl_params_t* params_st)
{
	// A null pointer or a structure with an invalid allocator is left as it is.
	if (!params_st || !checkParams(params_st))
		return;
	// Copied by value because the last deallocate frees the structure that holds it.
	rcutils_allocator_t allocator = params_st->allocator;
	for (size_t i = 0; i < params_st->num_nodes; ++i)
	{
		if (params_st->node_names)
			allocator.deallocate(params_st->node_names[i], allocator.state);
		if (params_st->params)
			nodeParamsFini(params_st->params[i], allocator);
	}
	allocator.deallocate(params_st->node_names, allocator.state);
	allocator.deallocate(params_st->params, allocator.state);
	allocator.deallocate(params_st, allocator.state);
}

// Deep copy using the source's allocator and capacities; on any failure the partial copy is freed
// and null is returned with an error message.
rcl_params_t* rcl_yaml_node_struct_copy(const rcl_params_t* params_st)
{
	if (!checkParams(params_st))
		return nullptr;
	const rcutils_allocator_t& allocator = params_st->allocator;
	// A zero capacity becomes 1 because init refuses 0.
	rcl_params_t* copy = rcl_yaml_node_struct_init_with_capacity(allocator, params_st->capacity_nodes ? params_st->capacity_nodes : 1);
	if (!copy)
		return nullptr;
	// Frees whatever has been copied so far; the counts below are raised as soon as each piece
	// exists, so fini reaches all of it.
	auto fail = [copy]()
	{
		rcl_yaml_node_struct_fini(copy);
		RCUTILS_SET_ERROR_MSG("Error allocating mem");
		return nullptr;
	};
	for (size_t n = 0; n < params_st->num_nodes; ++n)
	{
		const rcl_node_params_t& from = params_st->params[n];
		// Slot n exists because the copy has at least the source's node capacity.
		rcl_node_params_t& to = copy->params[n];
		char* name = duplicate(params_st->node_names[n], allocator);
		if (!name || !nodeParamsInit(to, from.capacity_params ? from.capacity_params : 1, allocator))
		{
			allocator.deallocate(name, allocator.state);
			return fail();
		}
		copy->node_names[n] = name;
		// The node is counted before its parameters are copied, so a failure inside them still
		// frees this node and its name.
		++copy->num_nodes;
		for (size_t p = 0; p < from.num_params; ++p)
		{
			if (!(to.parameter_names[p] = duplicate(from.parameter_names[p], allocator)))
				return fail();
			// Counted before the value is made, so that fini frees the name either way.
			++to.num_params;
			if (!variantCopy(from.parameter_values[p], to.parameter_values[p], allocator))
				return fail();
		}
	}
	return copy;
}

// Returns a pointer into the node's parameter array; a later merge that grows that node
// reallocates the array and can leave this pointer dangling.
rcl_variant_t* rcl_yaml_node_struct_get(const char* node_name, const char* param_name, rcl_params_t* params_st)
{
	RCUTILS_CHECK_ARGUMENT_FOR_NULL(node_name, nullptr);
	RCUTILS_CHECK_ARGUMENT_FOR_NULL(param_name, nullptr);
	RCUTILS_CHECK_ARGUMENT_FOR_NULL(params_st, nullptr);
	for (size_t n = 0; n < params_st->num_nodes; ++n)
	{
		if (std::strcmp(params_st->node_names[n], node_name) != 0)
			continue;
		rcl_node_params_t& node = params_st->params[n];
		for (size_t p = 0; p < node.num_params; ++p)
			if (std::strcmp(node.parameter_names[p], param_name) == 0)
				return &node.parameter_values[p];
		// A node is added only after a name search finds none, so names are unique and the search
		// ends at the first match even when the parameter is missing.
		return nullptr;
	}
	return nullptr;
}

void rcl_yaml_node_struct_print(const rcl_params_t* const params_st)
{
	// A null structure prints nothing; all output goes to stdout.
	if (!params_st)
		return;
	std::printf("\n Node Name\t\t\t\tParameters\n");
	for (size_t n = 0; n < params_st->num_nodes; ++n)
	{
		std::printf("%s\n", params_st->node_names[n]);
		const rcl_node_params_t& node = params_st->params[n];
		for (size_t p = 0; p < node.num_params; ++p)
		{
			// %50s right-aligns each parameter name in a 50-character column under the header.
			std::printf("%50s: ", node.parameter_names[p]);
			printVariant(node.parameter_values[p]);
			std::printf("\n");
		}
	}
}

} // extern "C"
