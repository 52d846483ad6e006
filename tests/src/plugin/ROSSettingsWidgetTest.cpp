/*
 * Tests the settings page for the ROS plug-in group. It loads a stored group with configure, shows
 * the plain parameters in a properties editor and the workspace list in a separate list editor,
 * and writes both back with configuration. Expected workspaces are checked by reading the written
 * group through ROSPluginSettings itself, so the tests follow the shape the plug-in reads. The
 * last test goes through the global settings store and SettingsDialog: cancelling leaves the store
 * alone, and saving writes what the page shows.
 */
#include "PluginTestSupport.h"

#include "plugin/ROSPluginSettings.h"
#include "plugin/ROSSettingsWidget.h"

#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/PropertiesListWidget.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Gui/SettingsDialog.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

using Tessaryn::Flags;
using Tessaryn::GlobalSettings;
using Tessaryn::Properties;
using Tessaryn::SettingsDialog;
using Tessaryn::ROS::ROSPluginSettings;
using Tessaryn::ROS::SettingsWidget;
using Workspace = ROSPluginSettings::RosWorkspace;

namespace Tessaryn::ROS
{
	// GoogleTest finds this printer by argument-dependent lookup, so it must live in the workspace
	// type's namespace; it makes failing vector comparisons print the name, path and flag of each
	// workspace.
	void PrintTo(const ROSPluginSettings::RosWorkspace& w, std::ostream* os)
	{
		*os << "{" << w.name << ", " << w.path << ", " << (w.enabled ? "enabled" : "disabled") << "}";
	}
}

namespace
{
	// The group name the settings are stored under, and also the key the dialog uses to find its
	// page.
	const std::string kGroup = "Tessaryn::ROS::ROSPluginSettings";

	class ROSSettingsWidgetTest : public PluginTest::SettingsStoreTest
	{
	protected:
		void SetUp() override
		{
			PluginTest::SettingsStoreTest::SetUp();
			// These registries are static and outlive each test; clearing them keeps a page
			// registered by one test, such as the round trip, out of the next.
			SettingsDialog::m_customSettingsSchema.clear();
			SettingsDialog::m_customSettingsWidgetGenerators.clear();
		}

		// 255 sets every content flag; passing 0 gives a page without the workspace list.
		static std::unique_ptr<SettingsWidget> page(unsigned contents = 255)
		{
			return std::make_unique<SettingsWidget>(Flags<SettingsWidget::Contents>(contents), nullptr);
		}

		/// A group as the settings class stores it, with two workspaces.
		static Properties storedGroup()
		{
			Properties g(kGroup);
			g.setParam("worldTfFrame", std::string("map"));
			g.setParam("defaultNamespace", std::string("/robot"));
			// Stored shape: a rosWorkspaces subgroup holding one subgroup per workspace, named
			// after it, with its path and enabled flag.
			Properties* list = g.subProperties("rosWorkspaces", true);
			Properties* a = list->subProperties("ws_a", true);
			a->setParam("rosWorkspacePath", std::string("/opt/ws_a"));
			a->setParam("rosWorkspaceEnabled", true);
			Properties* b = list->subProperties("ws_b", true);
			b->setParam("rosWorkspacePath", std::string("/opt/ws_b"));
			b->setParam("rosWorkspaceEnabled", false);
			return g;
		}

		/// The workspaces as the settings class reads them from a group.
		static std::vector<Workspace> workspacesOf(const Properties& group)
		{
			// Reads through configure instead of the store, so only the given group matters.
			ROSPluginSettings reader;
			reader.configure(&group);
			return reader.rosWorkspaces();
		}
	};
}

TEST_F(ROSSettingsWidgetTest, ShowsPlainParametersAndWorkspacesInTheirOwnEditors)
{
	auto w = page();
	const Properties group = storedGroup();
	w->configure(&group);

	const Properties shown = w->propertiesEditor()->properties();
	EXPECT_EQ(shown.param<std::string>("worldTfFrame"), std::optional<std::string>("map"));
	EXPECT_EQ(shown.param<std::string>("defaultNamespace"), std::optional<std::string>("/robot"));
	// The list is split off before the editor gets the group, so the plain editor cannot rewrite
	// it.
	EXPECT_EQ(shown.subProperties("rosWorkspaces"), nullptr) << "the properties editor never sees the list";

	ASSERT_EQ(w->listEditor()->entryCount(), 2);
	EXPECT_EQ(w->listEditor()->entryName(0), "ws_a");
	EXPECT_EQ(w->listEditor()->entryName(1), "ws_b");

	Properties out(kGroup);
	w->configuration(&out);
	EXPECT_EQ(out.param<std::string>("worldTfFrame"), std::optional<std::string>("map"));
	// Workspace values are name, path and enabled, in stored order.
	EXPECT_EQ(workspacesOf(out), (std::vector<Workspace>{{"ws_a", "/opt/ws_a", true}, {"ws_b", "/opt/ws_b", false}}));

	const auto boxes = w->findChildren<QGroupBox*>();
	ASSERT_EQ(boxes.size(), 2);
	EXPECT_EQ(boxes[0]->title(), "ROS General Settings");
	EXPECT_EQ(boxes[1]->title(), "ROS Workspaces");
	const auto* note = boxes[0]->findChild<QLabel*>("defaultNamespaceNote");
	ASSERT_NE(note, nullptr) << "the page says what the namespace does and does not change";
	// The note must mention ROS_NAMESPACE.
	EXPECT_NE(note->text().indexOf("ROS_NAMESPACE"), -1);
}

TEST_F(ROSSettingsWidgetTest, GroupWithoutWorkspacesGivesAnEmptyList)
{
	auto w = page();
	Properties group(kGroup);
	group.setParam("worldTfFrame", std::string("map"));
	w->configure(&group);
	EXPECT_EQ(w->listEditor()->entryCount(), 0);
}

TEST_F(ROSSettingsWidgetTest, AddedWorkspaceStartsEnabledWithAnEmptyDirectoryPath)
{
	auto w = page();
	Properties group(kGroup);
	w->configure(&group);
	// addEntry returns the generated name of the new entry, which is used to find it in the
	// written group.
	const std::string name = w->listEditor()->addEntry();
	Properties out(kGroup);
	w->configuration(&out);
	// The guard makes a missing list fail the assertion below instead of dereferencing null.
	const Properties* entry = out.subProperties("rosWorkspaces") ? out.subProperties("rosWorkspaces")->subProperties(name) : nullptr;
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(entry->param<std::string>("rosWorkspacePath"), std::optional<std::string>(""));
	EXPECT_EQ(entry->param<bool>("rosWorkspaceEnabled"), std::optional<bool>(true));
	EXPECT_EQ(entry->paramType("rosWorkspacePath"), 10);
	EXPECT_EQ(entry->paramType("rosWorkspaceEnabled"), 2);
	EXPECT_EQ(entry->paramAttribute("rosWorkspacePath", "type"), std::optional<std::string>("OpenDirectory"));
	EXPECT_EQ(entry->paramAttribute("rosWorkspacePath", "label"), std::optional<std::string>("ROS Workspace path"));
	EXPECT_EQ(entry->paramAttribute("rosWorkspaceEnabled", "label"), std::optional<std::string>("Enabled"));
}

TEST_F(ROSSettingsWidgetTest, ConfigurationReplacesTheWorkspacesOfItsTarget)
{
	auto w = page();
	Properties group(kGroup);
	Properties* list = group.subProperties("rosWorkspaces", true);
	list->subProperties("only", true)->setParam("rosWorkspacePath", std::string("/only"));
	w->configure(&group);

	Properties out = storedGroup();
	// out already holds ws_a and ws_b, and afterwards only the page's one entry is left, so
	// configuration replaces the list instead of merging into it.
	w->configuration(&out);
	// The entry had no flag: the settings read it as disabled, so the page keeps it so.
	EXPECT_EQ(workspacesOf(out), (std::vector<Workspace>{{"only", "/only", false}}));
}

TEST_F(ROSSettingsWidgetTest, UpdateWidgetAnswersTrueOnceAfterEachConfiguration)
{
	auto w = page();
	// A fresh page reports no pending update.
	EXPECT_FALSE(w->updateWidget());
	// Passing null to either call returns without effect and leaves the update mark unset.
	w->configure(nullptr);
	w->configuration(nullptr);
	EXPECT_FALSE(w->updateWidget()) << "null changes nothing, the mark included";
	Properties out(kGroup);
	w->configuration(&out);
	// Writing to a real group sets the mark, and the first query clears it, so the second query
	// answers false.
	EXPECT_TRUE(w->updateWidget());
	EXPECT_FALSE(w->updateWidget());
}

TEST_F(ROSSettingsWidgetTest, PageWithoutWorkspaceContentsLeavesTheListOut)
{
	auto w = page(0);
	// Without the workspace content flag, the list editor stays hidden, ignores stored workspaces
	// and writes no rosWorkspaces subgroup, while the plain parameters are still written.
	EXPECT_TRUE(w->listEditor()->isHidden());
	const Properties group = storedGroup();
	w->configure(&group);
	EXPECT_EQ(w->listEditor()->entryCount(), 0);
	Properties out(kGroup);
	w->configuration(&out);
	EXPECT_EQ(out.subProperties("rosWorkspaces"), nullptr);
	EXPECT_TRUE(out.hasParam("worldTfFrame"));
}

// Entries of one name would be merged into one by a merging copy, and one workspace lost.
TEST_F(ROSSettingsWidgetTest, WorkspacesOfOneNameStaySeparateEntries)
{
	auto w = page();
	Properties group(kGroup);
	Properties* list = group.subProperties("rosWorkspaces", true);
	// addSubProperties appends a new subgroup even when the name already exists, unlike
	// subProperties with create set, which would return the first one.
	list->addSubProperties("ws")->setParam("rosWorkspacePath", std::string("/first"));
	list->addSubProperties("ws")->setParam("rosWorkspacePath", std::string("/second"));
	w->configure(&group);
	ASSERT_EQ(w->listEditor()->entryCount(), 2);
	Properties out(kGroup);
	w->configuration(&out);
	// Both entries come back in their original order, first then second.
	const auto read = workspacesOf(out);
	ASSERT_EQ(read.size(), 2u);
	EXPECT_EQ(read[0].path, "/first");
	EXPECT_EQ(read[1].path, "/second");
}

// Collecting the values must not touch the store: a dialog cancelled afterwards loses nothing.
TEST_F(ROSSettingsWidgetTest, CollectingValuesLeavesTheStoredWorkspacesAlone)
{
	// The store holds two workspaces before the page is built.
	GlobalSettings::setGroup(kGroup, storedGroup());
	auto w = page();
	const Properties group = storedGroup();
	w->configure(&group);
	w->listEditor()->removeEntry(0);
	Properties out(kGroup);
	w->configuration(&out);
	ROSPluginSettings s;
	// The store still has both workspaces after an entry was removed and the values were collected
	// into a local group.
	EXPECT_EQ(s.rosWorkspaces().size(), 2u);
}

TEST_F(ROSSettingsWidgetTest, RoundTripThroughTheStoreAndTheSettingsDialog)
{
	{
		// This block's settings object puts these values in the store, and the reads further down
		// rely on them.
		ROSPluginSettings s;
		s.worldTfFrame = std::string("odom");
		s.setRosWorkspaces({{"ws_a", "/opt/ws_a", true}, {"ws_b", "/opt/ws_b", false}});
	}
	// Registers the page so the dialog builds a SettingsWidget for the ROSPluginSettings group.
	SettingsDialog::addCustomSettingsWidget<ROSPluginSettings, SettingsWidget>();

	{
		// Edit, then cancel: the store keeps everything.
		SettingsDialog dialog;
		auto* w = dynamic_cast<SettingsWidget*>(dialog.page(kGroup));
		ASSERT_NE(w, nullptr) << "the dialog shows the plug-in's page for the group";
		const auto* pages = dialog.findChild<QListWidget*>("pageList");
		ASSERT_NE(pages, nullptr);
		ASSERT_EQ(pages->count(), 1);
		EXPECT_EQ(pages->item(0)->text().toStdString(), "ROS") << "listed under its label, not its type name";
		ASSERT_EQ(w->listEditor()->entryCount(), 2);
		w->listEditor()->removeEntry(0);
		// Rejecting discards the page's change.
		dialog.reject();
	}
	{
		ROSPluginSettings s;
		EXPECT_EQ(s.rosWorkspaces().size(), 2u);
		EXPECT_EQ(s.worldTfFrame.value(), "odom");
	}
	{
		// Edit, then save: the settings class reads what the page wrote.
		SettingsDialog dialog;
		auto* w = dynamic_cast<SettingsWidget*>(dialog.page(kGroup));
		ASSERT_NE(w, nullptr);
		// The plain editor names each line edit after its parameter.
		auto* frame = w->findChild<QLineEdit*>("worldTfFrame");
		ASSERT_NE(frame, nullptr);
		frame->setText("base_link");
		w->listEditor()->removeEntry(0);
		// The new entry goes after ws_b, with an empty path and enabled.
		w->listEditor()->addEntry();
		dialog.save();
	}
	ROSPluginSettings s;
	EXPECT_EQ(s.worldTfFrame.value(), "base_link");
	// defaultNamespace is not set anywhere in this test.
	EXPECT_EQ(s.defaultNamespace.value(), "/");
	const auto list = s.rosWorkspaces();
	ASSERT_EQ(list.size(), 2u);
	// ws_a was removed, so ws_b moves to the front unchanged.
	EXPECT_EQ(list[0], (Workspace{"ws_b", "/opt/ws_b", false}));
	EXPECT_EQ(list[1].path, "");
	EXPECT_TRUE(list[1].enabled);
}
