/*
 * Exercises StoppableThread, the main-thread work queue and log filtering. Each StoppableThread
 * body polls the static isStopRequested, and the tests check that a stop request, an escaping
 * exception or the destructor ends it. The main-thread test calls Framework::init first, which
 * makes the calling thread the main one. It clears the hook before calling shutdown. The log test
 * changes global thresholds and clears its category levels before it returns.
 */
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Threading/StoppableThread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace Tessaryn;
using Threading::StoppableThread;

namespace
{
	// Polls every millisecond for up to ten seconds and returns at the deadline without failing,
	// so a thread that never ends is reported by the isRunning check that follows.
	void waitUntilStopped(const StoppableThread& t)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (t.isRunning() && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

TEST(StoppableThread, StopRequestIsSeenFromInsideAndJoinWaits)
{
	std::atomic<int> passes{0};
	StoppableThread t([&] {
		while (!StoppableThread::isStopRequested())
		{
			++passes;
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	});
	EXPECT_TRUE(t.isRunning());
	while (passes < 3)
		std::this_thread::yield();
	EXPECT_FALSE(StoppableThread::isStopRequested()) << "false outside a stoppable thread";
	t.requestStop(true);
	t.join();
	EXPECT_FALSE(t.isRunning());
	t.join(); // a second join is harmless
}

struct EscapeCase
{
	std::function<void()> body;
	int level;
	std::string text;
};

class StoppableThreadEscapes : public ::testing::TestWithParam<int>
{
};

TEST_P(StoppableThreadEscapes, EscapingExceptionIsLoggedOnceAndEndsTheThread)
{
	const std::vector<EscapeCase> cases = {
		{[] { throw std::runtime_error("callback failed"); }, Log::Error, "Caught unhandled exception in thread: callback failed"},
		{[] { throw 42; }, Log::Error, "Caught unhandled exception in thread."},
		{[] { throw StoppableThread::StopException(); }, Log::Debug, "Thread interrupted."},
	};
	// The parameter 0, 1 or 2 picks a case: a std::exception logs its what() text, any other
	// thrown value logs a generic Error line, and StopException logs only a Debug line.
	const auto& c = cases[static_cast<size_t>(GetParam())];
	Log::CapturingSink log;
	std::atomic<int> afterThrow{0};
	StoppableThread t([&] {
		c.body();
		++afterThrow;
	});
	waitUntilStopped(t);
	EXPECT_FALSE(t.isRunning());
	t.join();
	const auto records = log.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].level, c.level);
	EXPECT_EQ(records[0].category, "Core.Threading.StoppableThread");
	EXPECT_EQ(records[0].text, c.text);
	// Zero shows that the body ended at the throw and did not go on.
	EXPECT_EQ(afterThrow.load(), 0);
}
INSTANTIATE_TEST_SUITE_P(Kinds, StoppableThreadEscapes, ::testing::Values(0, 1, 2));

TEST(StoppableThread, DestructionStopsAndJoins)
{
	std::atomic<bool> ended{false};
	{
		// Nothing outside requests a stop, so this loop ends only if the destructor at the closing
		// brace requests it; ended would still be false if the destructor did not also wait.
		StoppableThread t([&] {
			while (!StoppableThread::isStopRequested())
				std::this_thread::sleep_for(std::chrono::microseconds(100));
			ended = true;
		});
	}
	EXPECT_TRUE(ended.load());
}

TEST(MainThread, WorkFromOtherThreadsIsQueuedUntilTheMainThreadDrainsIt)
{
	Framework::init();
	EXPECT_TRUE(Framework::isInitialized());
	EXPECT_TRUE(MainThread::isMainThread());
	std::thread::id ranOn;
	int inline_ = 0;
	runOnMainThread([&] { ++inline_; });
	EXPECT_EQ(inline_, 1) << "on the main thread the function runs at once";
	std::thread worker([&] { runOnMainThread([&] { ranOn = std::this_thread::get_id(); }); });
	worker.join();
	// The function was queued, not run, so the id is still default-constructed until the main
	// thread drains the queue.
	EXPECT_EQ(ranOn, std::thread::id());
	// Returns the number of functions it ran, here the single one the worker queued.
	EXPECT_EQ(MainThread::waitAndProcess(1000), 1);
	EXPECT_EQ(ranOn, std::this_thread::get_id());

	// A hook replaces the queue, e.g. a user-interface event loop.
	int hooked = 0;
	MainThread::setHook([&](std::function<void()> fn) {
		++hooked;
		fn();
	});
	std::thread([] { runOnMainThread([] {}); }).join();
	EXPECT_EQ(hooked, 1);
	MainThread::setHook({});
	Framework::shutdown();
	EXPECT_FALSE(Framework::isInitialized());
}

TEST(Log, AcceptanceFollowsLevelsAndCategoryPrefixes)
{
	Log::CapturingSink capture; // lowers the threshold to debug while alive
	Log::setMinimumLevel(Log::Warning);
	Log::setCategoryLevel("ROS", Log::Debug);
	EXPECT_FALSE(Log::accepts(Log::Info, ""));
	EXPECT_TRUE(Log::accepts(Log::Error, ""));
	// The ROS level covers ROS.ROSUtils because the prefix is followed by a dot.
	EXPECT_TRUE(Log::accepts(Log::Debug, "ROS.ROSUtils"));
	EXPECT_FALSE(Log::accepts(Log::Debug, "ROSBagReader")) << "a prefix covers sub-categories only";
	Log::log(Log::Info, "Other", "dropped");
	Log::log(Log::Debug, "ROS", "kept", "file.cpp", 12);
	// Only the Debug ROS message passes; the Info message in category Other is below the Warning
	// threshold.
	ASSERT_EQ(capture.records().size(), 1u);
	EXPECT_EQ(capture.records()[0].file, "file.cpp");
	EXPECT_EQ(capture.records()[0].line, 12);
	// Clears the override so later tests in the process see no ROS level.
	Log::clearCategoryLevels();
}
