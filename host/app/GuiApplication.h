#pragma once

#include <memory>

class QApplication;

namespace Tessaryn::HostApp
{
	/// The Qt application of a command that shows panels, with the host's main-thread work
	/// running in its event loop; offscreen when there is no display to show windows on or it
	/// cannot be reached (`Gui::makeApplication`).
	std::unique_ptr<QApplication> makeGuiApplication();
}
