#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/MainThread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>

namespace Tessaryn::Gui
{
	namespace
	{
		std::mutex g_mutex;
		std::atomic<bool> g_installed{false};
		MainThread::Hook g_previous;
		QMetaObject::Connection g_destroyedConnection;

		/// Work from other threads, run in order, one piece per queued call on the application
		/// object (so that it keeps its place among the other queued calls), unless a hold
		/// keeps it back.
		struct PendingWork
		{
			std::mutex mutex;
			std::deque<std::function<void()>> queue;
			int holds = 0;
			// Queued calls posted and not yet run.
			size_t inFlight = 0;
			QPointer<QCoreApplication> target;
		};

		PendingWork& pending()
		{
			static auto* work = new PendingWork;
			return *work;
		}

		void runOne()
		{
			PendingWork& work = pending();
			std::function<void()> fn;
			{
				std::lock_guard<std::mutex> lock(work.mutex);
				if (work.inFlight > 0)
					--work.inFlight;
				// Held: the end of the hold posts a call for it again.
				if (work.holds > 0 || work.queue.empty())
					return;
				fn = std::move(work.queue.front());
				work.queue.pop_front();
			}
			fn();
		}

		// Called with the work's mutex held: one queued call for each piece without one.
		void postCalls(PendingWork& work)
		{
			if (!work.target)
				return;
			for (; work.inFlight < work.queue.size(); ++work.inFlight)
				QMetaObject::invokeMethod(work.target.data(), &runOne, Qt::QueuedConnection);
		}

		void uninstall()
		{
			std::lock_guard<std::mutex> lock(g_mutex);
			if (!g_installed)
				return;
			MainThread::setHook(std::move(g_previous));
			g_previous = {};
			g_installed = false;
			// Work for an application that is gone is dropped, as its queued calls are.
			PendingWork& work = pending();
			std::lock_guard<std::mutex> workLock(work.mutex);
			work.queue.clear();
		}
	}

	bool installMainThreadHook()
	{
		QCoreApplication* app = QCoreApplication::instance();
		if (!app)
			return false;
		std::lock_guard<std::mutex> lock(g_mutex);
		if (g_installed)
			return true;
		if (QThread::currentThread() == app->thread())
			MainThread::setCurrentThreadAsMain();
		{
			PendingWork& work = pending();
			std::lock_guard<std::mutex> workLock(work.mutex);
			work.target = app;
			work.inFlight = 0;
		}
		g_previous = MainThread::setHook([](std::function<void()> fn) {
			PendingWork& work = pending();
			std::lock_guard<std::mutex> lock(work.mutex);
			if (!work.target)
				return;
			work.queue.push_back(std::move(fn));
			if (work.holds == 0)
				postCalls(work);
		});
		g_destroyedConnection = QObject::connect(app, &QObject::destroyed, [] { uninstall(); });
		g_installed = true;
		return true;
	}

	bool mainThreadHookInstalled() { return g_installed; }

	MainThreadHold::MainThreadHold()
	{
		PendingWork& work = pending();
		std::lock_guard<std::mutex> lock(work.mutex);
		++work.holds;
	}

	MainThreadHold::~MainThreadHold()
	{
		PendingWork& work = pending();
		std::lock_guard<std::mutex> lock(work.mutex);
		if (--work.holds == 0)
			postCalls(work);
	}
}

// Runs when the application object is built, or at load into a running application.
static void tessarynInstallMainThreadHook() { Tessaryn::Gui::installMainThreadHook(); }
Q_COREAPP_STARTUP_FUNCTION(tessarynInstallMainThreadHook)
