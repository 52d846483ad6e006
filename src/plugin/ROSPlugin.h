#pragma once

#include "plugin/ROSPluginSettings.h"

#include <Tessaryn/Core/TessarynLibPlugin.h>
#include <Tessaryn/Robotics/PathHandler.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	/// The plug-in object the host creates through `tessarynCreatePlugin`. Stateless: what
	/// `init` sets up lives in the host's registries, the process environment and static data.
	class ROSPlugin : public TessarynLibPlugin
	{
	public:
		/// The search paths inherited by the process, taken once at start so that every later
		/// environment set-up starts from them and the lists never grow.
		struct ROSSettings
		{
			std::vector<std::string> path;
			std::vector<std::string> pythonPath;
			std::string cmakePrefixPath; ///< kept whole, for the record
			std::vector<std::string> amentPrefixPath;
			std::vector<std::string> ldLibraryPath;
		};

		~ROSPlugin() override;
		std::string author() const override;
		std::string description() const override;
		std::vector<std::string> dependencies() const override;
		/// Registers the factories and the settings page, prepares the environment for ROS,
		/// quietens rosbag2's storage logger, registers the "package://" handler and the stream
		/// kinds. Returns 0.
		int init() override;

		/// "Tessaryn.ROS".
		static const char* id();

		/// The snapshot taken by `init`; empty before.
		static std::unique_ptr<ROSSettings> startupSettings;
		/// Reads PATH, PYTHONPATH, LD_LIBRARY_PATH, CMAKE_PREFIX_PATH and AMENT_PREFIX_PATH.
		static std::unique_ptr<ROSSettings> dumpSettings();
		/// Rebuilds the ROS variables from the snapshot (taken now when there is none), the
		/// installation beside the host's core library and the enabled workspaces.
		static void applySettings();

		/// Library folders of the enabled workspaces that exist, in workspace order. The dynamic
		/// loader reads LD_LIBRARY_PATH only when the process starts, so code that opens
		/// workspace libraries by name later (the type-support preloader) looks in these.
		static std::vector<std::string> workspaceLibraryFolders();
		static std::vector<std::string> workspaceLibraryFolders(const std::vector<ROSPluginSettings::RosWorkspace>& workspaces);

		/// The "ROSResources" handler for "package://" paths, as `init` registers it.
		static Robotics::IO::PathHandler packageResourceHandler();

		/// Registers the live stream kinds with the stream factory.
		static void registerRosStreamBlueprints();
	};
}
