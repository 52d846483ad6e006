#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace Tessaryn::Threading
{
	/// A thread that can be asked to stop. The function runs inside a wrapper that registers
	/// the thread's stop flag for `isStopRequested()`, keeps the running flag, and catches and
	/// logs whatever escapes the function (category "Core.Threading.StoppableThread"); the
	/// thread then ends. Destruction requests a stop and joins.
	class StoppableThread
	{
	public:
		/// Thrown by code on the thread to leave it early; logged at debug level only.
		struct StopException : std::exception
		{
			const char* what() const noexcept override { return "Thread interrupted."; }
		};

		explicit StoppableThread(std::function<void()> fn);
		~StoppableThread();
		StoppableThread(const StoppableThread&) = delete;
		StoppableThread& operator=(const StoppableThread&) = delete;

		void requestStop(bool stop = true);
		bool stopRequested() const { return m_shared->stop.load(); }
		/// Waits for the thread; does nothing when called from the thread itself or twice.
		void join();
		bool joinable() const { return m_thread.joinable(); }
		/// True from construction until the function has ended by any path.
		bool isRunning() const { return m_shared->running.load(); }
		std::thread::id id() const { return m_thread.get_id(); }

		/// From inside a stoppable thread: whether a stop was requested. False on other threads.
		static bool isStopRequested();
		/// Throws StopException when a stop was requested (for deep loops).
		static void throwIfStopRequested();
		/// Registers the flag that `isStopRequested()` reads on the calling thread.
		static void setSignalRef(const std::atomic<bool>* flag);

	private:
		struct Shared
		{
			std::atomic<bool> stop{false};
			std::atomic<bool> running{true};
		};
		std::shared_ptr<Shared> m_shared;
		std::thread m_thread;
	};
}
