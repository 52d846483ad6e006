/*
 * Exercises Properties, a named tree of typed parameters with text attributes and child
 * Properties, together with its attribute parser and the Configurable and Parameter binding built
 * on it. The AttributeParsing table runs each text through parseAttributes and checks both the
 * success flag and the pairs collected up to any error. The remaining tests cover typed reads and
 * type codes, merging and deep copies of sub-properties, and how Configurable objects copy,
 * configure and reset.
 */
#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Config/Properties.h>

#include <gtest/gtest.h>

using namespace Tessaryn;
using PropertiesDetail::Attribute;

struct AttributeCase
{
	const char* text;
	bool ok;
	// Also holds the pairs read before a failure, since parseAttributes keeps them in out.
	std::vector<Attribute> expected;
};

class AttributeParsing : public ::testing::TestWithParam<AttributeCase>
{
};

TEST_P(AttributeParsing, ParsesKeyQuotedValuePairs)
{
	std::vector<Attribute> out;
	// out is compared on failure too, so the partial result is part of each case.
	EXPECT_EQ(PropertiesDetail::parseAttributes(GetParam().text, out), GetParam().ok) << GetParam().text;
	EXPECT_EQ(out, GetParam().expected) << GetParam().text;
}

// The cases show that duplicate keys are kept in order, a colon inside quotes is part of the
// value, a missing comma fails after the first pair, a trailing comma fails but keeps its pair,
// and an empty key fails at once.
INSTANTIATE_TEST_SUITE_P(Cases, AttributeParsing,
	::testing::Values(AttributeCase{"label: 'ROS Topic',editable: 'false', rosList:'topic', rosMessageType:'sensor_msgs/Image'", true,
						  {{"label", "ROS Topic"}, {"editable", "false"}, {"rosList", "topic"}, {"rosMessageType", "sensor_msgs/Image"}}},
		AttributeCase{"", true, {}}, AttributeCase{"   ", true, {}}, AttributeCase{"label:''", true, {{"label", ""}}},
		AttributeCase{"  read-only :  'TRUE'  ", true, {{"read-only", "TRUE"}}},
		AttributeCase{"label: 'a:b'", true, {{"label", "a:b"}}},
		AttributeCase{"label: 'x', label: 'y'", true, {{"label", "x"}, {"label", "y"}}},
		AttributeCase{"label: unquoted", false, {}}, AttributeCase{"label 'x'", false, {}},
		AttributeCase{"label: 'open", false, {}}, AttributeCase{"a: 'x' b: 'y'", false, {{"a", "x"}}},
		AttributeCase{"a: 'x',", false, {{"a", "x"}}}, AttributeCase{": 'x'", false, {}}));

TEST(Properties, AttributeTextReadsBackAndFirstKeyWins)
{
	Properties p("schema");
	p.setParam("topic", std::string("/camera"));
	p.setParamType("topic", PropertiesDetail::Enum);
	// The second label is stored too, but paramAttribute returns the first match.
	EXPECT_TRUE(p.setParamAttributes("topic", "label: 'ROS Topic', label: 'second', hidden: 'true'"));
	EXPECT_EQ(p.paramAttribute("topic", "label"), "ROS Topic");
	EXPECT_EQ(p.paramType("topic"), 9);
	std::vector<Attribute> back;
	// Converting the attributes to text and parsing them again must give the same list, duplicates
	// included.
	ASSERT_TRUE(PropertiesDetail::parseAttributes(PropertiesDetail::attributesToText(p.paramAttributes("topic")), back));
	EXPECT_EQ(back, p.paramAttributes("topic"));
}

TEST(Properties, TypedValuesAndTypeCodes)
{
	Properties p;
	p.setParam("text", std::string("hello world"));
	p.setParam("flag", true);
	p.setParam("count", -12);
	// 2^40 does not fit an int, so the value is stored with the UInt64 type.
	p.setParam("big", std::uint64_t{1} << 40);
	p.setParam("ratio", 0.1);
	p.setParam("size", Eigen::Vector2i(640, 480));
	Eigen::Matrix3d k;
	k << 1, 2, 3, 4, 5, 6, 7, 8, 9.5;
	p.setParam("K", k);

	EXPECT_EQ(p.paramType("text"), PropertiesDetail::String);
	EXPECT_EQ(p.paramType("flag"), PropertiesDetail::Bool);
	EXPECT_EQ(p.paramType("count"), PropertiesDetail::Int);
	EXPECT_EQ(p.paramType("big"), PropertiesDetail::UInt64);
	EXPECT_EQ(p.param<double>("ratio"), 0.1);
	EXPECT_EQ(p.param<std::uint64_t>("big"), std::uint64_t{1} << 40);
	EXPECT_EQ(p.param<Eigen::Vector2i>("size"), Eigen::Vector2i(640, 480));
	EXPECT_EQ(p.param<Eigen::Matrix3d>("K"), k);

	// The sentinel 5 shows that failed reads leave the target untouched.
	int out = 5;
	EXPECT_FALSE(p.param("missing", out));
	EXPECT_FALSE(p.param("text", out)) << "text is no integer";
	// The same storage is viewed as unsigned so that a negative value can be tried against an
	// unsigned target.
	EXPECT_FALSE(p.param("count", *reinterpret_cast<unsigned*>(&out))) << "negative into unsigned";
	EXPECT_FALSE(p.param("big", out)) << "out of range for int";
	EXPECT_EQ(out, 5);
	// A Vector2i holds 2 values but a Matrix3d needs 9, so the read yields no value.
	EXPECT_FALSE(p.param<Eigen::Matrix3d>("size").has_value()) << "wrong element count";
}

TEST(Properties, SubPropertiesCopyFromAndClear)
{
	Properties group("Group");
	EXPECT_EQ(group.subProperties("rosWorkspaces"), nullptr);
	Properties* list = group.subProperties("rosWorkspaces", true);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(group.subProperties("rosWorkspaces", true), list) << "an existing child is reused";
	list->subProperties("ws1", true)->setParam("rosWorkspacePath", std::string("/a"));

	Properties incoming("other");
	incoming.subProperties("ws1", true)->setParam("rosWorkspaceEnabled", true);
	incoming.subProperties("ws2", true)->setParam("rosWorkspacePath", std::string("/b"));
	// copyFrom merges: the name and ws1's path stay, ws1 gains the flag, and ws2 is added.
	list->copyFrom(incoming);
	EXPECT_EQ(list->name(), "rosWorkspaces");
	ASSERT_EQ(list->subPropertiesList().size(), 2u);
	EXPECT_EQ(list->subProperties("ws1")->param<std::string>("rosWorkspacePath"), "/a");
	EXPECT_EQ(list->subProperties("ws1")->param<bool>("rosWorkspaceEnabled"), true);

	// The copy is taken before clear, so it only keeps its two children if copies are deep.
	Properties copy = group;
	list->clear();
	EXPECT_TRUE(list->empty());
	EXPECT_EQ(copy.subProperties("rosWorkspaces")->subPropertiesList().size(), 2u) << "copies are deep";
	EXPECT_EQ(copy.name(), "Group");
}

namespace
{
	struct Settings : Configurable
	{
		Parameter<std::string> frame{"worldTfFrame", "tessaryn_world", this};
		Parameter<int> depth{"depth", 10, this};
	};
}

TEST(Configurable, ConfigureConfigurationAndCopiesBindToThemselves)
{
	Settings a;
	a.frame.setLabel("Frame ID");
	int changes = 0;
	// The callback counts change signals; assigning a value equal to the current one sends none.
	a.frame.connect([&] { ++changes; });
	a.frame = "tessaryn_world";
	EXPECT_EQ(changes, 0) << "same value: no change signal";
	a.frame = "map";
	EXPECT_EQ(changes, 1);

	Properties p;
	a.configuration(&p);
	EXPECT_EQ(p.param<std::string>("worldTfFrame"), "map");
	EXPECT_EQ(p.paramAttribute("worldTfFrame", "label"), "Frame ID");

	// The parameters registered themselves with this, so the copy must bind its own parameters;
	// otherwise configuring b would change a.
	Settings b = a;
	b.depth = 3;
	EXPECT_EQ(a.depth.value(), 10);
	Properties q;
	q.setParam("depth", 42);
	q.setParam("worldTfFrame", std::string("odom"));
	b.configure(&q);
	EXPECT_EQ(b.depth.value(), 42);
	EXPECT_EQ(b.frame.value(), "odom");
	EXPECT_EQ(a.frame.value(), "map") << "the copy's parameters are its own";
	// configure(nullptr) changes nothing, and configureDefaults sets every parameter back to its
	// default.
	b.configure(nullptr);
	b.configureDefaults();
	EXPECT_EQ(b.frame.value(), "tessaryn_world");

	Properties bad;
	bad.setParam("depth", std::string("ten"));
	b.configure(&bad);
	// depth is 10 from the defaults, and a string that cannot be read as an int keeps it there.
	EXPECT_EQ(b.depth.value(), 10) << "an invalid value leaves the parameter";
}
