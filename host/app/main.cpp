// tessaryn-host: loads the plug-ins of its plug-in folder and runs their algorithms from the
// command line.
#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/ParameterBase.h>
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Core/PluginLoader.h>
#include <Tessaryn/Core/TessarynLibPlugin.h>
#include <Tessaryn/Data/PointCloud.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include "AlgorithmArguments.h"
#include "IoArguments.h"
#include "ShowCommand.h"
#include "StreamCommand.h"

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
		std::cerr << "usage: tessaryn-host [--plugin-dir DIR]... COMMAND\n"
					 "commands:\n"
					 "  plugins                         list the loaded plug-ins\n"
					 "  algorithms                      list the algorithms (id, name, io mark)\n"
					 "  run ID [KEY=VALUE ...]          create, configure and run an algorithm\n"
					 "                                  (KEY: a parameter, or SUB/ENTRY of its sub-properties;\n"
					 "                                  IO algorithms: location=PATH, topics=A,B,...)\n"
					 "  show ID [KEY=VALUE ...] [--press BUTTON]... [--screenshot FILE.png]\n"
					 "                                  open the algorithm's panel in a window\n"
					 "  stream KIND [KEY=VALUE ...] [--frames N] [--seconds S] [--start-attempts A] [--algorithm ID]\n"
					 "                                  create a stream of that kind, start it and\n"
					 "                                  print what it emits; stream --kinds lists kinds\n"
					 "  settings [show]                 print the global settings store\n"
					 "  settings set GROUP KEY VALUE    set a text entry of a settings group\n"
					 "  settings remove GROUP[/KEY...]  remove a group or an entry\n";
		return 2;
	}

	int fail(const std::string& message, int code = 1)
	{
		std::cerr << "tessaryn-host: " << message << "\n";
		return code;
	}

	void printProperties(const Tessaryn::Properties& p, const std::string& indent)
	{
		std::cout << indent << "[" << p.name() << "]";
		if (!p.attributes().empty())
			std::cout << " {" << Tessaryn::PropertiesDetail::attributesToText(p.attributes()) << "}";
		std::cout << "\n";
		for (const auto& e : p.params())
			std::cout << indent << "  " << e.name << " = " << e.value << "\n";
		for (const auto* c : p.subPropertiesList())
			printProperties(*c, indent + "  ");
	}

	int runAlgorithm(const std::vector<std::string>& args)
	{
		using namespace Tessaryn;
		if (args.size() < 2)
			return usage();
		const std::string& id = args[1];
		if (!FactoryRegistry::get().algorithmDescriptor(id))
			return fail("unknown algorithm '" + id + "' (see 'tessaryn-host algorithms')");
		auto algorithm = FactoryRegistry::get().instantiateAlgorithm(id, DataList());
		if (!algorithm)
			return fail("algorithm '" + id + "' cannot be created without input data");
		std::vector<std::string> keyValues(args.begin() + 2, args.end());
		if (const std::string error = HostApp::applyIoArguments(*algorithm, keyValues); !error.empty())
			return fail("algorithm '" + id + "' " + error, 2);
		if (const std::string error = HostApp::applyArguments(*algorithm, keyValues); !error.empty())
			return fail((error.rfind("has no", 0) == 0 ? "algorithm '" + id + "' " : std::string()) + error, 2);
		algorithm->compute();
		// Work the algorithm handed to the main thread runs before the results are shown.
		MainThread::processPending();
		const int status = algorithm->status();
		std::cout << "status: " << status << "\n";
		auto output = algorithm->takeOutput();
		std::cout << "outputs: " << output.size() << "\n";
		for (int i = 0; i < output.size(); ++i)
		{
			const Data* d = output.getItem(i);
			std::cout << "  [" << i << "] " << (d->name().empty() ? std::string("(unnamed)") : d->name()) << ": " << HostApp::describeOutput(*d) << "\n";
		}
		return status == 0 ? 0 : 3;
	}

	int settingsCommand(const std::vector<std::string>& args)
	{
		using namespace Tessaryn;
		const std::string sub = args.size() > 1 ? args[1] : "show";
		if (sub == "show" && args.size() <= 2)
		{
			std::cout << "file: " << GlobalSettings::filePath().string() << "\n";
			for (const auto& name : GlobalSettings::groupNames())
				if (auto g = GlobalSettings::group(name))
					printProperties(*g, "");
			return 0;
		}
		if (sub == "set" && args.size() == 5)
		{
			Properties g = GlobalSettings::group(args[2]).value_or(Properties(args[2]));
			const int type = g.hasParam(args[3]) ? g.paramType(args[3]) : PropertiesDetail::String;
			g.setParamText(args[3], args[4], type);
			GlobalSettings::setGroup(args[2], g);
			return 0;
		}
		if (sub == "remove" && args.size() == 3)
			return GlobalSettings::remove(args[2]) ? 0 : fail("nothing stored under '" + args[2] + "'");
		return usage();
	}
}

int main(int argc, char** argv)
{
	using namespace Tessaryn;
	std::vector<std::string> args(argv + 1, argv + argc);
	std::vector<std::string> folders = {(executableDir() / TESSARYN_DEFAULT_PLUGIN_DIR).lexically_normal().string()};
	std::vector<std::string> rest;
	for (size_t i = 0; i < args.size(); ++i)
	{
		if (args[i] == "--plugin-dir")
		{
			if (i + 1 >= args.size())
				return usage();
			folders.push_back(args[++i]);
		}
		else
			rest.push_back(args[i]);
	}
	if (rest.empty())
		return usage();
	if (rest[0] == "settings")
		return settingsCommand(rest);

	Framework::init();
	PluginLoader loader;
	bool loadFailed = false;
	for (size_t i = 0; i < folders.size(); ++i)
	{
		// The default folder may be missing; one named on the command line must exist.
		if (i == 0 && !std::filesystem::is_directory(folders[i]))
			continue;
		for (const auto& error : loader.loadFolder(folders[i]))
		{
			std::cerr << "tessaryn-host: " << error << "\n";
			loadFailed = true;
		}
	}
	for (const auto& error : loader.initAll())
	{
		std::cerr << "tessaryn-host: " << error << "\n";
		loadFailed = true;
	}

	int result = 0;
	if (rest[0] == "plugins")
	{
		for (const auto& p : loader.plugins())
			std::cout << p->id << "\t" << p->plugin->description() << "\t" << p->path << "\n";
		result = loadFailed ? 1 : 0;
	}
	else if (rest[0] == "algorithms")
	{
		for (const auto* d : FactoryRegistry::get().algorithmDescriptors())
			std::cout << d->id << "\t" << d->name << "\t" << (d->isIoAlgorithm ? "io" : "-") << "\n";
		result = loadFailed ? 1 : 0;
	}
	else if (rest[0] == "run")
		result = runAlgorithm(rest);
	else if (rest[0] == "show")
		result = HostApp::showCommand(rest);
	else if (rest[0] == "stream")
		result = HostApp::streamCommand(rest);
	else
	{
		std::cerr << "tessaryn-host: unknown command '" << rest[0] << "'\n";
		result = usage();
	}
	Framework::shutdown();
	return result;
}
