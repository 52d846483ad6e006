#include "Interrupts.h"

#include "EmptyTargetRemoval.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace Tessaryn::HostApp
{
	namespace
	{
		// The stop signals since the watch began, counted by one atomic step per handler run:
		// two signals that arrive together on two threads still count as two.
		std::atomic<int> g_stops{0};

		void setStopAction(void (*handler)(int), struct sigaction* savedInterrupt = nullptr, struct sigaction* savedTerminate = nullptr)
		{
			struct sigaction action{};
			action.sa_handler = handler;
			sigemptyset(&action.sa_mask);
			sigaction(SIGINT, &action, savedInterrupt);
			sigaction(SIGTERM, &action, savedTerminate);
		}

		/// The first stop signal asks the command to end; any one after it ends the process at
		/// once, by that signal, as if it had found the default action. Only async-signal-safe
		/// calls here.
		extern "C" void onStopSignal(int signal)
		{
			if (g_stops.fetch_add(1) == 0)
				return;
			removeArmedEmptyTarget();
			struct sigaction action{};
			action.sa_handler = SIG_DFL;
			sigemptyset(&action.sa_mask);
			sigaction(signal, &action, nullptr);
			sigset_t unblocked;
			sigemptyset(&unblocked);
			sigaddset(&unblocked, signal);
			pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
			raise(signal);
			_exit(128 + signal);
		}

		// Often enough that a command ends well within a second of the signal.
		constexpr int kPollMs = 50;
	}

	void restoreDefaultInterrupts() { setStopAction(SIG_DFL); }

	struct InterruptWatch::Saved
	{
		struct sigaction interrupt{};
		struct sigaction terminate{};
	};

	InterruptWatch::InterruptWatch() : m_saved(std::make_unique<Saved>())
	{
		g_stops = 0;
		setStopAction(onStopSignal, &m_saved->interrupt, &m_saved->terminate);
	}

	InterruptWatch::~InterruptWatch()
	{
		sigaction(SIGINT, &m_saved->interrupt, nullptr);
		sigaction(SIGTERM, &m_saved->terminate, nullptr);
	}

	bool InterruptWatch::interrupted() { return g_stops.load() != 0; }

	void InterruptWatch::watchFrom(QObject* context, std::function<void()> onInterrupt)
	{
		auto* timer = new QTimer(context);
		QObject::connect(timer, &QTimer::timeout, context, [timer, onInterrupt = std::move(onInterrupt)] {
			if (!interrupted())
				return;
			timer->stop();
			onInterrupt();
		});
		timer->start(kPollMs);
	}
}
