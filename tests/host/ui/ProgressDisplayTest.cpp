// The progress display while a long task runs on the main thread: its Cancel button is
// clicked through the event loop, other widgets take no input meanwhile.

#include <Tessaryn/Gui/ProgressDisplay.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace Tessaryn;

namespace
{
	struct LongTaskCase
	{
		std::string name;
		/// One unit of the task's work, between its checks for a cancel.
		std::function<void(Progress::Task&)> step;
	};
} // namespace

TEST(ProgressDisplay, CancelIsClickedThroughTheEventLoopWhileATaskRunsOnTheMainThread)
{
	const LongTaskCase cases[] = {
	    {"a task that reports its steps", [](Progress::Task& task) { task.incrementStep(); }},
	    {"a task that only asks whether it was cancelled", [](Progress::Task&) {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ProgressDisplay display;
		QPushButton other("Load");
		other.show();
		bool otherClicked = false;
		QObject::connect(&other, &QPushButton::clicked, [&] { otherClicked = true; });
		// Clicks that reach the widgets only when the running task lets the event loop run.
		QTimer::singleShot(100, &display,
		                   [&]
		                   {
			                   QTest::mouseClick(&other, Qt::LeftButton);
			                   QTest::mouseClick(display.cancelButton(), Qt::LeftButton);
		                   });

		Progress* progress = display.progress();
		bool canceled = false;
		{
			Progress::Task task(progress, 1000000, "Computing");
			EXPECT_TRUE(display.isVisible());
			QElapsedTimer timer;
			timer.start();
			while (!(canceled = task.wasCanceled()) && timer.elapsed() < 10000)
			{
				c.step(task);
				std::this_thread::sleep_for(std::chrono::microseconds(200)); // the task's work
			}
		}
		EXPECT_TRUE(canceled) << "the click on Cancel reached the running task";
		EXPECT_FALSE(otherClicked) << "no other work starts inside the running task";
		EXPECT_TRUE(display.isHidden());

		QTest::mouseClick(&other, Qt::LeftButton);
		EXPECT_TRUE(otherClicked) << "input flows again once the task is over";
		EXPECT_FALSE(display.progress()->isCanceled()) << "the next task starts uncancelled";
	}
}
