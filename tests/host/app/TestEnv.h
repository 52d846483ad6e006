#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace HostTest
{
	inline std::string env(const char* name)
	{
		const char* v = std::getenv(name);
		return v ? v : "";
	}

	inline std::string pluginFolder(const std::string& name) { return env("TESSARYN_TEST_PLUGINS") + "/" + name; }

	/// Runs a shell command; returns its exit code and collects stdout and stderr.
	inline int runCommand(const std::string& command, std::string& output)
	{
		FILE* pipe = popen((command + " 2>&1").c_str(), "r");
		if (!pipe)
			return -1;
		std::array<char, 4096> buf{};
		size_t n = 0;
		while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
			output.append(buf.data(), n);
		const int status = pclose(pipe);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
}
