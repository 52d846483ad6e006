#pragma once

namespace Tessaryn::Gui
{
	/// Makes the core's `runOnMainThread` hand work from other threads to the Qt event loop
	/// (a queued call on the application object) and marks the application's thread as the
	/// main thread. Needs a QApplication; without one it does nothing and returns false.
	/// Done automatically when the application object is created after this library was
	/// loaded (or when it is loaded into a running application); undone when it is destroyed.
	bool installMainThreadHook();
	bool mainThreadHookInstalled();

	/// While one lives (on the main thread), work handed to the main thread from other threads
	/// waits in order instead of running in an event loop that a running task spins; it runs
	/// once the last hold ends and the event loop turns again.
	class MainThreadHold
	{
	public:
		MainThreadHold();
		~MainThreadHold();
		MainThreadHold(const MainThreadHold&) = delete;
		MainThreadHold& operator=(const MainThreadHold&) = delete;
	};
}
