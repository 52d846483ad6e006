#include "FakeInstallation.h"

#include "runtime/ROSUtils.h"
#include "runtime/ROSUtilsInternal.h"

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Tessaryn;
using Tessaryn::ROS::extractPackageNameAndPath;
using Tessaryn::ROS::pathToROSFile;

namespace
{
	using Split = std::optional<std::pair<std::string, std::string>>;

	// Counts the captured records at exactly one level. Comparing this count with the total record
	// count shows that every line of a refusal is a warning.
	size_t linesAt(const Log::CapturingSink& log, int level)
	{
		size_t n = 0;
		for (const auto& r : log.records())
			n += r.level == level ? 1 : 0;
		return n;
	}
}

// A missing slash after the package name gives nullopt, while a trailing slash gives an empty
// relative path. An empty package name is still split, and '..' segments are kept as they are for
// the resolver to judge.
TEST(ROSUtilsPackagePathTest, SplitsPackagePaths)
{
	const std::vector<std::pair<std::string, Split>> cases = {
		{"package://my_robot/urdf/arm.urdf", Split({"my_robot", "urdf/arm.urdf"})},
		{"package://my_robot/", Split({"my_robot", ""})},
		{"package://my_robot", std::nullopt},
		{"file:///a/b", std::nullopt},
		{"", std::nullopt},
		{"xpackage://a/b", std::nullopt},
		{"package:///urdf/arm.urdf", Split({"", "urdf/arm.urdf"})},
		// Every occurrence of the prefix goes, not only the leading one.
		{"package://a/package://b", Split({"a", "b"})},
		{"package://a/b/../c", Split({"a", "b/../c"})},
	};
	// The failing input is streamed into the message because all cases run inside one test.
	for (const auto& [path, expected] : cases)
		EXPECT_EQ(extractPackageNameAndPath(path), expected) << path;
}

TEST(ROSUtilsPackagePathTest, ResolvesInsideTheShareDirectoryOnly)
{
	// The second package exists so that a climb from my_robot into its sibling directory can be
	// tried.
	RuntimeTest::FakeInstallation install;
	const auto share = install.addPackage("my_robot").string();
	install.addPackage("other");

	struct Case
	{
		std::string path;
		std::optional<std::string> expected;
		size_t warnings; // refusals: one line each
	};
	// Dot-dot segments are accepted while the result stays under share (meshes/../urdf, a/..) and
	// refused once it climbs above share. A doubled slash, an embedded NUL byte and an empty
	// package name are also refused. The last two inputs are not package paths at all and are
	// turned away without any log line.
	const std::vector<Case> cases = {
		{"package://my_robot/urdf/arm.urdf", share + "/urdf/arm.urdf", 0},
		{"package://my_robot/urdf/missing.urdf", share + "/urdf/missing.urdf", 0}, // existence is not checked
		{"package://my_robot/", share + "/", 0},
		{"package://my_robot/meshes/../urdf/arm.urdf", share + "/meshes/../urdf/arm.urdf", 0},
		{"package://my_robot/a/..", share + "/a/..", 0},
		{"package://my_robot/../other/secret.txt", std::nullopt, 1},
		{"package://my_robot/..", std::nullopt, 1},
		{"package://my_robot/urdf/../../../etc/passwd", std::nullopt, 1},
		{"package://my_robot//etc/passwd", std::nullopt, 1},
		{std::string("package://my_robot/urdf/arm.urdf") + '\0' + ".png", std::nullopt, 1},
		{"package:///urdf/arm.urdf", std::nullopt, 1},
		{"package://my_robot", std::nullopt, 0},
		{"file:///etc/passwd", std::nullopt, 0},
	};
	for (const auto& c : cases)
	{
		Log::CapturingSink log;
		const auto resolved = pathToROSFile(c.path);
		// ASSERT returns from the whole test on a mismatch, so the dereference of the expected
		// value below runs only when both values are present.
		ASSERT_EQ(resolved.has_value(), c.expected.has_value()) << c.path;
		if (resolved)
		{
			EXPECT_EQ(resolved->string(), *c.expected) << c.path;
		}
		// The total must equal the warning count, so accepted paths log nothing and refusals log
		// warnings only.
		EXPECT_EQ(log.records().size(), c.warnings) << c.path;
		EXPECT_EQ(linesAt(log, Log::Warning), c.warnings) << c.path;
		if (c.warnings)
		{
			// Only the first category is checked; a refusal logs exactly one record.
			EXPECT_EQ(log.records()[0].category, "ROS.ROSUtils");
		}
	}
}

// '..' and '.' are looked up in the package index like any other name, so they fail as unknown
// packages with two error lines instead of the single refusal warning.
TEST(ROSUtilsPackagePathTest, UnknownPackageGivesNothingAndTwoErrorLines)
{
	RuntimeTest::FakeInstallation install;
	install.addPackage("my_robot");
	for (const std::string package : {"nobody", "..", "."})
	{
		Log::CapturingSink log;
		EXPECT_FALSE(pathToROSFile("package://" + package + "/urdf/arm.urdf")) << package;
		const auto lines = log.records();
		ASSERT_EQ(lines.size(), 2u) << package;
		EXPECT_EQ(lines[0].level, Log::Error);
		EXPECT_EQ(lines[0].category, "ROS.ROSUtils");
		// The first line quotes the package name verbatim; the second line only has to mention
		// --merge-install.
		EXPECT_EQ(lines[0].text, "package " + package + " not found in the AMENT_PREFIX_PATH");
		EXPECT_EQ(lines[1].level, Log::Error);
		EXPECT_NE(lines[1].text.find("--merge-install"), std::string::npos);
	}
}

// With AMENT_PREFIX_PATH removed from the environment, the lookup fails for a reason other than a
// missing package. That exception is expected to leave pathToROSFile instead of becoming nullopt.
TEST(ROSUtilsPackagePathTest, PackageIndexErrorsOtherThanAMissingPackagePassThrough)
{
	RuntimeTest::FakeInstallation install;
	::unsetenv("AMENT_PREFIX_PATH");
	EXPECT_THROW(pathToROSFile("package://my_robot/urdf/arm.urdf"), std::runtime_error);
}

// This test has no skip, so it relies on the host having /usr/bin/python3.
TEST(ROSUtilsPackagePathTest, PythonInterpreterIsTheSystemOne)
{
	const auto interpreter = ROS::Internal::rosPythonInterpreterPath();
	ASSERT_TRUE(interpreter);
	EXPECT_EQ(interpreter->path().string(), "/usr/bin/python3");
}

// A script installed into the fake tree is found without any log output. A missing script gives
// nullopt and two error lines with an empty category, and the second line names the path it tried
// under scriptDir.
TEST(ROSUtilsPackagePathTest, FindsScriptsInTheInstalledRosTree)
{
	RuntimeTest::FakeInstallation install;
	const auto script = install.installScript("xacro", "print('hi')\n");
	{
		Log::CapturingSink log;
		const auto found = ROS::Internal::rosPythonScriptPath("xacro");
		ASSERT_TRUE(found);
		// The found path is converted through its string so that it compares with the
		// std::filesystem::path returned by installScript.
		EXPECT_EQ(std::filesystem::path(found->path().string()), script);
		EXPECT_TRUE(log.records().empty());
	}
	// The new sink is created after the inner scope has closed, so only the lines of the failed
	// lookup are counted.
	Log::CapturingSink log;
	EXPECT_FALSE(ROS::Internal::rosPythonScriptPath("rosdep"));
	const auto lines = log.records();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].level, Log::Error);
	EXPECT_EQ(lines[0].category, "");
	EXPECT_EQ(lines[0].text, "Could not find the ROS python script rosdep");
	EXPECT_EQ(lines[1].text, "Candidate path in the installer: " + (install.scriptDir() / "rosdep").string());
}
