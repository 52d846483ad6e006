// tessaryn-host: loads the plug-ins of its plug-in folder and runs their offers from the
// command line.
#include <Tessaryn/Core/PluginLoader.h>
#include <Tessaryn/Core/TessarynLibPlugin.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{
	std::filesystem::path executableDir()
	{
		std::error_code ec;
		auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
		return ec ? std::filesystem::current_path() : exe.parent_path();
	}

	int usage()
	{
		std::cerr << "usage: tessaryn-host [--plugin-dir DIR] plugins\n";
		return 2;
	}
}

int main(int argc, char** argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	std::vector<std::string> folders = {(executableDir() / TESSARYN_DEFAULT_PLUGIN_DIR).lexically_normal().string()};
	std::vector<std::string> rest;
	for (size_t i = 0; i < args.size(); ++i)
	{
		if (args[i] == "--plugin-dir" && i + 1 < args.size())
			folders.push_back(args[++i]);
		else
			rest.push_back(args[i]);
	}
	if (rest.empty())
		return usage();

	Tessaryn::PluginLoader loader;
	bool loadFailed = false;
	for (const auto& folder : folders)
		for (const auto& error : loader.loadFolder(folder))
		{
			std::cerr << "tessaryn-host: " << error << "\n";
			loadFailed = true;
		}

	if (rest[0] == "plugins")
	{
		for (const auto& p : loader.plugins())
			std::cout << p->id << "\t" << (p->plugin ? p->plugin->description() : std::string()) << "\t" << p->path << "\n";
		return loadFailed ? 1 : 0;
	}
	std::cerr << "tessaryn-host: unknown command '" << rest[0] << "'\n";
	return usage();
}
