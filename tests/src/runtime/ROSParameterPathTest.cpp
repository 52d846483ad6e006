#include "runtime/ROSManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using Tessaryn::ROS::ROSParameterPath;

namespace
{
	struct PathCase
	{
		std::string text;
		std::vector<std::string> parts;
		std::optional<std::string> node;
		std::string inNode;
		std::string full;
		bool valid;
	};

	std::vector<std::string> partsOf(const ROSParameterPath& path)
	{
		return std::vector<std::string>(path.parts().begin(), path.parts().end());
	}

	void expectCase(const ROSParameterPath& path, const PathCase& c)
	{
		SCOPED_TRACE("path '" + c.text + "'");
		EXPECT_EQ(path.text(), c.text);
		EXPECT_EQ(partsOf(path), c.parts);
		EXPECT_EQ(path.holdingNodeName(), c.node);
		if (!c.parts.empty())
		{
			EXPECT_EQ(path.pathInNode(), c.inNode);
		}
		EXPECT_EQ(path.fullPath(), c.full);
		EXPECT_EQ(path.isValid(), c.valid);
	}

	const std::vector<PathCase> kCases = {
		{"/move_group/robot_description", {"move_group", "robot_description"}, "move_group", "robot_description",
			"/move_group/robot_description", true},
		{"//move_group//robot_description", {"move_group", "robot_description"}, "move_group", "robot_description",
			"/move_group/robot_description", true},
		{"move_group/robot_description_kinematics", {"move_group", "robot_description_kinematics"}, "move_group",
			"robot_description_kinematics", "/move_group/robot_description_kinematics", false},
		{"move_group/", {"move_group"}, "move_group", "", "/move_group", false},
		{"/a/b/c", {"a", "b", "c"}, "a", "b/c", "/a/b/c", true},
		{"", {}, std::nullopt, "", "/", false},
		{"/", {}, std::nullopt, "", "/", false},
	};
}

TEST(ROSParameterPath, SplitsIntoHoldingNodeAndParameter)
{
	for (const auto& c : kCases)
	{
		expectCase(ROSParameterPath(c.text), c);
		expectCase(ROSParameterPath(c.text.c_str()), c);
	}
}

TEST(ROSParameterPath, CopiesAndMovesReferToTheirOwnText)
{
	for (const auto& c : kCases)
	{
		// Short texts live inside the string object itself, so views into a source that is
		// changed or destroyed would read garbage.
		auto source = std::make_unique<ROSParameterPath>(c.text);
		ROSParameterPath copied(*source);
		ROSParameterPath assigned("/x/y");
		assigned = *source;
		ROSParameterPath moved(std::move(*source));
		ROSParameterPath moveAssigned("/x/y");
		moveAssigned = ROSParameterPath(c.text);
		*source = ROSParameterPath("/overwritten/source/path/that/is/long/enough/to/live/on/the/heap");
		source.reset();
		for (const auto* path : {&copied, &assigned, &moved, &moveAssigned})
		{
			expectCase(*path, c);
			for (const auto& part : path->parts())
			{
				EXPECT_GE(part.data(), path->text().data());
				EXPECT_LE(part.data() + part.size(), path->text().data() + path->text().size());
			}
		}
	}
}

TEST(RandomString, DrawsFromTheAlphanumericAlphabet)
{
	EXPECT_EQ(random_string(0), "");
	const std::string s = random_string(8);
	ASSERT_EQ(s.size(), 8u);
	for (char ch : s)
		EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) << ch;
	EXPECT_NE(random_string(8), random_string(8));
}
