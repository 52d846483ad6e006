/*
 * Checks how ROSPlugin builds the process environment from a snapshot of the inherited
 * environment, the installation's own folders and the configured ROS workspaces. dumpSettings
 * splits the starting variables into the snapshot, and applySettings rebuilds each variable from
 * that snapshot plus the installation and the enabled workspaces. workspaceLibraryFolders lists
 * the library folders of enabled workspaces. A typical test sets workspaces, starts from given
 * variables, calls applySettings and reads the result, with a CapturingSink made before the call
 * to collect the plugin's log lines.
 */
#include "EnvironmentFixture.h"

#include "plugin/ROSPlugin.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Util/String.h>

#include <gtest/gtest.h>

#include <unistd.h>

using Tessaryn::ROS::ROSPlugin;
using Workspace = Tessaryn::ROS::ROSPluginSettings::RosWorkspace;

namespace
{
	// Adds the installation folders the ROS lists end with, and a filter for the plugin's own
	// warnings.
	class ROSEnvironmentTest : public PluginTest::EnvironmentTest
	{
	protected:
		// ROS_PACKAGE_PATH ends with this share folder of the installation in every test here,
		// with or without workspaces.
		std::string installPackages() const { return inInstall("lib/TessarynLib/ROS/share"); }
		std::string installAmentPrefix() const { return inInstall("lib/TessarynLib/ROS"); }

		// Keeps only Warning records of category ROSPlugin, in the order recorded, so Debug lines
		// and other categories never change the counts.
		std::vector<std::string> warnings(const Tessaryn::Log::CapturingSink& log) const
		{
			std::vector<std::string> out;
			for (const auto& r : log.records())
				if (r.level == Tessaryn::Log::Warning && r.category == "ROSPlugin")
					out.push_back(r.text);
			return out;
		}
	};
}

// PATH "/a::/b:" has an empty part between the colons and one after the last; both are dropped,
// giving {"/a", "/b"}. CMAKE_PREFIX_PATH stays one string, unlike PATH and LD_LIBRARY_PATH, and
// variables not given read as empty.
TEST_F(ROSEnvironmentTest, SnapshotSplitsListsAndDropsEmptyParts)
{
	startWith({{"PATH", "/a::/b:"}, {"CMAKE_PREFIX_PATH", "/x:/y"}, {"LD_LIBRARY_PATH", "/l"}});
	const auto s = ROSPlugin::dumpSettings();
	EXPECT_EQ(s->path, (std::vector<std::string>{"/a", "/b"}));
	EXPECT_TRUE(s->pythonPath.empty());
	EXPECT_EQ(s->cmakePrefixPath, "/x:/y");
	EXPECT_TRUE(s->amentPrefixPath.empty());
	EXPECT_EQ(s->ldLibraryPath, (std::vector<std::string>{"/l"}));
}

TEST_F(ROSEnvironmentTest, WithoutWorkspacesEachListHoldsOnlyTheInstallation)
{
	// From an empty start each list variable is exactly the installation's entry, with no leading
	// or trailing colon.
	startWith({});
	Tessaryn::Log::CapturingSink log;
	ROSPlugin::applySettings();

	EXPECT_EQ(env("ROS_DISTRO"), "humble");
	EXPECT_EQ(env("ROS_ROOT"), inInstall("share/ROS/share"));
	EXPECT_EQ(env("ROS_ETC_DIR"), inInstall("share/ROS/etc/ros"));
	EXPECT_EQ(env("ROS_NAMESPACE"), "/");
	EXPECT_EQ(env("ROS_PACKAGE_PATH"), installPackages());
	EXPECT_EQ(env("CMAKE_PREFIX_PATH"), inInstall("lib/TessarynLib/ROS"));
	EXPECT_EQ(env("PYTHONPATH"), inInstall("lib/TessarynLib/ROS/lib/python3.10/dist-packages"));
	EXPECT_EQ(env("PATH"), inInstall("lib/TessarynLib/ROS/bin"));
	EXPECT_EQ(env("AMENT_PREFIX_PATH"), installAmentPrefix());
	EXPECT_EQ(env("LD_LIBRARY_PATH"), inInstall("lib/TessarynLib"));

	// Each Debug line is logged once; PATH's text uses "to: " while ROS_ROOT and ROS_ETC_DIR use
	// "to ".
	EXPECT_EQ(log.count("Setting ROS_ROOT to " + inInstall("share/ROS/share"), Tessaryn::Log::Debug), 1u);
	EXPECT_EQ(log.count("Setting ROS_ETC_DIR to " + inInstall("share/ROS/etc/ros"), Tessaryn::Log::Debug), 1u);
	EXPECT_EQ(log.count("Setting PATH to: " + inInstall("lib/TessarynLib/ROS/bin"), Tessaryn::Log::Debug), 1u);
	EXPECT_TRUE(warnings(log).empty());
}

// A second applySettings must rebuild from the snapshot rather than append to the current values,
// or each call would add the workspace and installation entries again.
TEST_F(ROSEnvironmentTest, RepeatedSetUpStartsFromTheSnapshotAndNeverGrows)
{
	// setup.sh plus install/share/ament_index makes a merged colcon build, which adds ws/install
	// to AMENT_PREFIX_PATH.
	const auto ws = m_dir.mkdir("ws");
	m_dir.write("ws/install/setup.sh");
	m_dir.mkdir("ws/install/share/ament_index");
	setWorkspaces({{"ws", ws.string(), true}});
	startWith({{"PATH", "/usr/local/bin:/usr/bin"}, {"AMENT_PREFIX_PATH", "/opt/ros/humble"}, {"PYTHONPATH", "/py"}});

	ROSPlugin::applySettings();
	const std::string path = env("PATH");
	const std::string ament = env("AMENT_PREFIX_PATH");
	const std::string python = env("PYTHONPATH");
	// Inherited entries come first; AMENT_PREFIX_PATH then holds the workspace's install folder
	// and finally the installation prefix.
	EXPECT_EQ(path, "/usr/local/bin:/usr/bin:" + inInstall("lib/TessarynLib/ROS/bin"));
	EXPECT_EQ(ament, "/opt/ros/humble:" + (ws / "install").string() + ":" + installAmentPrefix());

	ROSPlugin::applySettings();
	EXPECT_EQ(env("PATH"), path);
	EXPECT_EQ(env("AMENT_PREFIX_PATH"), ament);
	EXPECT_EQ(env("PYTHONPATH"), python);
}

TEST_F(ROSEnvironmentTest, WorkspaceLayoutsDecidePackagePathsPrefixesAndWarnings)
{
	struct Case
	{
		const char* name;
		std::vector<std::string> dirs;
		std::vector<std::string> files;
		const char* packageDir; // below the workspace; null: none
		const char* amentPrefix; // below the workspace ("" the workspace itself); null: none
		std::vector<std::string> warningEnds;
	};
	// Catkin devel gives src packages, no prefix and one warning; merged colcon gives src and
	// install; colcon without --merge-install gives src but two warnings; a lone setup.sh is an
	// install space whose share folder holds packages and whose own folder is the prefix; a plain
	// folder adds nothing and warns twice.
	const std::vector<Case> cases = {
		{"catkin devel space", {"devel"}, {}, "src", nullptr, {"as it is not valid"}},
		{"merged colcon build", {"install/share/ament_index"}, {"install/setup.sh"}, "src", "install", {}},
		{"colcon build without merge-install", {"install/pkg"}, {"install/setup.sh"}, "src", nullptr,
			{"as it is not valid or it was not built with --merge-install", "as it is not valid"}},
		{"install space", {}, {"setup.sh"}, "share", "", {}},
		{"plain folder", {}, {}, nullptr, nullptr, {"as it is not valid", "as it is not valid"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Each case gets its own folder under cases/, so files from an earlier case never change a
		// later case's layout.
		const auto ws = m_dir.mkdir(std::string("cases/") + c.name);
		for (const auto& d : c.dirs)
			std::filesystem::create_directories(ws / d);
		for (const auto& f : c.files)
			m_dir.write((std::filesystem::path("cases") / c.name / f).string());
		setWorkspaces({{"ws", ws.string(), true}});
		startWith({});
		// Made just before applySettings, so only this case's warnings are counted.
		Tessaryn::Log::CapturingSink log;
		ROSPlugin::applySettings();

		// The workspace's package folder comes before the installation's, e.g.
		// "<ws>/src:<install>/lib/TessarynLib/ROS/share".
		const std::string expectedPackages = c.packageDir ? (ws / c.packageDir).string() + ":" + installPackages() : installPackages();
		EXPECT_EQ(env("ROS_PACKAGE_PATH"), expectedPackages);
		std::string expectedAment = installAmentPrefix();
		if (c.amentPrefix)
			expectedAment = (*c.amentPrefix ? (ws / c.amentPrefix).string() : ws.string()) + ":" + expectedAment;
		EXPECT_EQ(env("AMENT_PREFIX_PATH"), expectedAment);

		const auto lines = warnings(log);
		ASSERT_EQ(lines.size(), c.warningEnds.size());
		for (size_t i = 0; i < lines.size(); ++i)
		{
			// Every warning names the workspace path and ends with the expected reason, matched in
			// order.
			EXPECT_NE(lines[i].find(ws.string()), std::string::npos) << lines[i];
			EXPECT_TRUE(Tessaryn::String::endsWith(lines[i], c.warningEnds[i])) << lines[i];
		}
		// Only the plain folder expects two identical endings; its first warning must be the
		// catkin one, which tells it apart from the colcon case.
		if (c.warningEnds.size() == 2 && c.warningEnds[0] == c.warningEnds[1])
		{
			EXPECT_TRUE(Tessaryn::String::startsWith(lines[0], "Ignoring catkin workspace "));
		}
	}
}

TEST_F(ROSEnvironmentTest, DisabledWorkspaceAddsAndLogsNothing)
{
	// A disabled workspace whose folder does not exist adds no entry and produces no warning.
	setWorkspaces({{"gone", (m_dir.path() / "does-not-exist").string(), false}});
	startWith({});
	Tessaryn::Log::CapturingSink log;
	ROSPlugin::applySettings();
	EXPECT_EQ(env("ROS_PACKAGE_PATH"), installPackages());
	EXPECT_EQ(env("AMENT_PREFIX_PATH"), installAmentPrefix());
	EXPECT_TRUE(warnings(log).empty());
}

// An empty or relative path would name folders below the current directory.
TEST_F(ROSEnvironmentTest, EmptyOrRelativeWorkspacePathAddsNothing)
{
	// Both cwd/ws and cwd itself hold setup.sh, so either path would pass as an install space if
	// it were resolved against the current directory.
	m_dir.write("cwd/ws/setup.sh");
	m_dir.write("cwd/setup.sh");
	const auto previous = std::filesystem::current_path();
	// Restored right after applySettings, before any check, so later tests run in the previous
	// directory.
	std::filesystem::current_path(m_dir.path() / "cwd");
	setWorkspaces({{"relative", "ws", true}, {"empty", "", true}});
	startWith({});
	Tessaryn::Log::CapturingSink log;
	ROSPlugin::applySettings();
	std::filesystem::current_path(previous);

	EXPECT_EQ(env("ROS_PACKAGE_PATH"), installPackages());
	EXPECT_EQ(env("AMENT_PREFIX_PATH"), installAmentPrefix());
	// One "is not absolute" warning for each of the two workspaces.
	EXPECT_EQ(log.count("is not absolute", Tessaryn::Log::Warning), 2u);
}

TEST_F(ROSEnvironmentTest, DefaultNamespaceReachesRosNamespaceUnchanged)
{
	{
		// The instance writes its changed value to the store when destroyed at the end of this
		// block, so applySettings can read it afterwards.
		Tessaryn::ROS::ROSPluginSettings s;
		s.defaultNamespace = std::string("/robot_1");
	}
	startWith({});
	ROSPlugin::applySettings();
	EXPECT_EQ(env("ROS_NAMESPACE"), "/robot_1");
	EXPECT_EQ(env("ROS_DISTRO"), "humble");
}

// Without a snapshot the inherited values are the start; they are never dropped.
TEST_F(ROSEnvironmentTest, SetUpWithoutSnapshotKeepsInheritedPaths)
{
	::setenv("PATH", "/usr/bin", 1);
	// With no snapshot, the current PATH is the start; the call then keeps a snapshot, so a second
	// call gives the same PATH instead of a longer one.
	ROSPlugin::startupSettings.reset();
	ROSPlugin::applySettings();
	EXPECT_EQ(env("PATH"), "/usr/bin:" + inInstall("lib/TessarynLib/ROS/bin"));
	ASSERT_TRUE(ROSPlugin::startupSettings);
	ROSPlugin::applySettings();
	EXPECT_EQ(env("PATH"), "/usr/bin:" + inInstall("lib/TessarynLib/ROS/bin"));
}

TEST_F(ROSEnvironmentTest, WorkspaceLibraryFoldersOfEnabledWorkspaces)
{
	// Layouts: a merged build with install/lib, an isolated build with per-package lib folders,
	// catkin devel/lib, an install space with lib, a disabled workspace, one with no lib folder,
	// and a relative path.
	const auto merged = m_dir.mkdir("merged");
	m_dir.mkdir("merged/install/share/ament_index");
	m_dir.mkdir("merged/install/lib");
	const auto isolated = m_dir.mkdir("isolated");
	m_dir.mkdir("isolated/install/pkg_b/lib");
	m_dir.mkdir("isolated/install/pkg_a/lib");
	m_dir.mkdir("isolated/install/pkg_c/share");
	const auto catkin = m_dir.mkdir("catkin");
	m_dir.mkdir("catkin/devel/lib");
	const auto installSpace = m_dir.mkdir("space");
	m_dir.write("space/setup.sh");
	m_dir.mkdir("space/lib");
	const auto disabled = m_dir.mkdir("disabled");
	m_dir.mkdir("disabled/install/share/ament_index");
	m_dir.mkdir("disabled/install/lib");
	const auto noLibs = m_dir.mkdir("nolibs");
	m_dir.mkdir("nolibs/install/share/ament_index");

	setWorkspaces({{"merged", merged.string(), true}, {"isolated", isolated.string(), true}, {"catkin", catkin.string(), true},
		{"space", installSpace.string(), true}, {"disabled", disabled.string(), false}, {"nolibs", noLibs.string(), true},
		{"relative", "merged", true}});
	// Only existing lib folders of enabled, absolute workspaces, in workspace order; per-package
	// folders are sorted by name (pkg_a before pkg_b although made later), and pkg_c, which has no
	// lib, is left out.
	EXPECT_EQ(ROSPlugin::workspaceLibraryFolders(),
		(std::vector<std::string>{(merged / "install/lib").string(), (isolated / "install/pkg_a/lib").string(),
			(isolated / "install/pkg_b/lib").string(), (catkin / "devel/lib").string(), (installSpace / "lib").string()}));
}
