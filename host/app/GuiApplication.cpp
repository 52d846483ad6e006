#include "GuiApplication.h"

#include <Tessaryn/Gui/MainThread.h>

#include <QApplication>

#include <cstdlib>

namespace Tessaryn::HostApp
{
	std::unique_ptr<QApplication> makeGuiApplication()
	{
		auto set = [](const char* name) {
			const char* value = std::getenv(name);
			return value && *value;
		};
		if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
			setenv("QT_QPA_PLATFORM", "offscreen", 1);
		static int argc = 1;
		static char arg0[] = "tessaryn-host";
		static char* argv[] = {arg0, nullptr};
		auto app = std::make_unique<QApplication>(argc, argv);
		Gui::installMainThreadHook();
		return app;
	}
}
