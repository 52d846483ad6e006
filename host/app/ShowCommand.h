#pragma once

#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// `show ID [KEY=VALUE ...] [--screenshot FILE.png]`: configures the algorithm with the
	/// KEY=VALUE arguments (as `run` does) and opens its panel in a window; with a
	/// screenshot file, renders the window to it once the event loop has settled and exits.
	/// `args[0]` is "show". Returns the process exit code.
	int showCommand(const std::vector<std::string>& args);
}
