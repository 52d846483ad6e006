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
#include <Tessaryn/Gui/SettingsDialog.h>

#include "AlgorithmArguments.h"
#include "ClosedOutput.h"
#include "Interrupts.h"
#include "IoArguments.h"
#include "LoggedErrors.h"
#include "ShowCommand.h"
#include "StreamCommand.h"
#include "TopicsCommand.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{
	// Returns the folder holding the running executable, read from the /proc/self/exe link; when
	// that link cannot be read it falls back to the current working directory, so the default
	// plug-in folder is then looked for relative to where the command was started.
	std::filesystem::path executableDir()
	{
		std::error_code ec;
		auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
		return ec ? std::filesystem::current_path() : exe.parent_path();
	}

	// Printed to standard output (exit 0) for an explicit top-level help request and to standard
	// error by `usage` (exit 2) for wrong arguments; the exit-code list here is the contract the
	// commands below return.
	const char* const kUsage =
		"usage: tessaryn-host [--plugin-dir DIR]... COMMAND [ARGUMENTS]   (COMMAND --help: its own help)\n"
		"commands:\n"
		"  plugins                         list the loaded plug-ins\n"
		"  algorithms                      list the algorithms (id, name, io mark)\n"
		"  run ID [KEY=VALUE ...] [--config FILE] [--help]\n"
		"                                  create, configure and run an algorithm; KEY: a parameter,\n"
		"                                  or SUB/.../ENTRY of its nested configuration; IO\n"
		"                                  algorithms: location=PATH, topics=A,B,...; --config reads\n"
		"                                  KEY=VALUE lines from FILE; --help lists the keys\n"
		"  show ID [KEY=VALUE ...] [--press BUTTON]... [--wait-for TEXT] [--screenshot FILE.png]\n"
		"                                  open the algorithm's panel in a window (offscreen when\n"
		"                                  there is no display or it cannot be reached)\n"
		"  stream KIND [KEY=VALUE ...] [--relay KIND [KEY=VALUE ...]] [--and KIND ...]... [--frames N]\n"
		"         [--seconds S] [--start-attempts A] [--algorithm ID] [--save ID LOCATION]\n"
		"                                  create streams, start them and print what they emit; see\n"
		"                                  'stream --help'; stream --kinds lists kinds and properties\n"
		"  topics [--seconds S]            the topics with their types and the TF frames the plug-in's\n"
		"                                  stream panels offer, after S seconds of discovery (default 3)\n"
		"  settings [show]                 print the global settings store\n"
		"  settings set GROUP KEY VALUE    set an entry the plug-ins' settings declare\n"
		"  settings remove GROUP[/KEY...]  remove a group or an entry\n"
		"  settings workspace add NAME PATH [--disabled] | workspace remove NAME\n"
		"                                  add or remove a ROS workspace of the ROS plug-in (PATH: a\n"
		"                                  built workspace with setup.sh or a merged install/)\n"
		"Ctrl-C (or SIGTERM) ends every command within a second; a second of either ends it at once.\n"
		"exit codes:\n"
		"  0  success\n"
		"  1  a plug-in failed to load, an unknown algorithm, button or awaited text, a refused\n"
		"     settings change\n"
		"  2  wrong arguments: unknown command, option, key or value; an unusable --save target\n"
		"  3  the algorithm failed, made no stream, or logged an error and produced nothing\n"
		"  4  a stream did not start\n"
		"  5  a stream stopped by itself, or gave fewer samples than --frames asked for, or none\n"
		"  6  saving what the streams received failed, or samples were dropped for want of buffer\n"
		"     room (the bag holds the rest)\n";

	// Returns 2 so that callers can refuse wrong arguments with a single `return usage();`.
	int usage()
	{
		std::cerr << kUsage;
		return 2;
	}

	/// The help of the commands that have no code of their own to print it.
	const char* helpOf(const std::string& command)
	{
		if (command == "plugins")
			return "usage: tessaryn-host [--plugin-dir DIR]... plugins\n"
				   "Lists the loaded plug-ins, one a line: id, description and file. Exit code 1 when a\n"
				   "plug-in failed to load.\n";
		if (command == "algorithms")
			return "usage: tessaryn-host [--plugin-dir DIR]... algorithms\n"
				   "Lists the algorithms of the loaded plug-ins, one a line: id, name, and 'io' for an\n"
				   "input/output algorithm ('-' otherwise).\n";
		if (command == "run")
			return "usage: tessaryn-host run ID [KEY=VALUE ...] [--config FILE] [--help]\n"
				   "Creates the algorithm ID, configures it and runs it, then prints its status and outputs.\n"
				   "KEY: a parameter, or SUB/.../ENTRY of its nested configuration; input/output algorithms\n"
				   "also take location=PATH and topics=A,B,... --config reads KEY=VALUE lines from FILE.\n"
				   "'run ID --help' lists the keys of ID. Exit codes: 1 unknown algorithm, 2 wrong key or\n"
				   "value, 3 the algorithm failed or logged an error and produced nothing.\n";
		if (command == "settings")
			return "usage: tessaryn-host settings [show]                 print the global settings store\n"
				   "       tessaryn-host settings set GROUP KEY VALUE    set an entry the plug-ins' settings declare\n"
				   "       tessaryn-host settings remove GROUP[/KEY...]  remove a group or an entry\n"
				   "       tessaryn-host settings workspace add NAME PATH [--disabled]\n"
				   "       tessaryn-host settings workspace remove NAME\n"
				   "The workspace forms add or remove a ROS workspace of the ROS plug-in (PATH: a built\n"
				   "workspace with setup.sh, or a merged install/).\n";
		// Commands not named above (topics, show, stream) get null here: main then passes their
		// `--help` on to the command's own code instead of printing anything itself.
		return nullptr;
	}

	using Tessaryn::HostApp::fail;

	/// Refuses an argument the command does not take there, naming it, with the command's
	/// help: exit code 2.
	int refuseArgument(const std::string& command, const std::string& argument)
	{
		// The wording depends on whether the argument looks like an option; the command's help
		// follows only for commands that `helpOf` knows, so topics, show and stream print just the
		// one line.
		std::cerr << "tessaryn-host: " << command << ": " << (Tessaryn::HostApp::looksLikeOption(argument) ? "unknown option '" : "unexpected argument '") << argument
				  << "'\n";
		if (const char* help = helpOf(command))
			std::cerr << help;
		return 2;
	}

	// Recurses into nested properties, indenting each level two more spaces; the attribute braces
	// appear only when the node has attributes.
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

	// `args[0]` is "run", so scanning starts at 1: the first non-option is the ID and each later
	// one a KEY=VALUE. `--config` appends the file's lines at the point it appears, so the file's
	// keys and those typed on the command line are applied in argument order. `--help` may appear
	// anywhere and only takes effect once the ID is known.
	int runAlgorithm(const std::vector<std::string>& args)
	{
		using namespace Tessaryn;
		std::string id;
		std::vector<std::string> keyValues;
		bool help = false;
		for (size_t i = 1; i < args.size(); ++i)
		{
			if (args[i] == "--help" || args[i] == "-h")
				help = true;
			else if (args[i] == "--config")
			{
				if (i + 1 >= args.size())
					return fail("--config needs a file name", 2);
				if (const std::string error = HostApp::readArgumentFile(args[++i], keyValues); !error.empty())
					return fail(error, 2);
			}
			else if (HostApp::looksLikeOption(args[i]))
				return refuseArgument("run", args[i]);
			else if (id.empty())
				id = args[i];
			else
				keyValues.push_back(args[i]);
		}
		// Without an ID, `run --help` prints the run help (exit 0), while a bare `run` is wrong
		// usage (exit 2).
		if (id.empty())
		{
			if (!help)
				return usage();
			std::cout << helpOf("run");
			return 0;
		}
		// Checking the descriptor first separates an unknown ID from a known algorithm that cannot
		// be instantiated with an empty input list.
		if (!FactoryRegistry::get().algorithmDescriptor(id))
			return fail("unknown algorithm '" + id + "' (see 'tessaryn-host algorithms')");
		auto algorithm = FactoryRegistry::get().instantiateAlgorithm(id, DataList());
		if (!algorithm)
			return fail("algorithm '" + id + "' cannot be created without input data (streams are relayed with 'stream ... --relay KIND')");
		// The IO keys (location, topics) are applied before the general keys, and both appliers
		// receive the same key list.
		if (const std::string error = HostApp::applyIoArguments(*algorithm, keyValues); !error.empty())
			return fail("algorithm '" + id + "' " + error, 2);
		// Errors starting with "has no" are prefixed with the algorithm, giving e.g. "algorithm
		// 'X' has no parameter ..."; other errors are shown as they come.
		if (const std::string error = HostApp::applyArguments(*algorithm, keyValues); !error.empty())
			return fail((error.rfind("has no", 0) == 0 ? "algorithm '" + id + "' " : std::string()) + error, 2);
		// Help is printed only after the given keys are applied, so the listed values and the
		// optional parts found reflect that configuration.
		if (help)
		{
			// The keys as configured, with the optional nested parts the algorithm looks for.
			HostApp::expandOptionalParts(*algorithm);
			Properties config;
			algorithm->configuration(&config);
			std::cout << "keys of " << id << " (KEY=VALUE, nested ones as SUB/.../ENTRY):\n"
					  << HostApp::describeIoKeys(*algorithm, "  ") << HostApp::describeKeys(config, "  ");
			// The per-topic entries exist once topics are chosen.
			if (const std::string more = HostApp::ioKeysToCome(*algorithm); !more.empty())
				std::cout << "  (" << more << ")\n";
			return 0;
		}
		// Counting the logged errors first makes only the errors logged by this run decide the
		// exit code below.
		const size_t errorsBefore = HostApp::loggedErrors().size();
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
			// An output without a name is shown as "(unnamed)" so every line still has a label
			// before its description.
			std::cout << "  [" << i << "] " << (d->name().empty() ? std::string("(unnamed)") : d->name()) << ": " << HostApp::describeOutput(*d) << "\n";
		}
		// A nonzero status gives 3 only after the outputs are printed, so whatever the algorithm
		// made is still shown.
		if (status != 0)
			return 3;
		// A run that logged an error and made nothing did not do what was asked.
		const auto errors = HostApp::loggedErrors();
		// `errors[errorsBefore]` is the first error logged during this run; an empty output with
		// no new errors still counts as success.
		if (output.empty() && errors.size() > errorsBefore)
			return fail("the run produced nothing: " + errors[errorsBefore], 3);
		return 0;
	}

	// The ROS plug-in's workspace list inside its settings group.
	const char* const kRosSettingsGroup = "Tessaryn::ROS::ROSPluginSettings";
	// The sub-group of the ROS settings group that holds one nested entry per workspace, keyed by
	// its name.
	const char* const kWorkspaces = "rosWorkspaces";

	// Joins the names with ", ", e.g. {"a", "b"} gives "a, b"; an empty list gives "none" so error
	// messages never end in an empty list.
	std::string namesOf(const std::vector<std::string>& names)
	{
		std::string out;
		for (const auto& n : names)
			out += (out.empty() ? "" : ", ") + n;
		return out.empty() ? "none" : out;
	}

	/// `settings show|remove`: the store as it is, without the plug-ins.
	int settingsCommand(const std::vector<std::string>& args)
	{
		using namespace Tessaryn;
		// With no subcommand `settings` means `show`. Main calls this before any plug-in loads,
		// only for show, remove or no subcommand, because these need only the stored file.
		const std::string sub = args.size() > 1 ? args[1] : "show";
		if (sub == "show" && args.size() > 2)
			return refuseArgument("settings", args[2]);
		if (sub == "show")
		{
			std::cout << "file: " << GlobalSettings::filePath().string() << "\n";
			for (const auto& name : GlobalSettings::groupNames())
				if (auto g = GlobalSettings::group(name))
					printProperties(*g, "");
			return 0;
		}
		// `remove` takes exactly one GROUP[/KEY...] path; any other count falls through to the
		// usage text.
		if (sub == "remove" && args.size() == 3)
			return GlobalSettings::remove(args[2]) ? 0 : fail("nothing stored under '" + args[2] + "'");
		return usage();
	}

	/// Why the plug-in would ignore this folder as a ROS workspace (empty when it takes it): it
	/// takes a built workspace whose root holds its setup script, or a colcon workspace built
	/// with --merge-install (install/setup.sh and install/share/ament_index).
	std::string notAWorkspace(const std::filesystem::path& folder)
	{
		// `install/setup.sh` is tested first, so a folder with both setup scripts must also have
		// the merged ament index; any filesystem error counts as the file not being there.
		std::error_code ec;
		if (std::filesystem::exists(folder / "install" / "setup.sh", ec))
			return std::filesystem::is_directory(folder / "install" / "share" / "ament_index", ec)
				? std::string()
				: "install/setup.sh is there but not install/share/ament_index (build it with 'colcon build --merge-install')";
		if (std::filesystem::exists(folder / "setup.sh", ec))
			return {};
		return "it has neither setup.sh nor install/setup.sh (build it first, e.g. 'colcon build --merge-install')";
	}

	/// `settings set|workspace`: changes checked against the settings the loaded plug-ins declare.
	int settingsChange(const std::vector<std::string>& args)
	{
		using namespace Tessaryn;
		// The schema is filled by the loaded plug-ins, which is why main routes `set` and
		// `workspace` here only after loading. `args[1]` always exists here because main sends the
		// case without a subcommand to `settingsCommand`.
		const Properties& schema = SettingsDialog::m_customSettingsSchema;
		std::vector<std::string> groups;
		for (const Properties* g : schema.subPropertiesList())
			groups.push_back(g->name());
		// `set` needs exactly GROUP KEY VALUE; the group and entry must be declared, the value is
		// typed by the declared entry type, and the other stored entries of the group are kept.
		if (args[1] == "set" && args.size() == 5)
		{
			const Properties* declared = schema.subProperties(args[2]);
			if (!declared)
				return fail("unknown settings group '" + args[2] + "' (groups: " + namesOf(groups) + ")");
			if (!declared->hasParam(args[3]))
				return fail("settings group '" + args[2] + "' has no entry '" + args[3] + "' (entries: " + namesOf(declared->paramNames()) + ")");
			Properties g = GlobalSettings::group(args[2]).value_or(Properties(args[2]));
			g.setParamText(args[3], args[4], declared->paramType(args[3]));
			GlobalSettings::setGroup(args[2], g);
			return 0;
		}
		// `add` takes NAME PATH plus an optional sixth argument that must be exactly `--disabled`;
		// `remove` takes only NAME. A `set` with the wrong count also ends in the usage text
		// below.
		const bool add = args.size() >= 5 && args.size() <= 6 && args[2] == "add" && (args.size() == 5 || args[5] == "--disabled");
		const bool remove = args.size() == 4 && args[2] == "remove";
		if (args[1] != "workspace" || (!add && !remove))
			return usage();
		const Properties* declared = schema.subProperties(kRosSettingsGroup);
		if (!declared || !declared->subProperties(kWorkspaces))
			return fail("no loaded plug-in keeps ROS workspaces");
		const std::string& name = args[3];
		// A name is one entry of the list: empty or with a "/" it would address the list
		// itself or an entry inside another one. Such an entry kept from before is still
		// removed by its exact name.
		if (name.empty() || (add && name.find('/') != std::string::npos))
			return fail("a ROS workspace name must not be empty or contain '/' (got '" + name + "')", 2);
		Properties g = GlobalSettings::group(kRosSettingsGroup).value_or(Properties(kRosSettingsGroup));
		Properties* list = g.subProperties(kWorkspaces, true);
		if (remove)
		{
			if (!list->removeSubProperties(name))
				return fail("no ROS workspace named '" + name + "'");
			GlobalSettings::setGroup(kRosSettingsGroup, g);
			return 0;
		}
		std::error_code ec;
		// The directory test comes first so a missing path gets its own message before the
		// workspace layout is examined.
		if (!std::filesystem::is_directory(args[4], ec))
			return fail("the ROS workspace " + args[4] + " is no directory");
		if (const std::string why = notAWorkspace(args[4]); !why.empty())
			return fail("the folder " + args[4] + " is no ROS workspace: " + why);
		// Names are unique in the list: a second `add` with an existing name is refused, not
		// replacing the stored path.
		if (list->subProperties(name))
			return fail("a ROS workspace named '" + name + "' exists already");
		Properties* entry = list->addSubProperties(name);
		// The path is stored absolute and normalised so it does not depend on the folder the
		// command was run from, e.g. `ws/../ws2` typed in /work is stored as /work/ws2.
		entry->setParam("rosWorkspacePath", std::filesystem::absolute(args[4]).lexically_normal().string());
		// Five arguments mean no `--disabled`, so the workspace is stored as enabled.
		entry->setParam("rosWorkspaceEnabled", args.size() == 5);
		GlobalSettings::setGroup(kRosSettingsGroup, g);
		return 0;
	}
}

// Dispatches the command, checking arguments and answering help before the plug-ins are loaded
// wherever that is possible, then loads the plug-ins, runs the command and merges any load failure
// into the exit code.
int main(int argc, char** argv)
{
	using namespace Tessaryn;
	HostApp::restoreDefaultInterrupts();
	HostApp::keepGoingWhenOutputCloses();
	std::vector<std::string> args(argv + 1, argv + argc);
	std::vector<std::string> folders = {(executableDir() / TESSARYN_DEFAULT_PLUGIN_DIR).lexically_normal().string()};
	std::vector<std::string> rest;
	// `--plugin-dir DIR` is taken wherever it appears, even after the command, and never reaches
	// the command; the default folder stays first in the list.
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
	// Only the leading word is tested here, so `tessaryn-host --help` needs no plug-ins.
	if (rest[0] == "--help" || rest[0] == "-h" || rest[0] == "help")
	{
		std::cout << kUsage;
		return 0;
	}
	// Any other leading option is unknown, since `--plugin-dir` was already removed from `rest`.
	if (rest[0].rfind("-", 0) == 0)
	{
		std::cerr << "tessaryn-host: unknown option '" << rest[0] << "'\n";
		return usage();
	}
	// The commands that print their help without the plug-ins (run loads them for 'run ID --help').
	const bool asksHelp = std::any_of(rest.begin() + 1, rest.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
	// `run` is left out because `run ID --help` lists the keys of a loaded algorithm and so needs
	// the plug-ins.
	if (const char* help = helpOf(rest[0]); help && asksHelp && rest[0] != "run")
	{
		std::cout << help;
		return 0;
	}
	// Commands that take no arguments, and the options of settings.
	if ((rest[0] == "plugins" || rest[0] == "algorithms") && rest.size() > 1)
		return refuseArgument(rest[0], rest[1]);
	// Every option is refused for `settings` except `--disabled` after `workspace`; its position
	// is checked later by `settingsChange`.
	if (rest[0] == "settings")
		for (size_t i = 1; i < rest.size(); ++i)
			if (HostApp::looksLikeOption(rest[i]) && !(rest[i] == "--disabled" && rest[1] == "workspace"))
				return refuseArgument(rest[0], rest[i]);
	// show and remove work on the stored file alone and return here without loading plug-ins.
	if (rest[0] == "settings" && (rest.size() < 2 || rest[1] == "show" || rest[1] == "remove"))
		return settingsCommand(rest);
	HostApp::watchLoggedErrors();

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
	// Initialisation errors count as load failures like errors from loading the folders.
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
		// The list is printed even when a plug-in failed, but the exit code is then 1.
		result = loadFailed ? 1 : 0;
	}
	else if (rest[0] == "algorithms")
	{
		for (const auto* d : FactoryRegistry::get().algorithmDescriptors())
			std::cout << d->id << "\t" << d->name << "\t" << (d->isIoAlgorithm ? "io" : "-") << "\n";
		result = loadFailed ? 1 : 0;
	}
	else if (rest[0] == "settings")
		result = settingsChange(rest);
	else if (rest[0] == "topics")
		result = HostApp::topicsCommand(rest);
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
	// The framework is shut down for every command, including an unknown one, before the
	// closed-output state is reported.
	Framework::shutdown();
	HostApp::noteClosedOutput();
	// The command may have done its work, but not with every plug-in the user asked for.
	if (loadFailed && result == 0)
		result = 1;
	return result;
}
