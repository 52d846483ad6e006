/*
 * Tests the list editor for repeated groups of settings. Entries are created from a template
 * Properties when Add is clicked, or from stored sub-properties through setProperties, and each
 * entry is shown in its own PropertiesWidget. retrieveValues writes one child per entry, each
 * under a unique name. The helpers build a two-parameter template, a path and a flag, and collect
 * child names into a set, so two entries written under one name show up as a smaller count.
 */
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/PropertiesListWidget.h>
#include <Tessaryn/Gui/PropertiesWidget.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>

using namespace Tessaryn;

namespace
{
	Properties workspaceTemplate()
	{
		Properties t;
		t.setParam("rosWorkspacePath", std::string(), std::string());
		t.setParamType("rosWorkspacePath", PropertiesDetail::Path);
		// Attributes are given as one string of key: 'value' pairs; the type and label are what
		// the path control's dialog uses.
		t.setParamAttributes("rosWorkspacePath", "type: 'OpenDirectory', label: 'ROS Workspace path'");
		t.setParam("rosWorkspaceEnabled", true, true);
		t.setParamType("rosWorkspaceEnabled", PropertiesDetail::Bool);
		t.setParamAttributes("rosWorkspaceEnabled", "label: 'Enabled'");
		return t;
	}

	// A set drops repeated names, so a size below the entry count reveals entries that share a
	// name.
	std::set<std::string> childNames(const Properties& p)
	{
		std::set<std::string> names;
		for (const auto* c : p.subPropertiesList())
			names.insert(c->name());
		return names;
	}
}

TEST(PropertiesListWidget, AddsEntriesFromTheTemplateWithUniqueNames)
{
	PropertiesListWidget list;
	list.setAddTemplate(workspaceTemplate());
	// With forced template types, stored entries are edited with the template's types, which the
	// second test checks.
	list.setForceTemplateParamType(true);
	auto* add = list.findChild<QPushButton*>("addButton");
	ASSERT_NE(add, nullptr);
	// Two clicks add two entries from the same template, and their names must still differ.
	QTest::mouseClick(add, Qt::LeftButton);
	QTest::mouseClick(add, Qt::LeftButton);
	ASSERT_EQ(list.entryCount(), 2);
	EXPECT_NE(list.entryName(0), list.entryName(1));

	// A new entry starts with the template's values: empty path, enabled.
	PropertiesWidget* second = list.entryWidget(1);
	// The path control's line edit is named after the parameter with _path appended.
	auto* path = second->findChild<QLineEdit*>("rosWorkspacePath_path");
	ASSERT_NE(path, nullptr);
	EXPECT_TRUE(path->text().isEmpty());
	auto* enabled = second->findChild<QCheckBox*>("rosWorkspaceEnabled");
	ASSERT_NE(enabled, nullptr);
	EXPECT_TRUE(enabled->isChecked());
	QTest::keyClicks(path, "/opt/ws2");

	Properties out("rosWorkspaces");
	list.retrieveValues(&out);
	ASSERT_EQ(out.subPropertiesList().size(), 2u) << "two entries never collapse into one";
	EXPECT_EQ(childNames(out).size(), 2u);
	const Properties* written = out.subProperties(list.entryName(1));
	ASSERT_NE(written, nullptr);
	EXPECT_EQ(written->paramText("rosWorkspacePath").value_or(""), "/opt/ws2");
	EXPECT_EQ(written->paramType("rosWorkspacePath"), PropertiesDetail::Path);
	EXPECT_EQ(written->param<bool>("rosWorkspaceEnabled"), std::optional<bool>(true));
	// value_or("x") makes a missing parameter fail this check instead of passing as empty.
	EXPECT_TRUE(out.subProperties(list.entryName(0))->paramText("rosWorkspacePath").value_or("x").empty());
}

TEST(PropertiesListWidget, StoredEntriesKeepTheirNamesAndDuplicatesStaySeparate)
{
	// Two children share the name ws and a third already holds ws 1, so the duplicate must be
	// given a name that collides with neither.
	Properties stored("rosWorkspaces");
	stored.addSubProperties("ws")->setParam("rosWorkspacePath", std::string("/a"));
	stored.addSubProperties("ws")->setParam("rosWorkspacePath", std::string("/b"));
	stored.addSubProperties("ws 1")->setParam("rosWorkspacePath", std::string("/c"));

	PropertiesListWidget list;
	list.setAddTemplate(workspaceTemplate());
	list.setForceTemplateParamType(true);
	list.setProperties(&stored);
	ASSERT_EQ(list.entryCount(), 3);
	EXPECT_EQ(list.entryName(0), "ws");

	Properties out("rosWorkspaces");
	list.retrieveValues(&out);
	// Three distinct names for three entries: the duplicate did not overwrite the first ws.
	ASSERT_EQ(childNames(out).size(), 3u);
	std::set<std::string> paths;
	for (const auto* c : out.subPropertiesList())
	{
		paths.insert(c->paramText("rosWorkspacePath").value_or(""));
		// Forced template types: stored text entries are edited as paths, the missing flag is added.
		EXPECT_EQ(c->paramType("rosWorkspacePath"), PropertiesDetail::Path);
		// The stored entries have no enabled flag, so each gets the template's true.
		EXPECT_EQ(c->param<bool>("rosWorkspaceEnabled"), std::optional<bool>(true));
	}
	EXPECT_EQ(paths, (std::set<std::string>{"/a", "/b", "/c"}));

	// An added entry does not take a name in use either.
	const std::string added = list.addEntry();
	EXPECT_EQ(childNames([&] {
		Properties all;
		list.retrieveValues(&all);
		return all;
	}()).size(),
		4u)
		<< added;
}

TEST(PropertiesListWidget, RemoveButtonDropsTheEntry)
{
	Properties stored;
	stored.addSubProperties("one")->setParam("v", 1);
	stored.addSubProperties("two")->setParam("v", 2);
	// Built directly from the stored properties, with no template set.
	PropertiesListWidget list(&stored);
	ASSERT_EQ(list.entryCount(), 2);
	// Each entry's row widget is named after its entry, and that row's remove button is found
	// inside it.
	auto* firstRow = list.findChild<QWidget*>("one");
	ASSERT_NE(firstRow, nullptr);
	QTest::mouseClick(firstRow->findChild<QToolButton*>("removeButton"), Qt::LeftButton);
	ASSERT_EQ(list.entryCount(), 1);
	EXPECT_EQ(list.entryName(0), "two");
	Properties out;
	list.retrieveValues(&out);
	EXPECT_EQ(childNames(out), (std::set<std::string>{"two"}));
	// An index past the end returns false and leaves the remaining entry in place.
	EXPECT_FALSE(list.removeEntry(5));
}
