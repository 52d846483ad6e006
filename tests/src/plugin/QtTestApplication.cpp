// One QApplication (offscreen platform, set by the test harness) for suites that build widgets.
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace
{
	class QtEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override
		{
			static int argc = 1;
			static char arg0[] = "plugin_widget_test";
			static char* argv[] = {arg0, nullptr};
			m_app = std::make_unique<QApplication>(argc, argv);
		}
		void TearDown() override { m_app.reset(); }

	private:
		std::unique_ptr<QApplication> m_app;
	};

	[[maybe_unused]] ::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}
