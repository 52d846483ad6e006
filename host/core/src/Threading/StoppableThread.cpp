/*
 * Runs a function on its own thread with a stop flag kept in shared state. The function sees the
 * flag through a thread-local pointer, so code deep inside it can poll it or throw on a stop
 * request. Exceptions escaping the function are logged instead of ending the process. Destruction
 * requests a stop and then joins the thread.
 */
#include <Tessaryn/Threading/StoppableThread.h>

#include <Tessaryn/Core/Log.h>

namespace Tessaryn::Threading
{
	namespace
	{
		// Null on threads not started here, where isStopRequested reports false.
		thread_local const std::atomic<bool>* t_stopFlag = nullptr;
		const char* const kCategory = "Core.Threading.StoppableThread";
	}

	StoppableThread::StoppableThread(std::function<void()> fn)
		: m_shared(std::make_shared<Shared>())
	{
		auto shared = m_shared;
		// Captures the shared state by value, so the flag stays valid for the thread even after
		// the object is gone.
		m_thread = std::thread([shared, fn = std::move(fn)]() {
			setSignalRef(&shared->stop);
			shared->running = true;
			try
			{
				if (fn)
					fn();
			}
			catch (const StopException&)
			{
				Log::log(Log::Debug, kCategory, "Thread interrupted.");
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, kCategory, std::string("Caught unhandled exception in thread: ") + e.what());
			}
			catch (...)
			{
				Log::log(Log::Error, kCategory, "Caught unhandled exception in thread.");
			}
			shared->running = false;
			setSignalRef(nullptr);
		});
	}

	StoppableThread::~StoppableThread()
	{
		// Only sets the flag: the function must poll it or call throwIfStopRequested, or the join
		// waits for it to return on its own.
		requestStop(true);
		join();
	}

	void StoppableThread::requestStop(bool stop) { m_shared->stop = stop; }

	void StoppableThread::join()
	{
		if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
			m_thread.join();
		else if (m_thread.joinable())
			m_thread.detach(); // destroyed from its own function: the thread ends by itself
	}

	bool StoppableThread::isStopRequested() { return t_stopFlag && t_stopFlag->load(); }

	void StoppableThread::throwIfStopRequested()
	{
		if (isStopRequested())
			throw StopException();
	}

	void StoppableThread::setSignalRef(const std::atomic<bool>* flag) { t_stopFlag = flag; }
}
