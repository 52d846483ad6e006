#pragma once

#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// Keeps the error lines the process logs while it still writes every line as before, so
	/// that a command can tell a run that only looked successful. Installed once by main.
	void watchLoggedErrors();

	/// The texts of the error lines logged since the watch began.
	std::vector<std::string> loggedErrors();
}
