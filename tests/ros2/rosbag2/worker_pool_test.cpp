// The pool the MCAP reader reads chunks ahead with: a cancel drops the jobs that wait and
// returns only when the running ones are done, so their memory may go right after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "mcap/worker_pool.hpp"

using rosbag2_storage::mcap::WorkerPool;

TEST(McapWorkerPool, RunsJobsAndPassesTheirResultsAndExceptions)
{
	WorkerPool pool(2);
	ASSERT_EQ(pool.size(), 2u);
	auto yes = pool.submit([] { return true; });
	auto no = pool.submit([] { return false; });
	auto fails = pool.submit([]() -> bool { throw std::runtime_error("broken chunk"); });
	EXPECT_TRUE(yes.get());
	EXPECT_FALSE(no.get());
	EXPECT_THROW(fails.get(), std::runtime_error);
}

TEST(McapWorkerPool, CancelWaitsForRunningJobsAndDropsWaitingOnes)
{
	for (const bool by_destruction : {false, true})
	{
		SCOPED_TRACE(by_destruction ? "destruction" : "cancel");
		std::atomic<bool> started{false}, finished{false};
		std::vector<std::future<bool>> waiting;
		{
			WorkerPool pool(1);
			auto running = pool.submit([&] {
				started = true;
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
				finished = true;
				return true;
			});
			for (int i = 0; i < 3; ++i)
				waiting.push_back(pool.submit([] { return true; }));
			while (!started)
				std::this_thread::yield();
			if (!by_destruction)
			{
				pool.cancel();
				EXPECT_TRUE(finished);
				EXPECT_TRUE(running.get());
				// Usable again after a cancel.
				EXPECT_TRUE(pool.submit([] { return true; }).get());
			}
		}
		EXPECT_TRUE(finished);
		for (auto& f : waiting)
			EXPECT_THROW(f.get(), std::future_error);
	}
}
