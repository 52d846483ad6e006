#pragma once

#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// `show ID [KEY=VALUE ...] [--press BUTTON]... [--screenshot FILE.png]`: configures the
	/// algorithm with the KEY=VALUE arguments (as `run` does) and opens its panel in a window,
	/// offscreen when there is no display; presses the buttons of those object names one after
	/// the other (a missing one ends the command with code 1); with a screenshot file, renders
	/// the window to it once the event loop has settled and exits. `args[0]` is "show".
	/// Returns the process exit code.
	int showCommand(const std::vector<std::string>& args);
}
