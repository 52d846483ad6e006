/*
 * Checks how ROSPluginSettings reads its values from the global settings store and writes them
 * back. An instance loads the group when constructed, and when destroyed it writes only the values
 * it changed plus keys the store lacks, so stale or concurrent instances do not undo each other's
 * changes. configure and configuration copy values to and from a Properties tree, with each
 * workspace as a sub-entry of rosWorkspaces. Each test uses the store file in its own
 * SettingsStoreTest folder.
 */
#include "PluginTestSupport.h"

#include "plugin/ROSPluginSettings.h"

#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Tessaryn::GlobalSettings;
using Tessaryn::Properties;
using Tessaryn::ROS::ROSPluginSettings;
using Workspace = ROSPluginSettings::RosWorkspace;

namespace
{
	// The store's group key, which groupName must equal.
	const std::string kGroup = "Tessaryn::ROS::ROSPluginSettings";

	class ROSPluginSettingsTest : public PluginTest::SettingsStoreTest
	{
	protected:
		// Returns the stored group, or an empty Properties after recording a failure, so later
		// checks fail without a crash.
		static Properties storedGroup()
		{
			auto g = GlobalSettings::group(kGroup);
			EXPECT_TRUE(g.has_value()) << "the group is in the store";
			return g ? *g : Properties();
		}
	};
}

TEST_F(ROSPluginSettingsTest, GroupNameIsTheFullTypeName) { EXPECT_EQ(ROSPluginSettings::groupName(), kGroup); }

TEST_F(ROSPluginSettingsTest, EmptyStoreGivesDefaultsAndDestructionStoresThem)
{
	{
		ROSPluginSettings s;
		EXPECT_EQ(s.worldTfFrame.value(), "tessaryn_world");
		EXPECT_EQ(s.defaultNamespace.value(), "/");
		EXPECT_TRUE(s.rosWorkspaces().empty());
		// Values are read at construction; the group only appears in the store once the instance
		// is destroyed.
		EXPECT_FALSE(GlobalSettings::group(kGroup).has_value()) << "construction alone writes nothing";
	}
	// The stored group carries the labels the settings page shows, and an empty rosWorkspaces
	// entry.
	const Properties g = storedGroup();
	EXPECT_EQ(g.attribute("label"), std::optional<std::string>("ROS"));
	EXPECT_EQ(g.param<std::string>("worldTfFrame"), std::optional<std::string>("tessaryn_world"));
	EXPECT_EQ(g.param<std::string>("defaultNamespace"), std::optional<std::string>("/"));
	EXPECT_EQ(g.paramAttribute("worldTfFrame", "label"), std::optional<std::string>("Frame ID"));
	EXPECT_EQ(g.paramAttribute("defaultNamespace", "label"), std::optional<std::string>("Default Namespace"));
	ASSERT_NE(g.subProperties("rosWorkspaces"), nullptr);
	EXPECT_TRUE(g.subProperties("rosWorkspaces")->empty());
}

TEST_F(ROSPluginSettingsTest, ChangedValuesAndWorkspacesRoundTripThroughTheStore)
{
	// Names and order are kept as given, including a disabled entry.
	const std::vector<Workspace> list = {{"ws_b", "/opt/ws_b", true}, {"ws_a", "/home/u/ws_a", false}};
	{
		ROSPluginSettings s;
		s.worldTfFrame = std::string("map");
		s.defaultNamespace = std::string("/robot1");
		s.setRosWorkspaces(list);
	}
	ROSPluginSettings s;
	EXPECT_EQ(s.worldTfFrame.value(), "map");
	EXPECT_EQ(s.defaultNamespace.value(), "/robot1");
	EXPECT_EQ(s.rosWorkspaces(), list);
}

// The second instance's list replaces the first's entries: a is dropped and b's flag is updated.
TEST_F(ROSPluginSettingsTest, RemovedWorkspacesDisappearFromTheStore)
{
	{
		ROSPluginSettings s;
		s.setRosWorkspaces({{"a", "/a", true}, {"b", "/b", true}});
	}
	{
		ROSPluginSettings s;
		s.setRosWorkspaces({{"b", "/b", false}});
	}
	ROSPluginSettings s;
	EXPECT_EQ(s.rosWorkspaces(), (std::vector<Workspace>{{"b", "/b", false}}));
}

// A user-set worldTfFrame and an unknown key survive; only the missing defaultNamespace and
// rosWorkspaces are added.
TEST_F(ROSPluginSettingsTest, UnchangedInstanceFillsInMissingKeysOnly)
{
	Properties g(kGroup);
	g.setParam("worldTfFrame", std::string("odom"));
	g.setParam("userKey", std::string("kept"));
	GlobalSettings::setGroup(kGroup, g);
	{
		ROSPluginSettings s;
	}
	const Properties after = storedGroup();
	EXPECT_EQ(after.param<std::string>("worldTfFrame"), std::optional<std::string>("odom"));
	EXPECT_EQ(after.param<std::string>("defaultNamespace"), std::optional<std::string>("/"));
	EXPECT_EQ(after.param<std::string>("userKey"), std::optional<std::string>("kept"));
	EXPECT_NE(after.subProperties("rosWorkspaces"), nullptr);
}

// Short-lived readers load the group, and the settings dialog may store new values before
// they are destroyed: their destruction must not bring the old values back.
TEST_F(ROSPluginSettingsTest, StaleReaderDoesNotOverwriteNewerValues)
{
	// Created before the writer, so it still holds the old values when it is destroyed after the
	// writer.
	auto reader = std::make_unique<ROSPluginSettings>();
	{
		ROSPluginSettings writer;
		writer.worldTfFrame = std::string("newer_frame");
		writer.setRosWorkspaces({{"ws", "/ws", true}});
	}
	reader.reset();
	ROSPluginSettings s;
	EXPECT_EQ(s.worldTfFrame.value(), "newer_frame");
	EXPECT_EQ(s.rosWorkspaces().size(), 1u);
}

TEST_F(ROSPluginSettingsTest, ConcurrentWritersKeepEachOthersChanges)
{
	// Each instance changes a different value, and destroying both keeps both changes because each
	// writes only what it changed.
	auto first = std::make_unique<ROSPluginSettings>();
	auto second = std::make_unique<ROSPluginSettings>();
	first->worldTfFrame = std::string("frame_from_first");
	second->defaultNamespace = std::string("/from_second");
	first.reset();
	second.reset();
	ROSPluginSettings s;
	EXPECT_EQ(s.worldTfFrame.value(), "frame_from_first");
	EXPECT_EQ(s.defaultNamespace.value(), "/from_second");
}

TEST_F(ROSPluginSettingsTest, ReadersOnOtherThreadsNeverUndoAStoredChange)
{
	// Four threads keep creating and destroying readers while the main thread writes twenty frames
	// and reads each one back.
	std::atomic<bool> stop{false};
	std::vector<std::thread> readers;
	for (int t = 0; t < 4; ++t)
		readers.emplace_back([&stop] {
			while (!stop)
			{
				ROSPluginSettings reader;
				(void)reader.worldTfFrame.value();
			}
		});
	for (int i = 0; i < 20; ++i)
	{
		const std::string frame = "frame_" + std::to_string(i);
		{
			ROSPluginSettings writer;
			writer.worldTfFrame = frame;
		}
		ROSPluginSettings check;
		// ASSERT stops at the first write that a reader's destruction undid.
		ASSERT_EQ(check.worldTfFrame.value(), frame);
	}
	stop = true;
	for (auto& t : readers)
		t.join();
	ROSPluginSettings s;
	// frame_19 is the last of the twenty frames written.
	EXPECT_EQ(s.worldTfFrame.value(), "frame_19");
}

TEST_F(ROSPluginSettingsTest, IncompleteWorkspaceEntriesReadAsEmptyPathAndDisabled)
{
	struct Case
	{
		const char* name;
		std::optional<std::string> path;
		std::optional<bool> enabled;
		std::string expectedPath;
		bool expectedEnabled;
	};
	// A missing path reads as empty and a missing flag as disabled; the entry's key becomes the
	// workspace name.
	const std::vector<Case> cases = {
		{"complete", "/ws", true, "/ws", true},
		{"no flag", "/ws", std::nullopt, "/ws", false},
		{"no path", std::nullopt, true, "", true},
		{"nothing", std::nullopt, std::nullopt, "", false},
	};
	Properties g(kGroup);
	// Called with true it creates the entry, since the result is used at once.
	Properties* list = g.subProperties("rosWorkspaces", true);
	for (const auto& c : cases)
	{
		Properties* e = list->subProperties(c.name, true);
		if (c.path)
			e->setParam("rosWorkspacePath", *c.path);
		if (c.enabled)
			e->setParam("rosWorkspaceEnabled", *c.enabled);
	}
	ROSPluginSettings s;
	s.configure(&g);
	// Entries read back in the order they were added.
	const auto read = s.rosWorkspaces();
	ASSERT_EQ(read.size(), cases.size());
	for (size_t i = 0; i < cases.size(); ++i)
	{
		SCOPED_TRACE(cases[i].name);
		EXPECT_EQ(read[i].name, cases[i].name);
		EXPECT_EQ(read[i].path, cases[i].expectedPath);
		EXPECT_EQ(read[i].enabled, cases[i].expectedEnabled);
	}
}

TEST_F(ROSPluginSettingsTest, ConfigureWithoutWorkspacesEmptiesTheListAndNullChangesNothing)
{
	ROSPluginSettings s;
	s.worldTfFrame = std::string("base");
	s.setRosWorkspaces({{"ws", "/ws", true}});

	// Null leaves every value and the list as they were.
	s.configure(nullptr);
	EXPECT_EQ(s.worldTfFrame.value(), "base");
	EXPECT_EQ(s.rosWorkspaces().size(), 1u);

	Properties plain;
	plain.setParam("defaultNamespace", std::string("/ns"));
	// A tree without rosWorkspaces empties the list, while a param it lacks keeps its current
	// value.
	s.configure(&plain);
	EXPECT_TRUE(s.rosWorkspaces().empty());
	EXPECT_EQ(s.defaultNamespace.value(), "/ns");
	EXPECT_EQ(s.worldTfFrame.value(), "base") << "a missing key keeps the value";
}

// Two workspaces of one name would be written into one stored entry and one of them lost.
TEST_F(ROSPluginSettingsTest, WorkspacesWithTheSameNameStayApart)
{
	{
		ROSPluginSettings s;
		// A repeated name gets " (2)" appended; empty names become "Workspace", numbered the same
		// way.
		s.setRosWorkspaces({{"ws", "/first", true}, {"ws", "/second", false}, {"", "/unnamed", true}, {"", "/unnamed2", true}});
		const auto names = s.rosWorkspaces();
		ASSERT_EQ(names.size(), 4u);
		EXPECT_EQ(names[0].name, "ws");
		EXPECT_EQ(names[1].name, "ws (2)");
		EXPECT_EQ(names[2].name, "Workspace");
		EXPECT_EQ(names[3].name, "Workspace (2)");
	}
	ROSPluginSettings s;
	const auto read = s.rosWorkspaces();
	ASSERT_EQ(read.size(), 4u);
	EXPECT_EQ(read[0].path, "/first");
	EXPECT_EQ(read[1].path, "/second");
	EXPECT_FALSE(read[1].enabled);
	EXPECT_EQ(read[3].path, "/unnamed2");

	// Entries of one name in a stored group (written by hand or an older version) are both read.
	Properties g(kGroup);
	Properties* list = g.subProperties("rosWorkspaces", true);
	// addSubProperties adds a second entry of the same name rather than reusing the first.
	list->addSubProperties("dup")->setParam("rosWorkspacePath", std::string("/x"));
	list->addSubProperties("dup")->setParam("rosWorkspacePath", std::string("/y"));
	s.configure(&g);
	ASSERT_EQ(s.rosWorkspaces().size(), 2u);
	EXPECT_EQ(s.rosWorkspaces()[1].path, "/y");
	// Reading gives them distinct names, so a later write keeps both.
	EXPECT_NE(s.rosWorkspaces()[0].name, s.rosWorkspaces()[1].name);
}

TEST_F(ROSPluginSettingsTest, ConfigurationKeepsForeignEntriesAndCarriesTheLabel)
{
	ROSPluginSettings s;
	s.setRosWorkspaces({{"mine", "/mine", true}});
	// The target already holds an entry these settings do not know.
	Properties p("target");
	p.subProperties("rosWorkspaces", true)->subProperties("foreign", true)->setParam("rosWorkspacePath", std::string("/f"));
	// configuration adds its own entry next to the foreign one and sets the group label.
	s.configuration(&p);
	EXPECT_EQ(p.attribute("label"), std::optional<std::string>("ROS"));
	const Properties* list = p.subProperties("rosWorkspaces");
	ASSERT_NE(list, nullptr);
	ASSERT_EQ(list->subPropertiesList().size(), 2u);
	EXPECT_NE(list->subProperties("foreign"), nullptr);
	ASSERT_NE(list->subProperties("mine"), nullptr);
	EXPECT_EQ(list->subProperties("mine")->param<bool>("rosWorkspaceEnabled"), std::optional<bool>(true));
	s.configuration(nullptr); // does nothing
}

TEST_F(ROSPluginSettingsTest, FailingStoreIsLoggedNotThrown)
{
	// A regular file where the store's folder should be: every write fails.
	const auto blocker = m_dir.write("blocker", "x");
	// The path runs through a regular file, so the store's folder cannot be created.
	GlobalSettings::setFilePath(blocker / "sub" / "settings.conf");
	Tessaryn::Log::CapturingSink log;
	// Destruction tries to store the changed value; the failure must not escape the destructor.
	EXPECT_NO_THROW({
		ROSPluginSettings s;
		s.worldTfFrame = std::string("lost");
	});
	EXPECT_FALSE(log.records().empty()) << "the failed write is reported";
}
