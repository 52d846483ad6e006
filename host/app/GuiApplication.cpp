/*
 * Builds the host's Qt application, then hooks main-thread work into its event loop.
 */
#include "GuiApplication.h"

#include <Tessaryn/Gui/GuiApplication.h>
#include <Tessaryn/Gui/MainThread.h>

#include <QApplication>

namespace Tessaryn::HostApp
{
	std::unique_ptr<QApplication> makeGuiApplication()
	{
		// Static, because Qt keeps referring to argc and argv after the application is made.
		static int argc = 1;
		static char arg0[] = "tessaryn-host";
		static char* argv[] = {arg0, nullptr};
		auto app = Gui::makeApplication(argc, argv, "tessaryn-host");
		Gui::installMainThreadHook();
		return app;
	}
}
