/*
 * Creates one QApplication before any test runs, through a gtest global environment, and deletes
 * it after all tests.
 */
#include <QApplication>

#include <gtest/gtest.h>

namespace
{
	class QtEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override
		{
			// Static because QApplication keeps argc and argv, so they must outlive it.
			static int argc = 1;
			static char arg0[] = "host_ui_test";
			static char* argv[] = {arg0, nullptr};
			m_app = new QApplication(argc, argv);
		}
		void TearDown() override
		{
			delete m_app;
			m_app = nullptr;
		}

	private:
		QApplication* m_app = nullptr;
	};

	[[maybe_unused]] ::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}
