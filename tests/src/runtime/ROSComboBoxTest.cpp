#include "runtime/ROSUtils.h"

#include <QApplication>
#include <QComboBox>

#include <gtest/gtest.h>

#include <memory>

using Tessaryn::ROS::resetComboBoxAlternatives;
using Tessaryn::ROS::selectOrAddToComboBox;

namespace
{
	class QtEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override
		{
			static int argc = 1;
			static char arg0[] = "runtime_combo_box_test";
			static char* argv[] = {arg0, nullptr};
			m_app = std::make_unique<QApplication>(argc, argv);
		}
		void TearDown() override { m_app.reset(); }

	private:
		std::unique_ptr<QApplication> m_app;
	};
	[[maybe_unused]] ::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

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
	EXPECT_EQ(box.currentIndex(), 2);

	selectOrAddToComboBox(&box, "topic");
	EXPECT_EQ(box.count(), 3);
	EXPECT_EQ(box.currentIndex(), 0);

	selectOrAddToComboBox(&box, "/kamera/b\xc3\xbcro");
	EXPECT_EQ(box.currentText(), QString::fromUtf8("/kamera/b\xc3\xbcro"));
	EXPECT_EQ(box.count(), 4);
}
