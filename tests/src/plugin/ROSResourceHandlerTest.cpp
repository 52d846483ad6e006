#include "PluginTestSupport.h"

#include "plugin/ROSPlugin.h"

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using Tessaryn::ROS::ROSPlugin;

namespace
{
	// The explicit length 23 keeps the trailing zero, 0x01 and 0xff bytes, which a plain C-string
	// constructor would cut off at the zero; a read must return all 23 bytes.
	const std::string kArm("<robot name=\"arm\"/>\n\0\x01\xff", 23);

	/// A package "my_robot" in a fake prefix on AMENT_PREFIX_PATH, with a secret file beside
	/// the prefix that no package path may reach.
	class ROSResourceHandlerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			const char* v = std::getenv("AMENT_PREFIX_PATH");
			m_savedPrefixPath = v ? std::optional<std::string>(v) : std::nullopt;
			// An empty marker file under the ament resource index registers my_robot as a package
			// of this prefix; no marker is written for other, so its folder is not a registered
			// package.
			m_dir.write("prefix/share/ament_index/resource_index/packages/my_robot");
			m_dir.write("prefix/share/my_robot/urdf/arm.urdf", kArm);
			m_dir.write("prefix/share/my_robot/meshes/empty.stl");
			// Two targets for the escape tests: one in a sibling share folder, one beside the
			// prefix itself.
			m_dir.write("prefix/share/other/secret.txt", "not for you");
			m_dir.write("secret.txt", "not for you either");
			::setenv("AMENT_PREFIX_PATH", (m_dir.path() / "prefix").c_str(), 1);
		}
		void TearDown() override
		{
			if (m_savedPrefixPath)
				::setenv("AMENT_PREFIX_PATH", m_savedPrefixPath->c_str(), 1);
			else
				::unsetenv("AMENT_PREFIX_PATH");
		}

		std::string share(const std::string& relative) const { return (m_dir.path() / "prefix/share/my_robot" / relative).string(); }

		PluginTest::TempDir m_dir;
		// This is built before SetUp sets AMENT_PREFIX_PATH, yet later lookups succeed, so the
		// handler consults the variable when called rather than when created.
		Tessaryn::Robotics::IO::PathHandler m_handler = ROSPlugin::packageResourceHandler();

	private:
		std::optional<std::string> m_savedPrefixPath;
	};
}

TEST_F(ROSResourceHandlerTest, AcceptsOnlyPackagePaths)
{
	EXPECT_EQ(m_handler.name, "ROSResources");
	const std::vector<std::pair<std::string, bool>> cases = {
		{"package://my_robot/urdf/arm.urdf", true},
		{"package://", true},
		{"file:///tmp/arm.urdf", false},
		{"package:/my_robot/urdf/arm.urdf", false},
		{"package:my_robot/urdf/arm.urdf", false},
		{"/share/my_robot/urdf/arm.urdf", false},
		{"", false},
	};
	for (const auto& [path, accepted] : cases)
		EXPECT_EQ(m_handler.canHandle(path), accepted) << path;
}

TEST_F(ROSResourceHandlerTest, ResolvesAndReadsFilesOfAKnownPackage)
{
	const auto resolved = m_handler.resolve("package://my_robot/urdf/arm.urdf");
	ASSERT_TRUE(resolved);
	EXPECT_EQ(resolved->string(), share("urdf/arm.urdf"));

	const auto bytes = m_handler.read("package://my_robot/urdf/arm.urdf");
	ASSERT_TRUE(bytes);
	// Comparing the full-length strings shows that the zero byte did not end the read.
	EXPECT_EQ(std::string(bytes->begin(), bytes->end()), kArm) << "bytes unchanged, zero bytes included";

	const auto empty = m_handler.read("package://my_robot/meshes/empty.stl");
	// An empty file yields an engaged result holding zero bytes, unlike a failed read, which
	// yields nothing.
	ASSERT_TRUE(empty) << "an empty file is content";
	EXPECT_TRUE(empty->empty());

	// A path inside the package that steps down and up again stays inside.
	EXPECT_TRUE(m_handler.read("package://my_robot/meshes/../urdf/arm.urdf"));
}

TEST_F(ROSResourceHandlerTest, UnknownPackageOrOtherPathGivesNothing)
{
	Tessaryn::Log::CapturingSink log;
	EXPECT_FALSE(m_handler.resolve("package://no_such_pkg/urdf/arm.urdf"));
	// Resolving an unknown package logs exactly one not-found line naming it.
	EXPECT_EQ(log.count("no_such_pkg not found in the AMENT_PREFIX_PATH", Tessaryn::Log::Error), 1u);
	EXPECT_EQ(log.find("", Tessaryn::Log::Error).size(), 2u);
	EXPECT_FALSE(m_handler.read("package://no_such_pkg/urdf/arm.urdf"));

	// A package name with no slash and path after it is refused, and so are paths without the
	// scheme.
	for (const char* path : {"file:///tmp/arm.urdf", "my_robot/urdf/arm.urdf", "package://my_robot", ""})
	{
		EXPECT_FALSE(m_handler.resolve(path)) << path;
		EXPECT_FALSE(m_handler.read(path)) << path;
	}
}

TEST_F(ROSResourceHandlerTest, MissingOrUnreadableFileIsAFailureNotEmptyContent)
{
	Tessaryn::Log::CapturingSink log;
	// resolve only builds the path; existence is checked by read, which fails and logs a Could not
	// read line.
	EXPECT_TRUE(m_handler.resolve("package://my_robot/urdf/missing.urdf")) << "resolving does not check the file";
	EXPECT_FALSE(m_handler.read("package://my_robot/urdf/missing.urdf"));
	EXPECT_FALSE(m_handler.read("package://my_robot/urdf")) << "a folder is no file";
	EXPECT_FALSE(m_handler.read("package://my_robot/")) << "the share folder itself";
	EXPECT_GE(log.count("Could not read package://my_robot/urdf/missing.urdf"), 1u);

	if (::geteuid() != 0) // root reads files whatever their mode
	{
		// Mode 0 clears every permission bit, so opening fails for a non-root user even though the
		// file exists.
		const auto locked = m_dir.write("prefix/share/my_robot/urdf/locked.urdf", "x");
		::chmod(locked.c_str(), 0);
		EXPECT_FALSE(m_handler.read("package://my_robot/urdf/locked.urdf"));
	}
}

TEST_F(ROSResourceHandlerTest, PathsLeavingTheShareFolderAreRefused)
{
	// Traced from share/my_robot/urdf, the four steps up pass my_robot, share and prefix and reach
	// the temporary folder's own secret.txt. The double slash leaves a remainder starting at the
	// filesystem root, and a lone .. lands on the share folder.
	for (const char* path : {"package://my_robot/../other/secret.txt", "package://my_robot/urdf/../../../../secret.txt",
			 "package://my_robot//etc/passwd", "package://my_robot/.."})
	{
		EXPECT_FALSE(m_handler.resolve(path)) << path;
		EXPECT_FALSE(m_handler.read(path)) << path;
	}
}

TEST_F(ROSResourceHandlerTest, MissingPackageIndexGivesNothingWithoutThrowing)
{
	::unsetenv("AMENT_PREFIX_PATH");
	// With no variable set no prefix is searched, and both calls must return empty rather than
	// throw; TearDown restores the variable.
	EXPECT_NO_THROW(EXPECT_FALSE(m_handler.resolve("package://my_robot/urdf/arm.urdf")));
	EXPECT_NO_THROW(EXPECT_FALSE(m_handler.read("package://my_robot/urdf/arm.urdf")));
}
