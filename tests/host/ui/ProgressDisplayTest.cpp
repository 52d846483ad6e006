// The progress display while a long task runs on the main thread: its Cancel button is
// clicked through the event loop, while other widgets take no input and other work handed to
// the main thread waits until the task is over.

#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/ProgressDisplay.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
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

	/// Runs a task on the main thread until it is cancelled (at most 10 s); `whileRunning`
	/// runs on another thread once the task has begun. Returns whether it was cancelled.
	bool runUntilCancelled(ProgressDisplay& display, const LongTaskCase& c, std::atomic<bool>& inTask, const std::function<void()>& whileRunning)
	{
		bool canceled = false;
		std::thread helper;
		{
			Progress::Task task(display.progress(), 1000000, "Computing");
			EXPECT_TRUE(display.isVisible());
			inTask = true;
			helper = std::thread(whileRunning);
			QElapsedTimer timer;
			timer.start();
			while (!(canceled = task.wasCanceled()) && timer.elapsed() < 10000)
			{
				c.step(task);
				std::this_thread::sleep_for(std::chrono::microseconds(200)); // the task's work
			}
			inTask = false;
		}
		helper.join();
		return canceled;
	}

	/// Clicks as a user's input arrives: through the event loop, on the main thread.
	void clickThroughTheEventLoop(QPushButton* cancel, QPushButton* other)
	{
		QMetaObject::invokeMethod(
		    cancel,
		    [cancel, other]
		    {
			    QTest::mouseClick(other, Qt::LeftButton);
			    QTest::mouseClick(cancel, Qt::LeftButton);
		    },
		    Qt::QueuedConnection);
	}

	const LongTaskCase kCases[] = {
	    {"a task that reports its steps", [](Progress::Task& task) { task.incrementStep(); }},
	    {"a task that only asks whether it was cancelled", [](Progress::Task&) {}},
	};
} // namespace

TEST(ProgressDisplay, CancelIsClickedThroughTheEventLoopWhileATaskRunsOnTheMainThread)
{
	for (const auto& c : kCases)
	{
		SCOPED_TRACE(c.name);
		ProgressDisplay display;
		QPushButton other("Load");
		other.show();
		bool otherClicked = false;
		QObject::connect(&other, &QPushButton::clicked, [&] { otherClicked = true; });

		std::atomic<bool> inTask{false};
		EXPECT_TRUE(runUntilCancelled(display, c, inTask, [&] { clickThroughTheEventLoop(display.cancelButton(), &other); }))
		    << "the click on Cancel reached the running task";
		EXPECT_FALSE(otherClicked) << "no other work starts inside the running task";
		EXPECT_TRUE(display.isHidden());

		QTest::mouseClick(&other, Qt::LeftButton);
		EXPECT_TRUE(otherClicked) << "input flows again once the task is over";
		EXPECT_FALSE(display.progress()->isCanceled()) << "the next task starts uncancelled";
	}
}

TEST(ProgressDisplay, WorkHandedToTheMainThreadWaitsUntilTheTaskIsOver)
{
	for (const auto& c : kCases)
	{
		SCOPED_TRACE(c.name);
		ProgressDisplay display;
		QPushButton other("Load");
		std::atomic<bool> inTask{false};
		int ran = 0;
		int ranInside = 0;
		// Stands for work that frees what the task reads.
		auto work = [&] {
			++ran;
			ranInside += inTask ? 1 : 0;
		};
		// Handed over before the task starts, while it runs, and a timer due meanwhile.
		std::thread([&] { runOnMainThread(work); }).join();
		QTimer::singleShot(1, &other, work);
		EXPECT_TRUE(runUntilCancelled(display, c, inTask, [&] {
			runOnMainThread(work);
			clickThroughTheEventLoop(display.cancelButton(), &other);
		}));
		EXPECT_EQ(ranInside, 0) << "other work ran inside the task";

		QElapsedTimer timer;
		timer.start();
		while (ran < 3 && timer.elapsed() < 10000)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		EXPECT_EQ(ran, 3) << "the held work runs once the task is over, none of it lost";
	}
}
