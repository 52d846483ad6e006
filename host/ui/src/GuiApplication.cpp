#include <Tessaryn/Gui/GuiApplication.h>

#include <QApplication>
#include <QLoggingCategory>

#include <cstdlib>
#include <iostream>

namespace Tessaryn::Gui
{
	namespace
	{
		std::string variable(const char* name)
		{
			const char* value = std::getenv(name);
			return value ? value : "";
		}
	}

	std::unique_ptr<QApplication> makeApplication(int& argc, char** argv, const std::string& program)
	{
		const std::string asked = variable("QT_QPA_PLATFORM");
		const std::string display = variable("DISPLAY");
		const std::string wayland = variable("WAYLAND_DISPLAY");
		std::string platforms = asked;
		if (platforms.empty())
			platforms = !display.empty() ? "xcb" : !wayland.empty() ? "wayland;xcb" : "offscreen";
		// Qt tries the platforms of a list in turn: the last one always works. A list the user
		// wrote stays as it is.
		if (platforms != "offscreen" && (asked.empty() || asked.find(';') == std::string::npos))
			platforms += ";offscreen";
		setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);

		// The platform plug-ins' own complaints on the way are replaced by one line below.
		QLoggingCategory::setFilterRules("qt.qpa.*=false");
		auto app = std::make_unique<QApplication>(argc, argv);
		QLoggingCategory::setFilterRules(QString());
		if (platforms != "offscreen" && QGuiApplication::platformName() == "offscreen")
		{
			const std::string where = !asked.empty() ? "QT_QPA_PLATFORM=" + asked : !display.empty() ? "DISPLAY=" + display : "WAYLAND_DISPLAY=" + wayland;
			std::cerr << program << ": cannot reach the display (" << where << "); rendering offscreen\n";
		}
		// Child processes (xacro, tools) see what was asked for, not the list.
		if (asked.empty())
			unsetenv("QT_QPA_PLATFORM");
		else
			setenv("QT_QPA_PLATFORM", asked.c_str(), 1);
		return app;
	}
}
