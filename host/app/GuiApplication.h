#pragma once

#include <memory>

class QApplication;

namespace Tessaryn::HostApp
{
	/// The Qt application of a command that shows panels, with the host's main-thread work
	/// running in its event loop. Qt renders offscreen when no display is there to show
	/// windows on (and no platform was asked for), instead of aborting.
	std::unique_ptr<QApplication> makeGuiApplication();
}
