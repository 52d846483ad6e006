/*
 * Checks ROSMsgDLLPreloader, which loads a message package's fastrtps and introspection
 * type-support libraries and unloads them when destroyed. Each step is seen from outside in two
 * ways: the Debug lines it logs, and whether a library is resident, probed with dlopen and
 * RTLD_NOLOAD. The tests cover load and release order, a library that cannot be found, parsing a
 * topic type, the search in the plug-in's folder and in workspaces enabled in the settings, and
 * how move construction and move assignment hand over ownership.
 */
#include "communication/ROSMsgDLLPreloader.h"
#include "plugin/ROSPluginSettings.h"

#include <Tessaryn/Config/GlobalSettings.h>

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	namespace
	{
		// Libraries built for this suite (on LD_LIBRARY_PATH): "commtestboth" has both type
		// supports, "commtestintro" only the introspection one, "commtestnone" neither.
		std::string fastrtps(const std::string& package) { return "lib" + package + "__rosidl_typesupport_fastrtps_cpp.so"; }
		// Both name builders give the bare file name, so dlopen resolves it through the loader's
		// search path.
		std::string introspection(const std::string& package) { return "lib" + package + "__rosidl_typesupport_introspection_cpp.so"; }

		// RTLD_NOLOAD returns a handle only for a library that is already resident and never loads
		// one. The dlclose gives back the reference the probe took, so probing does not keep a
		// library loaded.
		bool isLoaded(const std::string& fileName)
		{
			void* handle = dlopen(fileName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
			if (!handle)
				return false;
			dlclose(handle);
			return true;
		}

		// Keeps only uncategorized Debug records, which is where the preloader's lines appear, so
		// lines from other categories or levels do not disturb the exact comparisons.
		std::vector<std::string> texts(const Log::CapturingSink& log)
		{
			std::vector<std::string> out;
			for (const auto& r : log.records())
				if (r.category.empty() && r.level == Log::Debug)
					out.push_back(r.text);
			return out;
		}

		TEST(ROSMsgDLLPreloader, LoadsBothLibrariesInOrderAndReleasesThemInLoadOrder)
		{
			Log::CapturingSink log;
			// The preloader logs at Debug level, so the level must be lowered first or the
			// expected lines are never captured.
			Log::setMinimumLevel(Log::Debug);
			{
				ROSMsgDLLPreloader preloader("commtestboth");
				EXPECT_TRUE(isLoaded(fastrtps("commtestboth")));
				EXPECT_TRUE(isLoaded(introspection("commtestboth")));
				EXPECT_EQ(texts(log), (std::vector<std::string>{"Preloading DLL " + fastrtps("commtestboth"),
										  "Preloading DLL " + introspection("commtestboth")}));
				// Clearing before the scope ends leaves only the destructor's lines for the next
				// check.
				log.clear();
			}
			// Release follows load order, fastrtps first and introspection second, rather than the
			// reverse.
			EXPECT_EQ(texts(log), (std::vector<std::string>{"Releasing " + fastrtps("commtestboth"),
									  "Releasing " + introspection("commtestboth")}));
			EXPECT_FALSE(isLoaded(fastrtps("commtestboth")));
			EXPECT_FALSE(isLoaded(introspection("commtestboth")));
		}

		// For "commtestintro" the fastrtps library is missing, which adds one failure line. The
		// introspection library still loads, and only that one is released.
		TEST(ROSMsgDLLPreloader, AMissingLibraryCostsOneLineAndIsNotReleased)
		{
			Log::CapturingSink log;
			Log::setMinimumLevel(Log::Debug);
			{
				ROSMsgDLLPreloader preloader("commtestintro");
				EXPECT_EQ(texts(log), (std::vector<std::string>{"Preloading DLL " + fastrtps("commtestintro"),
										  "Failed preloading DLL " + fastrtps("commtestintro"),
										  "Preloading DLL " + introspection("commtestintro")}));
				EXPECT_TRUE(isLoaded(introspection("commtestintro")));
				log.clear();
			}
			EXPECT_EQ(texts(log), (std::vector<std::string>{"Releasing " + introspection("commtestintro")}));
			EXPECT_FALSE(isLoaded(introspection("commtestintro")));

			log.clear();
			{
				// When no library is found, the preloader holds nothing and its destructor logs
				// nothing.
				ROSMsgDLLPreloader none("commtestnone");
				EXPECT_TRUE(none.loadedLibraries().empty());
				log.clear();
			}
			EXPECT_TRUE(texts(log).empty());
		}

		TEST(ROSMsgDLLPreloader, FromTopicTypeNeedsExactlyPackageAndType)
		{
			struct Case
			{
				std::string type;
				bool preloads;
			};
			// A leading slash and empty segments are tolerated, as in "commtestboth//Image/", but
			// the type must reduce to exactly a package and a name. "commtestboth/msg/Image" has
			// three non-empty segments and is refused, and so is a package with no name.
			for (const auto& c : std::vector<Case>{{"commtestboth/Image", true}, {"/commtestboth/Image", true},
					 {"commtestboth//Image/", true}, {"commtestboth/msg/Image", false}, {"commtestboth", false},
					 {"commtestboth/", false}, {"", false}, {"/", false}})
			{
				Log::CapturingSink log;
				Log::setMinimumLevel(Log::Debug);
				const auto preloader = ROSMsgDLLPreloader::fromTopicType(c.type);
				EXPECT_EQ(preloader.has_value(), c.preloads) << c.type;
				if (c.preloads)
					EXPECT_EQ(preloader->loadedLibraries().size(), 2u) << c.type;
				else
					EXPECT_TRUE(log.records().empty()) << c.type;
			}
		}

		TEST(ROSMsgDLLPreloader, FindsTheGeneratedTypeSupportsNextToThePlugin)
		{
			// Services load alike; the introspection library is linked by nobody, so it can only
			// come from the plug-in's own folder.
			const auto preloader = ROSMsgDLLPreloader::fromTopicType("std_srvs/Trigger");
			ASSERT_TRUE(preloader);
			ASSERT_EQ(preloader->loadedLibraries().size(), 2u);
			EXPECT_EQ(preloader->loadedLibraries()[1].fileName, introspection("std_srvs"));
			EXPECT_TRUE(isLoaded(introspection("std_srvs")));
		}

		TEST(ROSMsgDLLPreloader, FindsLibrariesInTheEnabledWorkspaces)
		{
			// The loader read LD_LIBRARY_PATH when the process started; a workspace enabled in
			// the settings later must still be searched.
			const char* built = std::getenv("COMM_TEST_WORKSPACE_LIB");
			ASSERT_TRUE(built);
			// Including the process id in the folder name keeps concurrent runs from sharing or
			// deleting each other's workspace.
			const auto root = std::filesystem::temp_directory_path() / ("comm_preloader_" + std::to_string(getpid()));
			std::filesystem::create_directories(root / "ws/install/lib");
			std::filesystem::create_directories(root / "ws/install/share/ament_index"); // a merged colcon install
			std::filesystem::copy_file(built, root / "ws/install/lib" / introspection("commtestws"),
				std::filesystem::copy_options::overwrite_existing);
			// Pointing the settings file into the temporary folder keeps setRosWorkspaces from
			// touching the real configuration.
			Tessaryn::GlobalSettings::setFilePath(std::filesystem::path(root / "settings.conf"));
			{
				ROSMsgDLLPreloader before("commtestws");
				// Before the workspace is enabled, the copied library must not be found, which
				// shows that the later success comes from the settings.
				EXPECT_TRUE(before.loadedLibraries().empty());
			}
			{
				// The settings object lives only in this block, so it is gone before the next
				// preloader is constructed.
				ROSPluginSettings settings;
				settings.setRosWorkspaces({{"ws", (root / "ws").string(), true}});
			}
			{
				ROSMsgDLLPreloader preloader("commtestws");
				ASSERT_EQ(preloader.loadedLibraries().size(), 1u);
				EXPECT_EQ(preloader.loadedLibraries()[0].fileName, introspection("commtestws"));
				EXPECT_TRUE(isLoaded(introspection("commtestws")));
			}
			EXPECT_FALSE(isLoaded(introspection("commtestws")));
			// Resetting the settings path and removing the folder run only if no ASSERT above has
			// failed.
			Tessaryn::GlobalSettings::setFilePath(Tessaryn::Filesystem::Path());
			std::filesystem::remove_all(root);
		}

		TEST(ROSMsgDLLPreloader, MovedPreloadersCloseEachLibraryOnce)
		{
			{
				std::optional<ROSMsgDLLPreloader> held;
				{
					ROSMsgDLLPreloader source("commtestboth");
					held.emplace(std::move(source));
					// The moved-from source is left empty, so its destructor has nothing to close.
					EXPECT_TRUE(source.loadedLibraries().empty());
				}
				EXPECT_TRUE(isLoaded(fastrtps("commtestboth"))) << "the moved-from source closed nothing";

				std::map<std::string, ROSMsgDLLPreloader> byType;
				// Ownership passes again into a map entry; the library must stay loaded until that
				// entry is destroyed with the map.
				byType.emplace("commtestboth/T", std::move(*held));
				held.reset();
				EXPECT_TRUE(isLoaded(fastrtps("commtestboth")));
			}
			EXPECT_FALSE(isLoaded(fastrtps("commtestboth")));
			EXPECT_FALSE(isLoaded(introspection("commtestboth")));
		}

		TEST(ROSMsgDLLPreloader, MoveAssignmentReleasesWhatTheTargetHeld)
		{
			ROSMsgDLLPreloader target("commtestintro");
			ASSERT_TRUE(isLoaded(introspection("commtestintro")));
			{
				ROSMsgDLLPreloader source("commtestboth");
				target = std::move(source);
			}
			// Move assignment has to release the target's earlier library, commtestintro, when it
			// takes over the source's libraries.
			EXPECT_FALSE(isLoaded(introspection("commtestintro"))) << "the target's own library leaked";
			EXPECT_TRUE(isLoaded(fastrtps("commtestboth")));
			// Moving the preloader onto itself must leave its libraries loaded.
			target = std::move(target);
			EXPECT_TRUE(isLoaded(fastrtps("commtestboth"))) << "self-assignment keeps the libraries";
		}
	}
}
