// Reading SRDF texts against the fixture arm's URDF: groups with their joints, links, chains
// and subgroups, entries the robot lacks, and malformed input.

#include <gtest/gtest.h>

#include "robot_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <srdfdom/model.h>
#include <urdf_parser/urdf_parser.h>

using test_support::robot_fixture;

namespace
{
	// Parses the fixture URDF once into a function-local static, so every test and case shares one
	// model and the returned reference stays valid for the whole run.
	const urdf::ModelInterface& arm()
	{
		static urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(robot_fixture("tessaryn_arm.urdf"));
		return *model;
	}

	// Wraps an SRDF body in a robot element named like the fixture, so table cases spell out only
	// their groups; robot("") gives a robot element with nothing inside.
	std::string robot(const std::string& body)
	{
		return "<robot name=\"tessaryn_arm\">" + body + "</robot>";
	}
} // namespace

TEST(Srdf, ReadsTheFixtureArmGroupsInFileOrder)
{
	// Parses the fixture URDF here on its own, so a broken fixture fails at this assertion before
	// arm() dereferences the parsed model.
	ASSERT_NE(urdf::parseURDF(robot_fixture("tessaryn_arm.urdf")), nullptr);
	srdf::Model model;
	ASSERT_TRUE(model.initString(arm(), robot_fixture("tessaryn_arm.srdf")));
	EXPECT_EQ(model.getName(), "tessaryn_arm");
	const auto& groups = model.getGroups();
	// The three groups are expected in the order the file declares them: arm by one chain, gripper
	// by one joint, then a group made of those two as subgroups.
	ASSERT_EQ(groups.size(), 3u);
	EXPECT_EQ(groups[0].name_, "arm");
	ASSERT_EQ(groups[0].chains_.size(), 1u);
	EXPECT_EQ(groups[0].chains_[0], std::make_pair(std::string("base_link"), std::string("tool0")));
	EXPECT_EQ(groups[1].name_, "gripper");
	EXPECT_EQ(groups[1].joints_, std::vector<std::string>{"finger_joint"});
	EXPECT_EQ(groups[2].subgroups_, (std::vector<std::string>{"arm", "gripper"}));
	ASSERT_EQ(model.getGroupStates().size(), 1u);
	EXPECT_EQ(model.getGroupStates()[0].name_, "home");
	EXPECT_EQ(model.getGroupStates()[0].joint_values_.size(), 6u);
}

TEST(Srdf, TableOfTexts)
{
	struct Case
	{
		const char* what;
		std::string text;
		bool ok;
		std::vector<std::string> groups; // name:joints/links/chains/subgroups counts
	};
	// Flattens each group to "name:joints/links/chains/subgroups" counts. For example, a group g
	// with one link and one joint becomes "g:1/1/0/0". One comparison then checks both which
	// groups survived and what each one kept.
	auto describe = [](const srdf::Model& model)
	{
		std::vector<std::string> out;
		for (const auto& g : model.getGroups())
			out.push_back(g.name_ + ":" + std::to_string(g.joints_.size()) + "/" + std::to_string(g.links_.size()) + "/" +
			              std::to_string(g.chains_.size()) + "/" + std::to_string(g.subgroups_.size()));
		return out;
	};
	// Unknown joints, links and chain ends are dropped quietly and the read still succeeds. A
	// group is dropped when it has no name or uses a missing subgroup, and that drop spreads to
	// groups built on it ("b" on "a"). A subgroup may be defined after its user, and the robot
	// name need not match the URDF.
	const Case cases[] = {
	    {"empty text", "", false, {}},
	    {"not XML", "robot name=arm", false, {}},
	    {"unclosed element", "<robot name=\"tessaryn_arm\"><group name=\"arm\">", false, {}},
	    {"no robot element", "<semantic><group name=\"arm\"/></semantic>", false, {}},
	    {"robot without groups", robot(""), true, {}},
	    {"group of links and joints",
	     robot("<group name=\"g\"><link name=\"tool0\"/><joint name=\"elbow_joint\"/></group>"),
	     true,
	     {"g:1/1/0/0"}},
	    {"unknown joint and link left out",
	     robot("<group name=\"g\"><joint name=\"knee\"/><link name=\"hand\"/><joint name=\"elbow_joint\"/></group>"),
	     true,
	     {"g:1/0/0/0"}},
	    {"chain with an unknown end left out",
	     robot("<group name=\"g\"><chain base_link=\"base_link\" tip_link=\"nowhere\"/>"
	           "<chain base_link=\"base_link\"/></group>"),
	     true,
	     {"g:0/0/0/0"}},
	    {"group without a name left out", robot("<group><joint name=\"elbow_joint\"/></group><group name=\"b\"/>"), true, {"b:0/0/0/0"}},
	    {"group of an unknown group left out, and groups built on it",
	     robot("<group name=\"a\"><group name=\"missing\"/></group><group name=\"b\"><group name=\"a\"/></group>"
	           "<group name=\"c\"><joint name=\"finger_joint\"/></group>"),
	     true,
	     {"c:1/0/0/0"}},
	    {"subgroup defined later is fine",
	     robot("<group name=\"both\"><group name=\"g\"/></group><group name=\"g\"><joint name=\"finger_joint\"/></group>"),
	     true,
	     {"both:0/0/0/1", "g:1/0/0/0"}},
	    {"other robot name is accepted", "<robot name=\"other\"><group name=\"g\"/></robot>", true, {"g:0/0/0/0"}},
	};
	for (const auto& c : cases)
	{
		// A fresh Model per case keeps groups from an earlier case out of the comparison; every
		// failing text must leave the group list empty.
		srdf::Model model;
		EXPECT_EQ(model.initString(arm(), c.text), c.ok) << c.what;
		EXPECT_EQ(describe(model), c.groups) << c.what;
	}
}

TEST(Srdf, FailedReadLeavesNoGroupsOfAnEarlierText)
{
	srdf::Model model;
	ASSERT_TRUE(model.initString(arm(), robot_fixture("tessaryn_arm.srdf")));
	// A malformed text after a good one must clear the groups the good read left, not keep them
	// beside a false result.
	EXPECT_FALSE(model.initString(arm(), "<robot"));
	EXPECT_TRUE(model.getGroups().empty());
	// A missing file makes initFile return false rather than throw.
	EXPECT_FALSE(model.initFile(arm(), "/nonexistent/robot.srdf"));
}
