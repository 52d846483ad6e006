#include "Interrupts.h"

#include <QObject>
#include <QTimer>

#include <csignal>

namespace Tessaryn::HostApp
{
	namespace
	{
		volatile std::sig_atomic_t g_interrupted = 0;

		/// The first stop signal asks the command to end; either stop signal after it finds the
		/// default action again and ends the process at once.
		extern "C" void onInterrupt(int)
		{
			g_interrupted = 1;
			struct sigaction action{};
			action.sa_handler = SIG_DFL;
			sigemptyset(&action.sa_mask);
			sigaction(SIGINT, &action, nullptr);
			sigaction(SIGTERM, &action, nullptr);
		}

		// Often enough that a command ends well within a second of the signal.
		constexpr int kPollMs = 50;
	}

	void restoreDefaultInterrupts()
	{
		struct sigaction action{};
		action.sa_handler = SIG_DFL;
		sigemptyset(&action.sa_mask);
		sigaction(SIGINT, &action, nullptr);
		sigaction(SIGTERM, &action, nullptr);
	}

	struct InterruptWatch::Saved
	{
		struct sigaction interrupt{};
		struct sigaction terminate{};
	};

	InterruptWatch::InterruptWatch() : m_saved(std::make_unique<Saved>())
	{
		g_interrupted = 0;
		struct sigaction action{};
		action.sa_handler = onInterrupt;
		// The other stop signal waits while the handler runs, so that it counts as the second.
		sigemptyset(&action.sa_mask);
		sigaddset(&action.sa_mask, SIGINT);
		sigaddset(&action.sa_mask, SIGTERM);
		sigaction(SIGINT, &action, &m_saved->interrupt);
		sigaction(SIGTERM, &action, &m_saved->terminate);
	}

	InterruptWatch::~InterruptWatch()
	{
		sigaction(SIGINT, &m_saved->interrupt, nullptr);
		sigaction(SIGTERM, &m_saved->terminate, nullptr);
	}

	bool InterruptWatch::interrupted() { return g_interrupted != 0; }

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
