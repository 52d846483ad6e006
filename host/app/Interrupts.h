#pragma once

#include <functional>
#include <memory>

class QObject;

namespace Tessaryn::HostApp
{
	/// Gives SIGINT and SIGTERM their default effect (ending the process) even when the
	/// process inherited them ignored, as a command started in the background of a script does:
	/// a user's Ctrl-C or `kill` ends every command. Called once at start-up.
	void restoreDefaultInterrupts();

	/// While it lives, SIGINT and SIGTERM ask the command to end (it polls `interrupted()`)
	/// instead of ending the process; a second signal of either kind ends the process at once,
	/// by that signal, also when the two arrive together on different threads.
	class InterruptWatch
	{
	public:
		InterruptWatch();
		~InterruptWatch();
		InterruptWatch(const InterruptWatch&) = delete;
		InterruptWatch& operator=(const InterruptWatch&) = delete;
		static bool interrupted();

		/// Calls `onInterrupt` on `context`'s thread, through its event loop, within a fraction
		/// of a second of a signal (Qt commands quit their loop there).
		void watchFrom(QObject* context, std::function<void()> onInterrupt);

	private:
		struct Saved;
		std::unique_ptr<Saved> m_saved;
	};
}
