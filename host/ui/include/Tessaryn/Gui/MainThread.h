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
}
