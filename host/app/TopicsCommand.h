#pragma once

#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// `topics [--seconds S]`: the topics (with their types) and TF frames that the stream
	/// panels of the loaded plug-ins offer in their lists, read from those panels' list
	/// controls after S seconds (default 3) of discovery. Returns the process exit code.
	int topicsCommand(const std::vector<std::string>& args);
}
