#include "plugin/ROSPlugin.h"

#include "plugin/ROSAlgorithmFactory.h"
#include "plugin/ROSControllerFactory.h"
#include "plugin/ROSPluginSettings.h"
#include "plugin/ROSSettingsWidget.h"
#include "runtime/ROSUtils.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/SettingsDialog.h>
#include <Tessaryn/Util/Filesystem.h>
#include <Tessaryn/Util/Platform.h>
#include <Tessaryn/Util/String.h>

#include <rcutils/logging.h>

#include <algorithm>
#include <filesystem>
#include <set>

// Returns a function-local static, which is created on first call. ':' is the POSIX separator for
// path-list variables.
static const std::string& pathSeparator()
{
	static const std::string separator = ":";
	return separator;
}

namespace Tessaryn::ROS
{
	namespace
	{
		const char* const kPluginLog = "ROSPlugin";
		const char* const kPackagePrefix = "package://";

		// A namespace-scope object, constructed when the library is loaded and given the plug-in's
		// id function.
		PluginAutoRegistrationGuard g_tessarynPluginLoaderGuard(&ROSPlugin::id);

		std::vector<std::string> splitPathList(const std::string& variable)
		{
			return String::split(Platform::getEnvironmentVariable(variable, "", false), pathSeparator());
		}

		std::string joinPathList(const std::vector<std::string>& parts) { return String::join(parts, pathSeparator()); }

		/// The workspaces that take part in the environment: enabled, with an absolute path.
		/// An empty or relative path would otherwise name folders below whatever the current
		/// directory happens to be.
		std::vector<Filesystem::Path> workspaceCandidates(const std::vector<ROSPluginSettings::RosWorkspace>& workspaces, bool log)
		{
			std::vector<Filesystem::Path> out;
			for (const auto& w : workspaces)
			{
				if (!w.enabled)
					continue;
				if (w.path.empty() || !std::filesystem::path(w.path).is_absolute())
				{
					if (log)
						Log::log(Log::Warning, kPluginLog, "Ignoring ROS workspace " + w.name + " as its path '" + w.path + "' is not absolute");
					continue;
				}
				out.emplace_back(w.path);
			}
			return out;
		}

		/// The file of a package path; the package-path utility refuses inner paths that leave
		/// the package's share folder. The host asks handlers from anywhere, so the package
		/// index's own errors (such as an unset AMENT_PREFIX_PATH) end here as a log line.
		std::optional<Filesystem::Path> resolvePackagePath(const std::string& path)
		{
			try
			{
				// `pathToROSFile` may throw; its exceptions end here.
				return pathToROSFile(path);
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "ROS.ROSUtils", "Cannot resolve " + path + ": " + e.what());
				return std::nullopt;
			}
		}

		std::optional<ByteBuffer> readPackageFile(const std::string& path)
		{
			const auto file = resolvePackagePath(path);
			if (!file)
				return std::nullopt;
			// A missing or unreadable file is a failure, never empty content.
			auto data = file->isFile() ? file->asFile().tryReadBinary() : std::nullopt;
			if (!data)
				Log::log(Log::Warning, kPluginLog, "Could not read " + path + " (" + file->string() + ")");
			return data;
		}
	}

	// Shared by every plug-in instance and kept across starts within the process.
	std::unique_ptr<ROSPlugin::ROSSettings> ROSPlugin::startupSettings;

	ROSPlugin::~ROSPlugin() = default;

	const char* ROSPlugin::id() { return "Tessaryn.ROS"; }

	std::string ROSPlugin::author() const { return "Tessaryn ROS team"; }

	std::string ROSPlugin::description() const { return "Plugin for ROS and MoveIt integration."; }

	std::vector<std::string> ROSPlugin::dependencies() const { return {"Tessaryn.Stream", "Tessaryn.Robotics", "Tessaryn.RGB-D"}; }

	// Settings are snapshotted before `applySettings` runs, so the snapshot holds the inherited
	// environment rather than this start's changes.
	int ROSPlugin::init()
	{
		auto controllers = std::make_unique<ROSControllerFactory>();
		auto algorithms = std::make_unique<ROSAlgorithmFactory>();
		registerFactories(std::move(algorithms), std::move(controllers), nullptr);

		// The group's schema is added once (from freshly loaded settings); the page generator
		// is set at every start.
		SettingsDialog::addCustomSettingsWidget<ROSPluginSettings, SettingsWidget>();

		// The snapshot is what the process inherited: a second start in the same process keeps
		// it, since a new one would hold the first start's additions and the lists would grow.
		if (!startupSettings)
			startupSettings = dumpSettings();
		applySettings();

		// rcutils returns 0 on success; any other result only costs quieter logs, so it is logged
		// and the start goes on.
		if (rcutils_logging_set_logger_level("rosbag2_storage", RCUTILS_LOG_SEVERITY_WARN) != 0)
			Log::log(Log::Error, "", "Could not set rosbag log level; expect noise in the logs");

		Robotics::IO::registerPathHandler(packageResourceHandler());
		registerRosStreamBlueprints();
		return 0;
	}

	// Unset variables are read with an empty default.
	std::unique_ptr<ROSPlugin::ROSSettings> ROSPlugin::dumpSettings()
	{
		auto s = std::make_unique<ROSSettings>();
		s->path = splitPathList("PATH");
		s->pythonPath = splitPathList("PYTHONPATH");
		s->ldLibraryPath = splitPathList("LD_LIBRARY_PATH");
		s->cmakePrefixPath = Platform::getEnvironmentVariable("CMAKE_PREFIX_PATH", "", false);
		s->amentPrefixPath = splitPathList("AMENT_PREFIX_PATH");
		return s;
	}

	// Only PATH, PYTHONPATH, LD_LIBRARY_PATH and AMENT_PREFIX_PATH start from the snapshot, with
	// additions appended after the inherited entries. ROS_PACKAGE_PATH and CMAKE_PREFIX_PATH are
	// replaced whole.
	void ROSPlugin::applySettings()
	{
		// Called before any start (a test, another plug-in): the inherited values are the start.
		if (!startupSettings)
			startupSettings = dumpSettings();
		const ROSSettings& start = *startupSettings;

		// For example, if the core library's folder is /opt/t/lib, the prefix is /opt/t and
		// ROS_ROOT becomes /opt/t/share/ROS/share. Both `installCMakePrefix` and
		// `installAmentPrefix` then come out as /opt/t/lib/TessarynLib/ROS; they differ only when
		// the folder is not named "lib".
		const Filesystem::Path libDir = Platform::libraryPath("TessarynLib").parentPath();
		const Filesystem::Path prefix = libDir.parentPath();
		const Filesystem::Path rosRoot = prefix / "share" / "ROS" / "share";
		const Filesystem::Path rosEtc = prefix / "share" / "ROS" / "etc" / "ros";
		const Filesystem::Path installPackages = libDir / "TessarynLib" / "ROS" / "share";
		const Filesystem::Path installCMakePrefix = libDir / "TessarynLib" / "ROS";
		const Filesystem::Path installPython = libDir / "TessarynLib" / "ROS" / "lib" / "python3.10" / "dist-packages";
		const Filesystem::Path installPrograms = libDir / "TessarynLib" / "ROS" / "bin";
		const Filesystem::Path installAmentPrefix = prefix / "lib" / "TessarynLib" / "ROS";
		const Filesystem::Path installLibraries = libDir / "TessarynLib";

		const ROSPluginSettings settings;

		const auto set = [](const char* name, const std::string& value) { Platform::setEnvironmentVariable(name, value); };
		const auto announceAndSet = [&set](const char* name, const std::string& announcement, const std::string& value) {
			Log::log(Log::Debug, kPluginLog, announcement + value);
			set(name, value);
		};

		set("ROS_DISTRO", "humble");
		set("ROS_ROOT", rosRoot.string());
		set("ROS_ETC_DIR", rosEtc.string());
		// These read the values back from the environment, so the log shows what was actually set.
		Log::log(Log::Debug, kPluginLog, "Setting ROS_ROOT to " + Platform::getEnvironmentVariable("ROS_ROOT", "", false));
		Log::log(Log::Debug, kPluginLog, "Setting ROS_ETC_DIR to " + Platform::getEnvironmentVariable("ROS_ETC_DIR", "", false));
		set("ROS_NAMESPACE", settings.defaultNamespace.value());

		const auto candidates = workspaceCandidates(settings.rosWorkspaces(), true);

		std::vector<std::string> packagePath;
		for (const auto& w : candidates)
		{
			// A catkin workspace with a devel or install space contributes its src folder; an
			// install space with its own setup.sh at the root contributes its share folder.
			if ((w / "devel").exists() || (w / "install").exists())
				packagePath.push_back((w / "src").string());
			else if ((w / "setup.sh").exists())
				packagePath.push_back((w / "share").string());
			else
				Log::log(Log::Warning, kPluginLog, "Ignoring catkin workspace " + w.string() + " as it is not valid");
		}
		// The bundled packages come last, so workspace packages are found first.
		packagePath.push_back(installPackages.string());
		announceAndSet("ROS_PACKAGE_PATH", "Setting ROS_PACKAGE_PATH to: ", joinPathList(packagePath));

		announceAndSet("CMAKE_PREFIX_PATH", "Setting CMAKE_PREFIX_PATH to ", installCMakePrefix.string());

		auto pythonPath = start.pythonPath;
		pythonPath.push_back(installPython.string());
		announceAndSet("PYTHONPATH", "Setting PYTHONPATH to: ", joinPathList(pythonPath));

		auto path = start.path;
		path.push_back(installPrograms.string());
		announceAndSet("PATH", "Setting PATH to: ", joinPathList(path));

		auto amentPrefixPath = start.amentPrefixPath;
		for (const auto& w : candidates)
		{
			const Filesystem::Path install = w / "install";
			// Only a merged colcon install, which has share/ament_index, is taken as a prefix.
			// Otherwise the loop falls through to check the workspace root for a setup.sh.
			if (install.exists() && (install / "setup.sh").exists())
			{
				if ((install / "share" / "ament_index").exists())
				{
					amentPrefixPath.push_back(install.string());
					continue;
				}
				Log::log(Log::Warning, kPluginLog,
					"Ignoring colcon workspace " + w.string() + " as it is not valid or it was not built with --merge-install");
			}
			if ((w / "setup.sh").exists())
				amentPrefixPath.push_back(w.string());
			else
				Log::log(Log::Warning, kPluginLog, "Ignoring colcon workspace " + w.string() + " as it is not valid");
		}
		amentPrefixPath.push_back(installAmentPrefix.string());
		announceAndSet("AMENT_PREFIX_PATH", "Setting AMENT_PREFIX_PATH to: ", joinPathList(amentPrefixPath));

		auto ldLibraryPath = start.ldLibraryPath;
		ldLibraryPath.push_back(installLibraries.string());
		announceAndSet("LD_LIBRARY_PATH", "Setting LD_LIBRARY_PATH to: ", joinPathList(ldLibraryPath));
	}

	// Uses the workspaces from the current settings.
	std::vector<std::string> ROSPlugin::workspaceLibraryFolders()
	{
		const ROSPluginSettings settings;
		return workspaceLibraryFolders(settings.rosWorkspaces());
	}

	std::vector<std::string> ROSPlugin::workspaceLibraryFolders(const std::vector<ROSPluginSettings::RosWorkspace>& workspaces)
	{
		std::vector<std::string> out;
		std::set<std::string> seen;
		// Keeps only existing folders, once each, in first-seen order.
		const auto add = [&](const Filesystem::Path& folder) {
			if (folder.isDirectory() && seen.insert(folder.string()).second)
				out.push_back(folder.string());
		};
		for (const auto& w : workspaceCandidates(workspaces, false))
		{
			const Filesystem::Path install = w / "install";
			if ((install / "share" / "ament_index").exists())
				add(install / "lib"); // merged colcon install
			else if (install.isDirectory())
			{
				// Isolated colcon install: one prefix per package.
				std::vector<std::string> packages;
				std::error_code ec;
				// The error_code overloads stop the walk quietly, so an unreadable install folder
				// just yields no packages.
				for (std::filesystem::directory_iterator it(install.native(), ec), end; !ec && it != end; it.increment(ec))
					if (it->is_directory(ec))
						packages.push_back(it->path().filename().string());
				// Sorting makes the order of package folders stable, whatever order the directory
				// listing returns.
				std::sort(packages.begin(), packages.end());
				for (const auto& p : packages)
					add(install / p / "lib");
			}
			add(w / "devel" / "lib"); // catkin development space
			if ((w / "setup.sh").exists())
				add(w / "lib"); // the workspace is an install space itself
		}
		return out;
	}

	Robotics::IO::PathHandler ROSPlugin::packageResourceHandler()
	{
		Robotics::IO::PathHandler handler;
		handler.name = "ROSResources";
		handler.canHandle = [](const std::string& path) { return String::startsWith(path, kPackagePrefix); };
		handler.resolve = [](const std::string& path) { return resolvePackagePath(path); };
		handler.read = [](const std::string& path) { return readPackageFile(path); };
		return handler;
	}
}

// C linkage keeps these names unmangled, so they can be looked up by plain symbol name.
extern "C"
{
	__attribute__((visibility("default"))) const char* tessarynPluginId() { return Tessaryn::ROS::ROSPlugin::id(); }

	__attribute__((visibility("default"))) Tessaryn::TessarynLibPlugin* tessarynCreatePlugin() { return new Tessaryn::ROS::ROSPlugin(); }

	__attribute__((visibility("default"))) extern const char* const tessarynPluginDescriptor;
	// A namespace-scope const has internal linkage in C++; the extern declaration above, with
	// default visibility, makes this definition exported.
	const char* const tessarynPluginDescriptor =
		"__TESSARYN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=";
}
