/*
 * Tracks whether the framework is started and routes work to one chosen main thread. A single
 * lazily built MainThreadState, guarded by its mutex, holds the main thread's id, an optional hook
 * and a queue of pending functions. runOnMainThread runs work at once when no main thread is set
 * or the caller is the main thread; otherwise it passes the work to the hook if one is set, or
 * else queues it. The main thread drains the queue with processPending or waitAndProcess.
 */
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Core/Log.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace Tessaryn
{
	namespace
	{
		std::atomic<bool> g_initialized{false};

		struct MainThreadState
		{
			std::mutex mutex;
			std::condition_variable cv;
			std::optional<std::thread::id> mainId;
			MainThread::Hook hook;
			std::deque<std::function<void()>> queue;
		};

		MainThreadState& mainState()
		{
			static MainThreadState s;
			return s;
		}
	}

	bool Framework::isInitialized() { return g_initialized.load(); }

	void Framework::init()
	{
		MainThread::setCurrentThreadAsMain();
		g_initialized = true;
	}

	// The main thread id stays set after shutdown.
	void Framework::shutdown() { g_initialized = false; }

	// Empty functions are dropped. The hook is copied under the lock and called outside it.
	void runOnMainThread(std::function<void()> fn)
	{
		if (!fn)
			return;
		auto& s = mainState();
		MainThread::Hook hook;
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			if (!s.mainId || *s.mainId == std::this_thread::get_id())
			{
				// Not queued: run after releasing the lock, so fn may queue more work.
			}
			else if (s.hook)
				hook = s.hook;
			else
			{
				s.queue.push_back(std::move(fn));
				s.cv.notify_all();
				return;
			}
		}
		if (hook)
			hook(std::move(fn));
		else
			fn();
	}

	// Returns the previous hook; passing an empty hook sends work back to the queue.
	MainThread::Hook MainThread::setHook(Hook hook)
	{
		auto& s = mainState();
		std::lock_guard<std::mutex> lock(s.mutex);
		std::swap(s.hook, hook);
		return hook;
	}

	void MainThread::setCurrentThreadAsMain()
	{
		auto& s = mainState();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.mainId = std::this_thread::get_id();
	}

	bool MainThread::isMainThread()
	{
		auto& s = mainState();
		std::lock_guard<std::mutex> lock(s.mutex);
		return s.mainId && *s.mainId == std::this_thread::get_id();
	}

	// Swapping the queue out first means tasks queued while these run wait for the next call. Only
	// std::exception is caught, and the returned count includes tasks that threw.
	int MainThread::processPending()
	{
		auto& s = mainState();
		std::deque<std::function<void()>> work;
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			work.swap(s.queue);
		}
		int ran = 0;
		for (auto& fn : work)
		{
			try
			{
				fn();
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "Core.MainThread", std::string("Caught unhandled exception in main-thread task: ") + e.what());
			}
			++ran;
		}
		return ran;
	}

	int MainThread::waitAndProcess(int timeoutMs)
	{
		auto& s = mainState();
		{
			std::unique_lock<std::mutex> lock(s.mutex);
			// The predicate covers spurious wakeups; on timeout the drain below simply returns 0.
			s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !s.queue.empty(); });
		}
		return processPending();
	}
}
