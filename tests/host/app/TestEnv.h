#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

	/// A fresh, empty folder `name` in the build tree for the files one test writes.
	inline std::filesystem::path freshBuildFolder(const std::string& name)
	{
		const std::filesystem::path folder = std::filesystem::path(std::getenv("TESSARYN_BUILD_DIR") ? std::getenv("TESSARYN_BUILD_DIR") : ".") / name;
		std::filesystem::remove_all(folder);
		std::filesystem::create_directories(folder);
		return folder;
	}

	/// How often `part` occurs in `text`.
	inline size_t countOf(const std::string& text, const std::string& part)
	{
		size_t n = 0;
		for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
			++n;
		return n;
	}
}
