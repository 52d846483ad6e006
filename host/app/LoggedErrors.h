#pragma once

#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// Keeps the warning and error lines the process logs while it still writes every line as
	/// before, so that a command can tell a run that only looked successful, and why. Installed
	/// once by main.
	void watchLoggedErrors();

	/// The texts of the lines of at least that level (by default errors) logged since the
	/// watch began.
	std::vector<std::string> loggedErrors(int minimumLevel = 4);

	/// Writes "tessaryn-host: <message>" to the error stream and returns the exit code to end with.
	int fail(const std::string& message, int code = 1);
}
