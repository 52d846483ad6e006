#pragma once

#include <functional>

namespace Tessaryn::Framework
{
	/// Whether the host framework is running: set by `init`, cleared by `shutdown`. Long
	/// loops of plug-ins (spinning, polling) end when it turns false.
	bool isInitialized();
	/// Starts the framework; the calling thread becomes the main thread.
	void init();
	void shutdown();
}

namespace Tessaryn
{
	/// Runs `fn` on the main thread. On the main thread itself, or when no main thread is
	/// known, it runs at once; from another thread it goes through the hook the host set, by
	/// default a queue that the main thread drains with `MainThread::processPending`.
	void runOnMainThread(std::function<void()> fn);

	namespace MainThread
	{
		using Hook = std::function<void(std::function<void()>)>;
		/// The host's dispatcher for work from other threads (e.g. a queued Qt call); an empty
		/// hook restores the built-in queue. Returns the previous hook.
		Hook setHook(Hook hook);
		/// Makes the calling thread the main thread.
		void setCurrentThreadAsMain();
		bool isMainThread();
		/// Runs the queued functions on the calling thread; returns how many ran.
		int processPending();
		/// Waits up to `timeoutMs` for queued work, then runs it; returns how many ran.
		int waitAndProcess(int timeoutMs);
	}
}
