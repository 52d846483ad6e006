// Parameter files as ROS 2 users write them, read into rcl_params_t.

#include "params_test_support.hpp"

#include <rcutils/error_handling.h>

#include <filesystem>

namespace
{
	// One row: the text placed after "p: " and the describe() result expected for that single
	// parameter.
	struct ValueCase
	{
		const char* yaml;
		const char* expected;
	};

	// How one parameter value is typed: the text follows "p: " in a node's ros__parameters.
	const ValueCase kValueCases[] = {
		{"true", "bool:true"},
		{"True", "bool:true"},
		{"TRUE", "bool:true"},
		{"yes", "bool:true"},
		{"on", "bool:true"},
		{"y", "bool:true"},
		{"false", "bool:false"},
		{"Off", "bool:false"},
		{"NO", "bool:false"},
		{"n", "bool:false"},
		{"42", "int:42"},
		{"-7", "int:-7"},
		{"+5", "int:5"},
		{"0x1F", "int:31"},
		{"017", "int:15"},
		{"9223372036854775807", "int:9223372036854775807"},
		// Beyond int64: rcl falls through to double.
		{"9223372036854775808", "double:9.2233720368547758e+18"},
		{"1.5", "double:1.5"},
		{"-2.5e3", "double:-2500"},
		{"1e5", "double:100000"},
		{"1.", "double:1"},
		{".inf", "double:inf"},
		{"-.Inf", "double:-inf"},
		{".nan", "double:nan"},
		{"hello world", "string:hello world"},
		{"1.2.3", "string:1.2.3"},
		{"12abc", "string:12abc"},
		{"tRUE", "string:tRUE"},
		{"\"42\"", "string:42"},
		{"'true'", "string:true"},
		{"'1.5'", "string:1.5"},
		{"\"\"", "string:"},
		{"\"with: colon # and hash\"", "string:with: colon # and hash"},
		{"plain # comment", "string:plain"},
		{"[1, 2, 3]", "int[]:1,2,3"},
		{"[-1, 0x10]", "int[]:-1,16"},
		{"[1.5, -2.0, .inf]", "double[]:1.5,-2,inf"},
		{"[true, False, on]", "bool[]:true,false,true"},
		{"[a, \"b c\", '3']", "string[]:a,b c,3"},
		{"[\"1\", \"2\"]", "string[]:1,2"},
		{"\n      - x\n      - z", "string[]:x,z"},
		{"\n      - 1\n      - 2", "int[]:1,2"},
		{"[7]", "int[]:7"},
		// libyaml gives rcl the null words as plain text.
		{"null", "string:null"},
		{"~", "string:~"},
		{"[~, NULL, a]", "string[]:~,NULL,a"},
		// An empty sequence names the parameter without a value, as rcl does.
		{"[]", "unset"},
	};

	TEST_F(ParameterFileTest, ValuesAreTypedAsRclTypesThem)
	{
		for (const ValueCase& valueCase : kValueCases)
		{
			SCOPED_TRACE(valueCase.yaml);
			// The value sits at four spaces of indentation. Multi-line cases start with "\n" and
			// six spaces, so their "- x" items nest under "p".
			ParamsPtr params = parse(std::string("node:\n  ros__parameters:\n    p: ") + valueCase.yaml + "\n");
			// For example "0x1F" must give exactly {"node|p=int:31"}. The SCOPED_TRACE names the
			// failing yaml.
			EXPECT_EQ(describe(*params), std::vector<std::string>{std::string("node|p=") + valueCase.expected});
		}
	}

	TEST_F(ParameterFileTest, NodeNamesNamespacesWildcardsAndNestedParameterNames)
	{
		ParamsPtr params = parse(R"(
/ns1/ns2:
  talker:
    ros__parameters:
      rate: 10
robots:
  arm:
    ros__parameters:
      joints: [shoulder, elbow]
/**:
  ros__parameters:
    use_sim_time: true
/*:
  ros__parameters:
    a: 1
/**/camera:
  ros__parameters:
    b: 2
/ns/*:
  ros__parameters:
    c: 3
/plain_node:
  ros__parameters:
    controller:
      gains:
        p: 1.5
        d: 0.1
      mode: fast
    after_group: 4
idle:
  ros__parameters: {}
/:
  root_node:
    ros__parameters:
      r: 1
/**:
  any_ns_node:
    ros__parameters:
      s: 2
)");
		// Lines follow file order. 0.1 prints through %.17g as 0.10000000000000001, and "idle" has
		// no parameters.
		EXPECT_EQ(describe(*params), (std::vector<std::string>{
											 "/ns1/ns2/talker|rate=int:10",
											 "robots/arm|joints=string[]:shoulder,elbow",
											 "/**|use_sim_time=bool:true",
											 "/*|a=int:1",
											 "/**/camera|b=int:2",
											 "/ns/*|c=int:3",
											 "/plain_node|controller.gains.p=double:1.5",
											 "/plain_node|controller.gains.d=double:0.10000000000000001",
											 "/plain_node|controller.mode=string:fast",
											 "/plain_node|after_group=int:4",
											 "idle|",
											 "/root_node|r=int:1",
											 "/**/any_ns_node|s=int:2",
										 }));
	}

	TEST_F(ParameterFileTest, LaterValueWinsAndKeepsTheFirstPosition)
	{
		// The same parameter twice (even with another type), the same node in two places of the
		// file, and a group member given again under its dotted name.
		ParamsPtr params = parse(R"(
node:
  ros__parameters:
    a: 1
    b: [1, 2]
    a: text
    group:
      x: 1
other:
  ros__parameters:
    c: 3
node:
  ros__parameters:
    b: [true]
    group.x: 2.5
    d: 4
)");
		// A repeated name keeps its first slot but takes the last value and type. For example, a
		// stays first but becomes string:text. The nested group.x and the dotted "group.x" are the
		// same parameter. The second "node" block adds d to the existing node, so all of node's
		// lines stay before other's.
		EXPECT_EQ(describe(*params), (std::vector<std::string>{
											 "node|a=string:text",
											 "node|b=bool[]:true",
											 "node|group.x=double:2.5",
											 "node|d=int:4",
											 "other|c=int:3",
										 }));
	}

	TEST_F(ParameterFileTest, SecondFileAddsToAndOverridesTheFirst)
	{
		ParamsPtr params = parse("node:\n  ros__parameters:\n    a: 1\n    b: 2\n");
		// Parses straight into the same structure, since parse() would make a new one.
		ASSERT_TRUE(rcl_parse_yaml_file(writeFile("node:\n  ros__parameters:\n    b: [x]\nnew_node:\n  ros__parameters:\n    c: 3\n").c_str(),
			params.get()))
			<< rcutils_get_error_string().str;
		// b is replaced, a is kept, and the new node is appended after the existing one.
		EXPECT_EQ(describe(*params), (std::vector<std::string>{"node|a=int:1", "node|b=string[]:x", "new_node|c=int:3"}));

		// The result points into params and is valid only while params lives. An unknown parameter
		// or node gives null.
		rcl_variant_t* b = rcl_yaml_node_struct_get("node", "b", params.get());
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(describe(*b), "string[]:x");
		EXPECT_EQ(rcl_yaml_node_struct_get("node", "c", params.get()), nullptr);
		EXPECT_EQ(rcl_yaml_node_struct_get("absent", "a", params.get()), nullptr);
	}

	TEST_F(ParameterFileTest, EmptyFilesAndDocumentsGiveNoNodes)
	{
		// An empty file, a comment-only file and an explicit empty document all parse
		// successfully, because parse() is called without ok, and give zero nodes.
		for (const char* text : {"", "# only a comment\n", "---\n...\n"})
		{
			SCOPED_TRACE(text);
			ParamsPtr params = parse(text);
			EXPECT_EQ(params->num_nodes, 0u);
		}
	}

	// 301 nodes and 1000 parameters in one node force both arrays to grow, so capacity is checked
	// to be at least the count.
	TEST_F(ParameterFileTest, ManyNodesAndParametersGrowTheStructure)
	{
		std::string text;
		for (int n = 0; n < 300; ++n)
			text += "node_" + std::to_string(n) + ":\n  ros__parameters:\n    id: " + std::to_string(n) + "\n";
		text += "big:\n  ros__parameters:\n";
		for (int p = 0; p < 1000; ++p)
			text += "    p" + std::to_string(p) + ": " + std::to_string(p * 2) + "\n";
		ParamsPtr params = parse(text);
		ASSERT_EQ(params->num_nodes, 301u);
		EXPECT_GE(params->capacity_nodes, params->num_nodes);
		EXPECT_EQ(describe(*rcl_yaml_node_struct_get("node_299", "id", params.get())), "int:299");
		// "big" is index 300 because nodes keep file order: node_0 to node_299 come first.
		ASSERT_EQ(params->params[300].num_params, 1000u);
		EXPECT_GE(params->params[300].capacity_params, 1000u);
		// p999 holds 999 * 2 = 1998.
		EXPECT_EQ(describe(*rcl_yaml_node_struct_get("big", "p999", params.get())), "int:1998");
	}

	struct ErrorCase
	{
		const char* what;
		const char* yaml;
		// Only a substring of the message is compared, not the full text.
		const char* message; // a part of the expected error
	};

	const ErrorCase kErrorCases[] = {
		{"map value in a plain scalar", "node:\n  ros__parameters:\n    a: b: c\n", "Error parsing YAML"},
		{"bad indentation", "node:\n  ros__parameters:\n    a: 1\n   b: 2\n", "Error parsing YAML"},
		{"unclosed flow map", "node:\n  ros__parameters: {a: 1\n", "Error parsing YAML"},
		{"alias", "node:\n  ros__parameters:\n    a: &x 1\n    b: *x\n", "Will not support aliasing at line 4"},
		{"scalar document", "just text\n", "must be a map of node names"},
		{"sequence document", "- node\n", "must be a map of node names"},
		{"no ros__parameters", "node:\n  a: 1\n", "Cannot have a value before ros__parameters at line 2"},
		{"node without anything", "node:\n", "Cannot have a value before ros__parameters"},
		{"ros__parameters without node", "ros__parameters:\n  a: 1\n", "There are no node names before ros__parameters at line 1"},
		{"ros__parameters as scalar", "node:\n  ros__parameters: 5\n", "Expected a map of parameters after ros__parameters"},
		{"ros__parameters empty", "node:\n  ros__parameters:\n", "Expected a map of parameters after ros__parameters"},
		{"ros__parameters as sequence", "node:\n  ros__parameters: [1]\n", "Expected a map of parameters after ros__parameters"},
		{"int and double", "node:\n  ros__parameters:\n    a: [1, 2.5]\n", "Sequence should be of same type: double value '2.5' among integer values at line 3"},
		{"double and int", "node:\n  ros__parameters:\n    a: [2.5, 1]\n", "Sequence should be of same type"},
		{"int and string", "node:\n  ros__parameters:\n    a: [1, x]\n", "Sequence should be of same type"},
		{"bool and int", "node:\n  ros__parameters:\n\n    a:\n      - true\n      - 1\n", "at line 6"},
		// YAML 1.1 reads y and n as bools, so an axis list trips over them as in rcl.
		{"y among strings", "node:\n  ros__parameters:\n    axes: [x, y, z]\n", "bool value 'y' among string values"},
		{"quoted among ints", "node:\n  ros__parameters:\n    a: [1, \"2\"]\n", "Sequence should be of same type"},
		{"nested sequence", "node:\n  ros__parameters:\n    a: [[1], [2]]\n", "Sequences can only hold scalar values"},
		{"map in sequence", "node:\n  ros__parameters:\n    a:\n      - b: 1\n", "Sequences can only hold scalar values"},
		{"missing value", "node:\n  ros__parameters:\n    a:\n    b: 1\n", "No value for parameter 'a' at line 3"},
		{"missing nested value", "node:\n  ros__parameters:\n    g:\n      a:\n", "No value for parameter 'g.a'"},
		{"empty sequence element", "node:\n  ros__parameters:\n    a:\n      - 1\n      -\n", "No value in the sequence"},
		{"null among ints", "node:\n  ros__parameters:\n    a: [1, ~]\n", "string value '~' among integer values"},
		{"missing value before a key named null", "node:\n  ros__parameters:\n    a:\n    null: 1\n", "No value for parameter 'a'"},
		{"sequence as key", "node:\n  ros__parameters:\n    ? [a]\n    : 1\n", "Sequences cannot be key"},
		{"map as key", "node:\n  ros__parameters:\n    ? {a: 1}\n    : 1\n", "Maps cannot be key"},
		{"empty key", "node:\n  ros__parameters:\n    \"\": 1\n", "No key at line 3"},
		{"node name with dash", "my-node:\n  ros__parameters:\n    a: 1\n", "Invalid node name 'my-node'"},
		{"node name starting with digit", "1node:\n  ros__parameters:\n    a: 1\n", "must not start with a number"},
		{"repeated slash", "//ns/node:\n  ros__parameters:\n    a: 1\n", "repeated '/'"},
		{"empty namespace token", "/ns//node:\n  ros__parameters:\n    a: 1\n", "Invalid node name '/ns//node'"},
		{"namespace token with digit", "/ns/2d/node:\n  ros__parameters:\n    a: 1\n", "token that starts with a number"},
		{"wildcard inside namespace", "/ns/**/node:\n  ros__parameters:\n    a: 1\n", "Invalid node name '/ns/**/node'"},
		{"partial wildcard", "/ns/node*:\n  ros__parameters:\n    a: 1\n", "Invalid node name"},
		{"wildcard node below a namespace key with slash", "/foo:\n  /*:\n    ros__parameters:\n      a: 1\n", "Invalid node name '/foo//*'"},
		{"trailing slash", "/ns/:\n  ros__parameters:\n    a: 1\n", "Invalid node name"},
	};

	TEST_F(ParameterFileTest, BrokenFilesFailWithAMessageSayingWhy)
	{
		for (const ErrorCase& errorCase : kErrorCases)
		{
			SCOPED_TRACE(errorCase.what);
			std::string error = parseError(errorCase.yaml);
			// A case that parses makes parseError return "", and the substring is then not found,
			// so the case fails.
			EXPECT_NE(error.find(errorCase.message), std::string::npos) << error;
		}
	}

	TEST_F(ParameterFileTest, FailedParseLeavesTheStructureAsItWas)
	{
		// The first file sets the state that must survive the failed second parse.
		ParamsPtr params = parse("node:\n  ros__parameters:\n    a: 1\n");
		std::vector<std::string> before = describe(*params);
		// "node" would gain a = 2 and new = 3 before "other" fails on [1, x]. The equality below
		// checks that none of that was kept.
		std::string path = writeFile("node:\n  ros__parameters:\n    a: 2\n    new: 3\nother:\n  ros__parameters:\n    b: [1, x]\n");
		EXPECT_FALSE(rcl_parse_yaml_file(path.c_str(), params.get()));
		EXPECT_EQ(describe(*params), before);
		std::string error = rcutils_get_error_string().str;
		// The failure message names the file that was being parsed.
		EXPECT_NE(error.find(path), std::string::npos) << error;
	}

	TEST_F(ParameterFileTest, UnreadablePathsFail)
	{
		ParamsPtr params(rcl_yaml_node_struct_init(rcutils_get_default_allocator()), rcl_yaml_node_struct_fini);
		// A missing file and a directory both fail at opening, with the path in the message.
		for (const std::string& path : {(m_directory / "missing.yaml").string(), m_directory.string()})
		{
			SCOPED_TRACE(path);
			EXPECT_FALSE(rcl_parse_yaml_file(path.c_str(), params.get()));
			std::string error = rcutils_get_error_string().str;
			EXPECT_NE(error.find("Error opening YAML file"), std::string::npos) << error;
			EXPECT_NE(error.find(path), std::string::npos) << error;
			// Reset after each path so the next check sees only its own error.
			rcutils_reset_error();
		}
		EXPECT_FALSE(rcl_parse_yaml_file(nullptr, params.get()));
		EXPECT_TRUE(rcutils_error_is_set());
		rcutils_reset_error();
		// "a: 1" is written only to have a real path, so this failure comes from the null
		// structure.
		EXPECT_FALSE(rcl_parse_yaml_file(writeFile("a: 1").c_str(), nullptr));
		EXPECT_TRUE(rcutils_error_is_set());
	}

	TEST_F(ParameterFileTest, DeepNestingFailsWithoutExhaustingTheStack)
	{
		std::string nestedMaps = "node:\n  ros__parameters:\n";
		std::string indent = "    ";
		// Each level indents two more spaces, so each "k:" nests in the previous one, 300 deep.
		for (int level = 0; level < 300; ++level, indent += "  ")
			nestedMaps += indent + "k:\n";
		nestedMaps += indent + "leaf: 1\n";
		EXPECT_NE(parseError(nestedMaps).find("nest deeper than"), std::string::npos);

		for (char open : {'[', '{'})
		{
			// 100000 opening brackets or braces must fail with some message rather than overflow
			// the stack.
			std::string flood = "node:\n  ros__parameters:\n    a: " + std::string(100000, open) + "\n";
			EXPECT_NE(parseError(flood), "");
		}

		// Within the limit a deep group still reads.
		std::string deepButFine = "node:\n  ros__parameters:\n";
		indent = "    ";
		std::string name;
		for (int level = 0; level < 50; ++level, indent += "  ")
		{
			deepButFine += indent + "g:\n";
			// name collects "g." for each of the 50 levels, so the expected parameter is
			// "g.g.…g.leaf".
			name += "g.";
		}
		deepButFine += indent + "leaf: 1\n";
		EXPECT_EQ(describe(*parse(deepButFine)), std::vector<std::string>{"node|" + name + "leaf=int:1"});
	}

	TEST_F(ParameterFileTest, WindowsLineEndsAndByteOrderMarkRead)
	{
		// A leading byte order mark and CRLF line ends must read the same as a plain file.
		ParamsPtr params = parse("\xEF\xBB\xBFnode:\r\n  ros__parameters:\r\n    a: 1\r\n    b: text\r\n");
		EXPECT_EQ(describe(*params), (std::vector<std::string>{"node|a=int:1", "node|b=string:text"}));
	}
}
