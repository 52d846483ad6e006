/*
 * Tests two combo box helpers. resetComboBoxAlternatives replaces every item with the given list,
 * either sorted by bytes or kept in the given order. selectOrAddToComboBox selects a
 * case-sensitive exact match, or appends the text and selects it.
 */
#include "runtime/ROSUtils.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tessaryn::ROS::resetComboBoxAlternatives;
using Tessaryn::ROS::selectOrAddToComboBox;

namespace
{
	std::vector<std::string> entries(const QComboBox& box)
	{
		std::vector<std::string> out;
		for (int i = 0; i < box.count(); ++i)
			out.push_back(box.itemText(i).toStdString());
		return out;
	}
}

TEST(ROSComboBoxTest, ResetsAlternativesSortedByteWiseOrAsGiven)
{
	struct Case
	{
		std::vector<std::string> items;
		bool sort;
		std::vector<std::string> expected;
	};
	// Byte order puts B (0x42) before a (0x61), keeps duplicates such as /tf, and places a lead
	// byte above 0x7f after z.
	const std::vector<Case> cases = {
		{{"b", "a", "B"}, true, {"B", "a", "b"}},
		{{"b", "a", "B"}, false, {"b", "a", "B"}},
		{{"/tf", "/camera/image", "/tf", "/Camera"}, true, {"/Camera", "/camera/image", "/tf", "/tf"}},
		{{"\xc3\xbc", "z"}, true, {"z", "\xc3\xbc"}}, // UTF-8 bytes sort after ASCII
		{{}, true, {}},
	};
	for (const auto& c : cases)
	{
		QComboBox box;
		// Old items and a selection are set up first to show that a reset drops them.
		box.addItems({"old", "entries"});
		box.setCurrentIndex(1);
		resetComboBoxAlternatives(&box, c.items, c.sort);
		EXPECT_EQ(entries(box), c.expected);
	}
}

TEST(ROSComboBoxTest, SelectsAnExactMatchOrAppendsTheText)
{
	QComboBox box;
	box.addItems({"topic", "/camera/image"});
	box.setCurrentIndex(1);

	selectOrAddToComboBox(&box, "Topic"); // case matters
	EXPECT_EQ(entries(box), (std::vector<std::string>{"topic", "/camera/image", "Topic"}));
	// The appended text becomes the current item.
	EXPECT_EQ(box.currentIndex(), 2);

	// An exact match is selected without adding a duplicate.
	selectOrAddToComboBox(&box, "topic");
	EXPECT_EQ(box.count(), 3);
	EXPECT_EQ(box.currentIndex(), 0);

	selectOrAddToComboBox(&box, "/kamera/b\xc3\xbcro");
	EXPECT_EQ(box.currentText(), QString::fromUtf8("/kamera/b\xc3\xbcro"));
	EXPECT_EQ(box.count(), 4);
}
