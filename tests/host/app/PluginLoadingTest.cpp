#include <Tessaryn/Core/PluginLoader.h>
#include <Tessaryn/Core/TessarynLibPlugin.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
	std::string env(const char* name)
	{
		const char* v = std::getenv(name);
		return v ? v : "";
	}

	int runCommand(const std::string& command, std::string& output)
	{
		FILE* pipe = popen((command + " 2>&1").c_str(), "r");
		if (!pipe)
			return -1;
		std::array<char, 4096> buf{};
		size_t n = 0;
		while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
			output.append(buf.data(), n);
		return pclose(pipe);
	}
}

TEST(PluginLoader, LoadsThePluginThroughItsExportedSymbols)
{
	Tessaryn::PluginLoader loader;
	std::string error;
	ASSERT_TRUE(loader.load(env("TESSARYN_PLUGIN"), error)) << error;
	ASSERT_EQ(loader.plugins().size(), 1u);
	const auto& p = *loader.plugins().front();
	EXPECT_EQ(p.id, "Tessaryn.ROS");
	ASSERT_NE(p.plugin, nullptr);
	EXPECT_EQ(p.plugin->description(), "Plugin for ROS and MoveIt integration.");
	EXPECT_EQ(p.descriptor.substr(p.descriptor.size() - 14), "pluginversion=");
}

TEST(PluginLoader, RefusesALibraryWithoutPluginSymbols)
{
	Tessaryn::PluginLoader loader;
	std::string error;
	EXPECT_FALSE(loader.load("libc.so.6", error));
	EXPECT_NE(error.find("not a Tessaryn plug-in"), std::string::npos) << error;
	EXPECT_TRUE(loader.plugins().empty());
}

TEST(TessarynHost, ListsTheBuiltPlugin)
{
	std::string out;
	const int status = runCommand(env("TESSARYN_HOST") + " plugins", out);
	EXPECT_EQ(status, 0) << out;
	EXPECT_NE(out.find("Tessaryn.ROS"), std::string::npos) << out;
}
