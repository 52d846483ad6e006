#pragma once

#include <memory>
#include <string>

class QApplication;

namespace Tessaryn::Gui
{
	/// The Qt application of a program that shows windows. Qt renders offscreen when no
	/// display is named (no DISPLAY or WAYLAND_DISPLAY, no QT_QPA_PLATFORM), and falls back to
	/// offscreen with one line on stderr ("PROGRAM: cannot reach the display ...") when the
	/// display or the platform asked for cannot be reached, as after an SSH session, instead
	/// of aborting. `argc` and `argv` must outlive the application, as Qt requires.
	std::unique_ptr<QApplication> makeApplication(int& argc, char** argv, const std::string& program);
}
