/*
 * Runs the host program's show command as a child process with the test plug-in directory,
 * skipping unless both environment variables are set. Each command points XDG_CONFIG_HOME at the
 * test's private settings directory. One test takes a panel screenshot and checks by its grey
 * variance that it has content; the other checks exit codes and messages for bad input.
 */
#include "../app/TestEnv.h"
#include "QtTestEnvironment.h"

#include <QImage>

#include <gtest/gtest.h>

namespace UiTest
{
	using HostTest::env;

	namespace
	{
		// Variance of the grey values: a blank or single-colour render is close to 0.
		double greyVariance(const QImage& image)
		{
			double sum = 0, sumSq = 0;
			const double n = double(image.width()) * image.height();
			for (int y = 0; y < image.height(); ++y)
				for (int x = 0; x < image.width(); ++x)
				{
					const double g = qGray(image.pixel(x, y));
					sum += g;
					sumSq += g * g;
				}
			const double mean = sum / n;
			// Variance as mean of squares minus squared mean; e.g. two pixels of grey 0 and 255
			// give 32512.5 - 16256.25 = 16256.25.
			return sumSq / n - mean * mean;
		}
	}

	class ShowCommand : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_host = env("TESSARYN_HOST");
			m_plugins = env("TESSARYN_UI_TEST_PLUGINS");
			if (m_host.empty() || m_plugins.empty())
				GTEST_SKIP() << "TESSARYN_HOST or TESSARYN_UI_TEST_PLUGINS not set";
		}
		// Quotes the paths for the shell, but rest is passed as it is, so callers quote their own
		// arguments.
		std::string command(const std::string& rest) const
		{
			// Keep the user's settings store out of it.
			return "XDG_CONFIG_HOME='" + m_settings.dir().string() + "' '" + m_host + "' --plugin-dir '" + m_plugins + "' " + rest;
		}
		PrivateSettings m_settings;
		std::string m_host;
		std::string m_plugins;
	};

	TEST_F(ShowCommand, ScreenshotOfAPanelIsNotBlank)
	{
		const std::string file = (m_settings.dir() / "panel.png").string();
		std::string output;
		// A nonzero exit fails at once and prints what the host wrote.
		ASSERT_EQ(HostTest::runCommand(command("show UiTest.CameraSetup --screenshot '" + file + "'"), output), 0) << output;
		QImage image(QString::fromStdString(file));
		ASSERT_FALSE(image.isNull()) << output;
		EXPECT_GE(image.width(), 300);
		EXPECT_GE(image.height(), 150);
		EXPECT_GT(greyVariance(image), 50.0) << "the panel shows labels, editors and a button";
		// Keep a copy for a look by hand.
		image.save(QString::fromStdString(env("TESSARYN_BUILD_DIR") + "/host-ui-panel.png"));
	}

	TEST_F(ShowCommand, RefusesUnknownAlgorithmsAndBadArguments)
	{
		struct Case
		{
			std::string args;
			int code;
			const char* message;
		};
		// Exit code 1 for an unknown algorithm and 2 for usage errors; each run's output must
		// contain the given message.
		for (const Case& c : {Case{"show No.Such", 1, "unknown algorithm 'No.Such'"}, Case{"show", 2, "usage"},
				 Case{"show UiTest.CameraSetup --screenshot", 2, "--screenshot needs a file name"}})
		{
			std::string output;
			EXPECT_EQ(HostTest::runCommand(command(c.args), output), c.code) << c.args << "\n" << output;
			EXPECT_NE(output.find(c.message), std::string::npos) << output;
		}
	}
}
