// The master panel on the real ROS runtime, in a process of its own that has not started ROS:
// opening the panel joins DDS and then reads "Connected to DDS".

#include "runtime/ROSManager.h"
#include "runtime/ROSMasterAlgorithm.h"
#include "runtime/ROSMasterController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Tessaryn::ROS;

TEST(ROSMasterRuntime, OpeningThePanelStartsRosAndShowsConnected)
{
	ASSERT_FALSE(TessarynROSManager::isAlreadyInitialized());
	ROSMasterAlgorithm algorithm;
	ROSMasterController panel(&algorithm);
	panel.init();
	auto* status = panel.findChild<QLabel*>("lblStatus");
	auto* button = panel.findChild<QPushButton*>("buttonStartStop");
	ASSERT_NE(status, nullptr);
	ASSERT_NE(button, nullptr);

	QElapsedTimer timer;
	timer.start();
	while (status->text() != "Connected to DDS" && timer.elapsed() < 30000)
	{
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	EXPECT_EQ(status->text().toStdString(), "Connected to DDS");
	EXPECT_EQ(status->styleSheet(), "font-weight: bold; color: green");
	EXPECT_FALSE(button->isEnabled());
	EXPECT_TRUE(TessarynROSManager::isAlreadyInitialized());
	EXPECT_NE(TessarynROSManager::instance()->mainNode(), nullptr);
}
