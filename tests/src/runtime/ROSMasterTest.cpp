/*
 * Tests the ROS master singleton, its algorithm and the master panel without joining DDS: a
 * fixture installs a fake probe and starter that count their calls and flip a shared flag, so each
 * test decides whether the runtime reads as up and how many starts fail first. Panel tests drive
 * the Qt event loop until the status label changes, and watch the probe counter to know how many
 * passes the panel's status thread has made. The first test relies on running before anything else
 * asks for the ROSMaster instance.
 */
#include "runtime/ROSMaster.h"
#include "runtime/ROSMasterAlgorithm.h"
#include "runtime/ROSMasterController.h"

#include "plugin/ROSControllerFactory.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Tessaryn;
using namespace Tessaryn::ROS;

namespace
{
	// What the fake probe reports; set to true by a successful fakeStart, or set directly by a
	// test to simulate the runtime going down.
	std::atomic<bool> g_rosUp{false};
	// Counts every probe, so letStatusThreadRun can wait for a given number of status-thread
	// passes.
	std::atomic<int> g_probeCalls{0};
	// Counts every call to the starter, failed or not.
	std::atomic<int> g_starts{0};
	/// Starts that fail (leave the runtime down) before one succeeds.
	std::atomic<int> g_failingStarts{0};
	bool fakeRuntime()
	{
		++g_probeCalls;
		return g_rosUp.load();
	}
	void fakeStart()
	{
		++g_starts;
		// With g_failingStarts = 1, the first call only lowers it to 0 and leaves g_rosUp false;
		// the second call sets it true.
		if (g_failingStarts > 0)
			--g_failingStarts;
		else
			g_rosUp = true;
	}

	/// The ROS runtime's state is ours to set, and starting it only flips that state: this
	/// process never joins DDS.
	class ROSMasterFakeRuntime : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The globals outlive each test, so every counter and flag starts from zero here.
			g_rosUp = false;
			g_probeCalls = 0;
			g_starts = 0;
			g_failingStarts = 0;
			setRosRuntimeProbe(&fakeRuntime);
			setRosRuntimeStarter(&fakeStart);
		}
		void TearDown() override
		{
			// Uninstalls both hooks, so tests outside this fixture start with no probe, and
			// rosRuntimeAvailable() gives false.
			setRosRuntimeProbe(nullptr);
			setRosRuntimeStarter(nullptr);
		}
	};

	class ROSMasterPanelTest : public ROSMasterFakeRuntime
	{
	protected:
		static QLabel* label(QWidget* panel, const char* name) { return panel->findChild<QLabel*>(name); }

		/// Runs the event loop until `done` holds or a generous limit passes.
		template <typename F>
		static bool processUntil(F done)
		{
			QElapsedTimer timer;
			timer.start();
			// Gives up after 10 s; done() is asked once more after the loop, so a condition met
			// during the last pass still counts.
			while (!done() && timer.elapsed() < 10000)
			{
				QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
			return done();
		}

		/// Lets the status thread make `passes` more probes and their updates run.
		static void letStatusThreadRun(int passes)
		{
			// The target is relative to the current count: with 5 probes so far and passes = 2, it
			// waits for the 7th; the final processEvents runs the updates those probes queued.
			const int target = g_probeCalls + passes;
			processUntil([&] { return g_probeCalls >= target; });
			QCoreApplication::processEvents();
		}

		ROSMasterAlgorithm m_algorithm;
	};
}

// First in the suite: the instance must not exist yet when several threads ask for it at once.
TEST(ROSMasterTest, ThreadsAskingFirstAtOnceShareOneInstance)
{
	constexpr int kThreads = 8;
	std::atomic<bool> go{false};
	// Each thread writes only its own slot, so the results need no lock.
	std::vector<std::shared_ptr<ROSMaster>> seen(kThreads);
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; ++i)
		threads.emplace_back([&, i] {
			// Threads spin until go is set, so their instance() calls start as close together as
			// possible.
			while (!go)
				std::this_thread::yield();
			seen[i] = ROSMaster::instance();
		});
	go = true;
	for (auto& thread : threads)
		thread.join();
	for (const auto& master : seen)
	{
		EXPECT_NE(master, nullptr);
		EXPECT_EQ(master, seen.front());
	}
}

TEST_F(ROSMasterFakeRuntime, AnswersAsAnExternalMasterAndStartBringsTheRuntimeUp)
{
	EXPECT_EQ(ROSMaster::instance(), ROSMaster::instance());
	EXPECT_NE(ROSMaster::instance(), nullptr);
	EXPECT_EQ(g_starts, 0);
	// start() hands back the same singleton and calls the starter exactly once.
	EXPECT_EQ(ROSMaster::start(), ROSMaster::instance());
	EXPECT_EQ(g_starts, 1);
	EXPECT_TRUE(g_rosUp);
	EXPECT_TRUE(ROSMaster::isRunning());
	EXPECT_TRUE(ROSMaster::isRunningAsExternal());
	EXPECT_FALSE(ROSMaster::isRunningAsSubProcess());
	// stop() leaves the runtime running: isRunning() is still true right after it.
	ROSMaster::stop();
	EXPECT_TRUE(ROSMaster::isRunning());

	Log::CapturingSink log;
	// ~0ul is the largest unsigned long; the call only logs the single warning checked below.
	ROSMaster::waitUntilMasterIsUp(~0ul);
	const auto lines = log.records();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, Log::Warning);
	EXPECT_EQ(lines[0].category, "");
	EXPECT_EQ(lines[0].text, "ROS Master does not exists in ROS2, no need to wait");
}

TEST(ROSMasterTest, RuntimeProbeDecidesAvailability)
{
	// With no probe installed, availability is false; once installed, the probe's answer is passed
	// through.
	setRosRuntimeProbe(nullptr);
	EXPECT_FALSE(rosRuntimeAvailable());
	setRosRuntimeProbe([] { return true; });
	EXPECT_TRUE(rosRuntimeAvailable());
	setRosRuntimeProbe([] { return false; });
	EXPECT_FALSE(rosRuntimeAvailable());
	setRosRuntimeProbe(nullptr);
}

TEST_F(ROSMasterFakeRuntime, AlgorithmTakesNoDataAndSucceedsWithoutOutput)
{
	Algorithm* created = nullptr;
	TrackingSequence sequence;
	// Any input data makes the algorithm incompatible and leaves created null; an empty list is
	// compatible even with a null out pointer.
	EXPECT_FALSE(ROSMasterAlgorithm::createCompatible(DataList{&sequence}, &created));
	EXPECT_EQ(created, nullptr);
	EXPECT_TRUE(ROSMasterAlgorithm::createCompatible(DataList(), nullptr));
	ASSERT_TRUE(ROSMasterAlgorithm::createCompatible(DataList(), &created));
	std::unique_ptr<Algorithm> algorithm(created);
	ASSERT_NE(dynamic_cast<ROSMasterAlgorithm*>(algorithm.get()), nullptr);

	EXPECT_EQ(algorithm->status(), Algorithm::Unknown);
	// compute() calls the starter once (g_starts becomes 1), ends in Success and produces no
	// output.
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), Algorithm::Success);
	EXPECT_EQ(g_starts, 1);
	EXPECT_TRUE(algorithm->takeOutput().empty());

	ROSMasterAlgorithm master;
	// The algorithm's own start and stop both report false.
	EXPECT_FALSE(master.start());
	EXPECT_FALSE(master.stop());
}

TEST_F(ROSMasterPanelTest, StatusThreadBringsRosUpAndShowsConnected)
{
	ROSMasterController panel(&m_algorithm);
	panel.init();
	QLabel* status = label(&panel, "lblStatus");
	auto* button = panel.findChild<QPushButton*>("buttonStartStop");
	ASSERT_NE(status, nullptr);
	ASSERT_NE(button, nullptr);
	EXPECT_EQ(status->text(), "Disconnected");
	EXPECT_EQ(status->styleSheet(), "font-weight: bold; color: red");
	panel.show();
	EXPECT_TRUE(status->isVisible());
	// The master URI and ROS IP labels exist in the panel but stay hidden.
	for (const char* hidden : {"lblMasterUriLabel", "lblMasterUri", "lblRosIpLabel", "lblRosIp"})
	{
		ASSERT_NE(label(&panel, hidden), nullptr) << hidden;
		EXPECT_FALSE(label(&panel, hidden)->isVisible()) << hidden;
	}

	EXPECT_TRUE(processUntil([&] { return status->text() == "Connected to DDS"; })) << status->text().toStdString();
	EXPECT_EQ(status->styleSheet(), "font-weight: bold; color: green");
	EXPECT_FALSE(button->isEnabled());

	// ROS stops being served (its spin thread ended): the panel stops claiming a connection,
	// and the thread does not start it again on its own.
	g_rosUp = false;
	// The probe now answers false, so the next pass shows Disconnected in red and re-enables the
	// start button.
	EXPECT_TRUE(processUntil([&] { return status->text() == "Disconnected"; })) << status->text().toStdString();
	EXPECT_EQ(status->styleSheet(), "font-weight: bold; color: red");
	EXPECT_TRUE(button->isEnabled());
	// Two more passes with the runtime down, and g_starts is still 1: no automatic restart.
	letStatusThreadRun(2);
	EXPECT_EQ(g_starts, 1);
}

TEST_F(ROSMasterPanelTest, StartButtonBringsRosUpAfterAFailedStart)
{
	// The first start fails, so after three probes the label still reads Disconnected and g_starts
	// is 1: the thread tried once and did not retry.
	g_failingStarts = 1;
	ROSMasterController panel(&m_algorithm);
	panel.init();
	QLabel* status = label(&panel, "lblStatus");
	auto* button = panel.findChild<QPushButton*>("buttonStartStop");
	ASSERT_NE(status, nullptr);
	letStatusThreadRun(3);
	EXPECT_EQ(g_starts, 1);
	EXPECT_EQ(status->text(), "Disconnected");
	EXPECT_EQ(status->styleSheet(), "font-weight: bold; color: red");
	ASSERT_TRUE(button->isEnabled());

	button->click();
	// The count is checked right after click(), with no event processing between, so the button
	// calls the starter directly.
	EXPECT_EQ(g_starts, 2);
	EXPECT_TRUE(processUntil([&] { return status->text() == "Connected to DDS"; })) << status->text().toStdString();
	EXPECT_EQ(status->styleSheet(), "font-weight: bold; color: green");
	EXPECT_FALSE(button->isEnabled());
}

TEST_F(ROSMasterPanelTest, WithoutAnInstalledProbeNothingIsClaimed)
{
	// With no probe, the status thread has nothing to ask, and after 400 ms the label still reads
	// Disconnected.
	setRosRuntimeProbe(nullptr);
	ROSMasterController panel(&m_algorithm);
	panel.init();
	QLabel* status = label(&panel, "lblStatus");
	std::this_thread::sleep_for(std::chrono::milliseconds(400));
	QCoreApplication::processEvents();
	EXPECT_EQ(status->text(), "Disconnected");
}

TEST_F(ROSMasterPanelTest, SecondInitStartsNoSecondThreadAndDestructionStopsIt)
{
	{
		ROSMasterController panel(&m_algorithm);
		panel.init();
		QWidget* before = label(&panel, "lblStatus");
		// A second init() reuses the existing widgets: same label pointer, one label of that name.
		panel.init();
		EXPECT_EQ(label(&panel, "lblStatus"), before);
		EXPECT_EQ(panel.findChildren<QLabel*>("lblStatus").size(), 1);
		letStatusThreadRun(1);
	}
	// Once the panel is gone its thread no longer asks.
	const int calls = g_probeCalls;
	// 400 ms without any new probe shows the status thread stopped with the panel.
	std::this_thread::sleep_for(std::chrono::milliseconds(400));
	EXPECT_EQ(g_probeCalls, calls);
	QCoreApplication::processEvents(); // updates still queued went with the panel
}

TEST_F(ROSMasterPanelTest, ControllerFactoryGivesTheMasterPanel)
{
	ROSControllerFactory factory;
	// The factory's result is owned here and must be the master panel type for this algorithm.
	std::unique_ptr<AlgorithmController> controller(factory.create(&m_algorithm));
	EXPECT_NE(dynamic_cast<ROSMasterController*>(controller.get()), nullptr);
}
