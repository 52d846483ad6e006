/*
 * Checks how ROSParameterPath splits a text into parts, a holding node name and a path inside that
 * node, and that every part views the path object's own text after copies and moves. One case
 * table drives both the std::string and C-string constructors and the copy and move checks. The
 * rest tests random_string: its alphabet and length, and that two forked processes draw different
 * names.
 */
#include "runtime/ROSManager.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using Tessaryn::ROS::ROSParameterPath;

namespace
{
	// One row: the input text and every expected result from ROSParameterPath's accessors.
	struct PathCase
	{
		std::string text;
		std::vector<std::string> parts;
		// nullopt when the path has no parts at all.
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
		// pathInNode is compared only for paths with at least one part.
		if (!c.parts.empty())
		{
			EXPECT_EQ(path.pathInNode(), c.inNode);
		}
		EXPECT_EQ(path.fullPath(), c.full);
		EXPECT_EQ(path.isValid(), c.valid);
	}

	// Repeated slashes collapse ("//move_group//robot_description" splits like
	// "/move_group/robot_description"), only a leading slash makes a path valid, fullPath always
	// starts with "/", and both "" and "/" give no parts.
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
		// The same expectations must hold for the std::string and const char* constructors.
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
				// Each part's range lies inside the path's own text buffer.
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
	// Two draws of 8 characters are expected to differ.
	EXPECT_NE(random_string(8), random_string(8));
}

TEST(RandomString, TwoProcessesDrawDifferentNames)
{
	// Temporary node names must not repeat across host processes; two forks of this one start
	// from the same state, which a generator seeded once (or never) would repeat.
	std::vector<std::string> names;
	for (int child = 0; child < 2; ++child)
	{
		int fds[2];
		// One pipe per child; the child writes its 16-character name into the write end.
		ASSERT_EQ(pipe(fds), 0);
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
		{
			const std::string name = random_string(16);
			const ssize_t written = write(fds[1], name.data(), name.size());
			// _exit ends the forked child without running the parent's atexit handlers or static
			// destructors.
			_exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
		}
		// The parent closes its copy of the write end so read() sees end of file if the child
		// exits early.
		close(fds[1]);
		char buffer[16];
		ssize_t got = 0;
		// read() may return fewer bytes than asked, so reading repeats until 16 bytes arrive or
		// the pipe ends.
		while (got < 16)
		{
			const ssize_t n = read(fds[0], buffer + got, sizeof(buffer) - static_cast<size_t>(got));
			if (n <= 0)
				break;
			got += n;
		}
		close(fds[0]);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		// Exit code 0 means the child wrote the whole name.
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		ASSERT_EQ(got, 16);
		names.emplace_back(buffer, 16);
	}
	EXPECT_NE(names[0], names[1]);
}
