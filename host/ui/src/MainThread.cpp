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

		/// Work from other threads, run in order by a queued call on the application object
		/// unless a hold keeps it back.
		struct PendingWork
		{
			std::mutex mutex;
			std::deque<std::function<void()>> queue;
			int holds = 0;
			bool drainPosted = false;
			QPointer<QCoreApplication> target;
		};

		PendingWork& pending()
		{
			static auto* work = new PendingWork;
			return *work;
		}

		void postDrain(PendingWork& work);

		void drain()
		{
			PendingWork& work = pending();
			for (;;)
			{
				std::function<void()> fn;
				{
					std::lock_guard<std::mutex> lock(work.mutex);
					if (work.holds > 0 || work.queue.empty())
					{
						// A hold ending posts the next drain.
						work.drainPosted = false;
						return;
					}
					fn = std::move(work.queue.front());
					work.queue.pop_front();
				}
				fn();
			}
		}

		// Called with the work's mutex held.
		void postDrain(PendingWork& work)
		{
			if (work.drainPosted || !work.target)
				return;
			work.drainPosted = true;
			QMetaObject::invokeMethod(work.target.data(), &drain, Qt::QueuedConnection);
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
			work.drainPosted = false;
		}
		g_previous = MainThread::setHook([](std::function<void()> fn) {
			PendingWork& work = pending();
			std::lock_guard<std::mutex> lock(work.mutex);
			if (!work.target)
				return;
			work.queue.push_back(std::move(fn));
			if (work.holds == 0)
				postDrain(work);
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
		if (--work.holds == 0 && !work.queue.empty())
			postDrain(work);
	}
}

// Runs when the application object is built, or at load into a running application.
static void tessarynInstallMainThreadHook() { Tessaryn::Gui::installMainThreadHook(); }
Q_COREAPP_STARTUP_FUNCTION(tessarynInstallMainThreadHook)
