// The plug-in as the user meets it: built library, loaded by tessaryn-host through its
// exported symbols from the host's plug-in folder, started, and its algorithms listed and run.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include "TestEnv.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <sstream>

using HostTest::env;

namespace
{
	class HostEndToEndTest : public ::testing::Test
	{
	protected:
		/// Runs the host with a settings store of this test's own; returns the exit code.
		int host(const std::string& args, std::string& output) const
		{
			return HostTest::runCommand("XDG_CONFIG_HOME='" + m_config.str() + "' '" + env("TESSARYN_HOST") + "' " + args, output);
		}

		static std::vector<std::string> lines(const std::string& text)
		{
			std::vector<std::string> out;
			std::istringstream in(text);
			for (std::string line; std::getline(in, line);)
				out.push_back(line);
			return out;
		}

		PluginTest::TempDir m_config;
	};
}

TEST_F(HostEndToEndTest, HostLoadsAndStartsThePlugin)
{
	ASSERT_FALSE(env("TESSARYN_HOST").empty());
	std::string out;
	ASSERT_EQ(host("plugins", out), 0) << out;
	EXPECT_NE(out.find("Tessaryn.ROS\tPlugin for ROS and MoveIt integration.\t" + env("TESSARYN_PLUGIN")), std::string::npos) << out;

	// The start filled the settings group into the host's store.
	std::string settings;
	ASSERT_EQ(host("settings show", settings), 0) << settings;
	EXPECT_NE(settings.find("[Tessaryn::ROS::ROSPluginSettings] {label: 'ROS'}"), std::string::npos) << settings;
	EXPECT_NE(settings.find("worldTfFrame = tessaryn_world"), std::string::npos) << settings;
	EXPECT_NE(settings.find("defaultNamespace = /"), std::string::npos) << settings;
}

TEST_F(HostEndToEndTest, StartKeepsSettingsStoredBeforeIt)
{
	std::string out;
	ASSERT_EQ(host("plugins", out), 0) << out;
	ASSERT_EQ(host("settings set Tessaryn::ROS::ROSPluginSettings defaultNamespace /robot_7", out), 0) << out;
	ASSERT_EQ(host("plugins", out), 0) << out;
	std::string settings;
	ASSERT_EQ(host("settings show", settings), 0) << settings;
	EXPECT_NE(settings.find("defaultNamespace = /robot_7"), std::string::npos) << settings;
}

TEST_F(HostEndToEndTest, ListsTheFactoryAlgorithmsInMenuOrder)
{
	const std::vector<std::string> table = {
		"ROS.ConnectToMoveIt\tRobotics;Connect to MoveIt!\t-",
		"ROS.ManageMoveItControlStream\tROS;Manage MoveIt! Control Stream\t-",
		"ROS.ROSMaster\tROS;ROS Master\t-",
		"ROS.ROSOutputStream\tIO;ROS Output Stream\t-",
		"ROS.ROSBag\tIO;ROS Bag\tio",
		"ROS.InputStream\tIO;ROS Input Stream\tio",
	};
	std::string out;
	ASSERT_EQ(host("algorithms", out), 0) << out;
	std::vector<std::string> listed;
	for (const auto& line : lines(out))
		if (line.rfind("ROS.", 0) == 0)
			listed.push_back(line);
	EXPECT_EQ(listed, table) << out;
}

TEST_F(HostEndToEndTest, RunsTheRosMasterAlgorithm)
{
	std::string out;
	EXPECT_EQ(host("run ROS.ROSMaster", out), 0) << out;
	EXPECT_NE(out.find("status: 0\noutputs: 0\n"), std::string::npos) << out;
}

TEST_F(HostEndToEndTest, ShowsTheRosMasterPanelConnectedToDds)
{
	// The panel brings the ROS runtime up in the background and then reads "Connected to DDS"
	// in green; the screenshot is taken once it does.
	const std::string png = m_config.str() + "/master.png";
	std::string out;
	ASSERT_EQ(host("show ROS.ROSMaster --wait-for 'Connected to DDS' --screenshot '" + png + "'", out), 0) << out;
	EXPECT_NE(out.find("shown: Connected to DDS\n"), std::string::npos) << out;
	QImage image(QString::fromStdString(png));
	ASSERT_FALSE(image.isNull()) << out;
	int red = 0;
	int green = 0;
	for (int y = 0; y < image.height(); ++y)
		for (int x = 0; x < image.width(); ++x)
		{
			const QColor c = image.pixelColor(x, y);
			red += c.red() > 180 && c.green() < 80 && c.blue() < 80 ? 1 : 0;
			green += c.green() > 90 && c.red() < 60 && c.blue() < 60 ? 1 : 0;
		}
	EXPECT_GT(green, 20) << "no green status in the screenshot";
	EXPECT_EQ(red, 0) << "a red \"Disconnected\" status in the screenshot";
}
