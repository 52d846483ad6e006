/*
 * Exercises GlobalSettings, which keeps named groups of Properties in one settings file shared
 * across the process. The fixture points it at a fresh file under a per-test temporary directory,
 * and calling setFilePath again drops the in-memory copy so the next access reads the file again.
 * The tests cover round trips, unchanged stores that do not rewrite the file, missing groups,
 * leftover temporary files, corrupt files set aside, concurrent stores, the default XDG location,
 * and a write cut short by a file-size limit in a forked child. ROSPluginSettings is a
 * Configurable whose workspace list travels as nested sub-properties.
 */
#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tessaryn;
namespace fs = std::filesystem;

namespace Tessaryn::ROS
{
	// Declared inside Tessaryn::ROS so that settingsName yields the fully qualified name checked
	// below.
	struct ROSPluginSettings : Configurable
	{
		Parameter<std::string> worldTfFrame{"worldTfFrame", "tessaryn_world", this};
		Parameter<std::string> defaultNamespace{"defaultNamespace", "/", this};
		std::vector<std::pair<std::string, std::string>> workspaces;

		// A null pointer leaves everything unchanged. The workspace list is cleared before
		// reading, so a load replaces the old list instead of appending to it. Each child of
		// rosWorkspaces becomes a pair of its name and its path, with an empty path when none is
		// given.
		void configure(const Properties* p) override
		{
			if (!p)
				return;
			Configurable::configure(p);
			workspaces.clear();
			if (const auto* list = p->subProperties("rosWorkspaces"))
				for (const auto* ws : list->subPropertiesList())
					workspaces.emplace_back(ws->name(), ws->param<std::string>("rosWorkspacePath").value_or(""));
		}
		// Writes the base parameters, a label attribute, and one child per workspace under
		// rosWorkspaces. Passing true creates the children when they are missing.
		void configuration(Properties* p) const override
		{
			if (!p)
				return;
			Configurable::configuration(p);
			p->setAttributes("label: 'ROS'");
			auto* list = p->subProperties("rosWorkspaces", true);
			for (const auto& [name, path] : workspaces)
				list->subProperties(name, true)->setParam("rosWorkspacePath", path);
		}
	};
}

class GlobalSettingsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The process id and test name make the directory unique, so parallel runs and successive
		// tests never share a file.
		dir = fs::temp_directory_path() / ("tessaryn-settings-" + std::to_string(::getpid()) + "-" +
											  ::testing::UnitTest::GetInstance()->current_test_info()->name());
		fs::remove_all(dir);
		fs::create_directories(dir);
		// The Tessaryn subdirectory is not created here, so store has to create the missing parent
		// before the file can exist.
		file = dir / "Tessaryn" / "settings.conf";
		GlobalSettings::setFilePath(file.string());
	}
	void TearDown() override
	{
		// An empty path restores the default location, so nothing later writes into the removed
		// directory.
		GlobalSettings::setFilePath({});
		fs::remove_all(dir);
	}
	fs::path dir, file;
};

TEST_F(GlobalSettingsTest, GroupNameIsTheFullTypeName)
{
	EXPECT_EQ(GlobalSettings::settingsName<ROS::ROSPluginSettings>(), "Tessaryn::ROS::ROSPluginSettings");
}

TEST_F(GlobalSettingsTest, StoreAndLoadRoundTripThroughTheFile)
{
	const auto group = GlobalSettings::settingsName<ROS::ROSPluginSettings>();
	{
		ROS::ROSPluginSettings s;
		// Spaces, a newline and a percent sign must survive the file encoding exactly.
		s.worldTfFrame = "map with spaces\nand a newline %20";
		// A name with a space and an empty path, to check that both kinds are encoded and read
		// back.
		s.workspaces = {{"ws b", "/home/u/ws b"}, {"ws_a", ""}};
		GlobalSettings::store(group, s);
	}
	ASSERT_TRUE(fs::exists(file));
	GlobalSettings::setFilePath(file.string()); // forget the memory copy: read the file again
	ROS::ROSPluginSettings loaded;
	GlobalSettings::load(group, loaded);
	EXPECT_EQ(loaded.worldTfFrame.value(), "map with spaces\nand a newline %20");
	EXPECT_EQ(loaded.defaultNamespace.value(), "/");
	ASSERT_EQ(loaded.workspaces.size(), 2u);
	EXPECT_EQ(loaded.workspaces[0], (std::pair<std::string, std::string>{"ws b", "/home/u/ws b"}));
	// The label attribute written by configuration is stored alongside the parameters.
	EXPECT_EQ(GlobalSettings::group(group)->attribute("label"), "ROS");

	// A store replaces the group: removed workspaces do not come back.
	loaded.workspaces.pop_back();
	GlobalSettings::store(group, loaded);
	ROS::ROSPluginSettings again;
	GlobalSettings::load(group, again);
	EXPECT_EQ(again.workspaces.size(), 1u);

	// remove accepts a slash path into a group. It returns true only when something was removed,
	// and it leaves sibling parameters in place.
	EXPECT_TRUE(GlobalSettings::remove(group + "/rosWorkspaces"));
	EXPECT_EQ(GlobalSettings::group(group)->subProperties("rosWorkspaces"), nullptr);
	EXPECT_FALSE(GlobalSettings::remove(group + "/rosWorkspaces"));
	EXPECT_TRUE(GlobalSettings::group(group)->hasParam("worldTfFrame"));
}

TEST_F(GlobalSettingsTest, StoringAnUnchangedGroupDoesNotRewriteTheFile)
{
	ROS::ROSPluginSettings s;
	GlobalSettings::store("Same", s);
	// The inode identifies the file on disk; a rewrite renames a new file into place and so
	// changes the inode.
	struct stat before {};
	::stat(file.c_str(), &before);
	GlobalSettings::store("Same", s);
	struct stat after {};
	::stat(file.c_str(), &after);
	EXPECT_EQ(before.st_ino, after.st_ino) << "no new file was renamed into place";
	s.worldTfFrame = "changed";
	GlobalSettings::store("Same", s);
	::stat(file.c_str(), &after);
	EXPECT_NE(before.st_ino, after.st_ino);
	// Even with nothing changed in memory, store notices that the file is gone and writes it
	// again.
	fs::remove(file);
	GlobalSettings::store("Same", s);
	EXPECT_TRUE(fs::exists(file)) << "a deleted file is written again";
}

TEST_F(GlobalSettingsTest, LoadingAMissingGroupKeepsDefaults)
{
	ROS::ROSPluginSettings s;
	GlobalSettings::load("Nothing::Here", s);
	EXPECT_EQ(s.worldTfFrame.value(), "tessaryn_world");
	EXPECT_FALSE(fs::exists(file)) << "reading creates no file";
}

TEST_F(GlobalSettingsTest, LeftoverTemporaryFileOfACrashedWriteIsIgnored)
{
	const auto group = GlobalSettings::settingsName<ROS::ROSPluginSettings>();
	ROS::ROSPluginSettings s;
	s.worldTfFrame = "committed";
	GlobalSettings::store(group, s);
	// A writer that died before its rename leaves a half-written temporary file.
	std::ofstream(file.string() + ".tmp.99999.0") << "TessarynSettings 1\nbegin =\nbegin =Tessaryn::ROS::ROSPlug";
	GlobalSettings::setFilePath(file.string());
	ROS::ROSPluginSettings loaded;
	GlobalSettings::load(group, loaded);
	EXPECT_EQ(loaded.worldTfFrame.value(), "committed");
	// Only names containing this process's pid are checked, since the planted file uses a
	// different pid.
	for (const auto& e : fs::directory_iterator(file.parent_path()))
		EXPECT_EQ(e.path().filename().string().find(".tmp." + std::to_string(::getpid())), std::string::npos)
			<< "our own writes leave no temporary file: " << e.path();
}

TEST_F(GlobalSettingsTest, CorruptFileIsReportedAndSetAside)
{
	// Each text is unreadable in a different way; every one must produce the same outcome.
	const std::vector<std::string> corruptions = {"garbage", "TessarynSettings 1\nbegin =\nparam =x 1 =y\n",
		"TessarynSettings 1\nbegin =\nparam =x notanumber =y\nend\nend-of-settings\n", "TessarynSettings 1\nbegin =\nparam =x 1 =%zz\nend\nend-of-settings\n",
		"TessarynSettings 1\nend\nend-of-settings\n"};
	for (const auto& text : corruptions)
	{
		fs::create_directories(file.parent_path());
		// The .corrupt file from the previous iteration is removed so each case proves its own
		// set-aside.
		fs::remove(file.string() + ".corrupt");
		std::ofstream(file, std::ios::binary) << text;
		GlobalSettings::setFilePath(file.string());
		// The sink records log lines only while it is alive, so it must exist before the read that
		// groupNames triggers.
		Log::CapturingSink log;
		// A corrupt file yields no groups and one logged error, and it is renamed to .corrupt, so
		// the original path no longer exists.
		EXPECT_TRUE(GlobalSettings::groupNames().empty());
		EXPECT_EQ(log.count("unreadable", Log::Error), 1u) << text;
		EXPECT_TRUE(fs::exists(file.string() + ".corrupt")) << text;
		EXPECT_FALSE(fs::exists(file));

		ROS::ROSPluginSettings s;
		// After a corrupt file, a store starts a new file that reads back normally.
		GlobalSettings::store("G", s);
		GlobalSettings::setFilePath(file.string());
		EXPECT_EQ(GlobalSettings::groupNames(), std::vector<std::string>{"G"}) << "the store works again";
		fs::remove(file);
	}
}

TEST_F(GlobalSettingsTest, ConcurrentStoresOfDifferentGroupsAllSurvive)
{
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([t] {
			for (int i = 0; i < 10; ++i)
			{
				ROS::ROSPluginSettings s;
				s.worldTfFrame = "frame" + std::to_string(i);
				GlobalSettings::store("Group" + std::to_string(t), s);
			}
		});
	for (auto& t : threads)
		t.join();
	// Reading the file again proves that all four groups reached the disk, not just memory.
	GlobalSettings::setFilePath(file.string());
	EXPECT_EQ(GlobalSettings::groupNames().size(), 4u);
	EXPECT_EQ(GlobalSettings::group("Group2")->param<std::string>("worldTfFrame"), "frame9");
}

TEST_F(GlobalSettingsTest, DefaultLocationFollowsXdgConfigHome)
{
	// With the explicit path cleared, the location comes from XDG_CONFIG_HOME plus
	// Tessaryn/settings.conf. The variable's old value is restored afterwards.
	GlobalSettings::setFilePath({});
	const char* old = std::getenv("XDG_CONFIG_HOME");
	const std::string saved = old ? old : "";
	setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
	EXPECT_EQ(GlobalSettings::filePath().string(), (dir / "Tessaryn" / "settings.conf").string());
	if (old)
		setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
	else
		unsetenv("XDG_CONFIG_HOME");
}

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

TEST_F(GlobalSettingsTest, AWriteThatFailsHalfwayKeepsThePreviousStore)
{
	{
		ROS::ROSPluginSettings s;
		s.worldTfFrame = "initial";
		GlobalSettings::store("Full::Disk", s);
	}
	// Forking confines the file-size limit and the failing store to the child.
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		// The file-size limit makes the write stop partway, as a full disk would.
		std::signal(SIGXFSZ, SIG_IGN);
		// 200 workspaces of 100 characters each exceed the 4096-byte limit. Because SIGXFSZ is
		// ignored, the oversized write fails with an error instead of killing the child.
		rlimit limit{4096, 4096};
		setrlimit(RLIMIT_FSIZE, &limit);
		ROS::ROSPluginSettings s;
		s.worldTfFrame = "too big";
		for (int i = 0; i < 200; ++i)
			s.workspaces.emplace_back("ws" + std::to_string(i), std::string(100, 'x'));
		Log::CapturingSink log;
		GlobalSettings::store("Full::Disk", s);
		// _exit skips the test framework's teardown in the child; its exit status reports whether
		// exactly one write error was logged.
		_exit(log.count("Cannot write settings file", Log::Error) == 1 ? 0 : 1);
	}
	int status = 0;
	waitpid(child, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write is logged";

	// The parent reads the file again: it must still hold "initial", parse without errors, and
	// have no temporary files left behind.
	GlobalSettings::setFilePath(file.string());
	Log::CapturingSink log;
	EXPECT_EQ(GlobalSettings::group("Full::Disk")->param<std::string>("worldTfFrame"), "initial");
	EXPECT_EQ(log.count("unreadable"), 0u);
	for (const auto& e : fs::directory_iterator(file.parent_path()))
		EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << "the failed temporary file is removed: " << e.path();
}
