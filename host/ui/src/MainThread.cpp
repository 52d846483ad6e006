#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/MainThread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <mutex>

namespace Tessaryn::Gui
{
	namespace
	{
		std::mutex g_mutex;
		std::atomic<bool> g_installed{false};
		MainThread::Hook g_previous;
		QMetaObject::Connection g_destroyedConnection;

		void uninstall()
		{
			std::lock_guard<std::mutex> lock(g_mutex);
			if (!g_installed)
				return;
			MainThread::setHook(std::move(g_previous));
			g_previous = {};
			g_installed = false;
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
		QPointer<QCoreApplication> target(app);
		g_previous = MainThread::setHook([target](std::function<void()> fn) {
			if (target)
				QMetaObject::invokeMethod(target.data(), std::move(fn), Qt::QueuedConnection);
		});
		g_destroyedConnection = QObject::connect(app, &QObject::destroyed, [] { uninstall(); });
		g_installed = true;
		return true;
	}

	bool mainThreadHookInstalled() { return g_installed; }
}

// Runs when the application object is built, or at load into a running application.
static void tessarynInstallMainThreadHook() { Tessaryn::Gui::installMainThreadHook(); }
Q_COREAPP_STARTUP_FUNCTION(tessarynInstallMainThreadHook)
