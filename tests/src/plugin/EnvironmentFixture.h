/*
 * Gives plug-in tests a controlled process environment: SetUp saves and clears the ROS-related
 * variables, builds a fake installation whose core library file is set as the library path
 * override, and moves the plug-in's startup settings snapshot aside; TearDown puts all three back.
 * Between them `startWith` sets chosen variables and retakes the snapshot.
 */
#pragma once

#include "PluginTestSupport.h"

#include "plugin/ROSPlugin.h"

#include <Tessaryn/Util/Platform.h>

#include <map>
#include <optional>
#include <string>

namespace PluginTest
{
	/// A fake host installation (its core library file under <tmp>/install/lib) and a private
	/// settings store; the ROS environment variables are saved and restored around each test.
	class EnvironmentTest : public SettingsStoreTest
	{
	protected:
		// Every variable the fixture saves, clears and restores; a variable outside this list
		// leaks between tests.
		static constexpr const char* kVariables[] = {"PATH", "PYTHONPATH", "CMAKE_PREFIX_PATH", "AMENT_PREFIX_PATH", "LD_LIBRARY_PATH",
			"ROS_DISTRO", "ROS_ROOT", "ROS_ETC_DIR", "ROS_NAMESPACE", "ROS_PACKAGE_PATH"};

		void SetUp() override
		{
			SettingsStoreTest::SetUp();
			for (const char* name : kVariables)
			{
				const char* v = std::getenv(name);
				// An unset variable is saved as nullopt, which is not the same as one set to an
				// empty string.
				m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
				::unsetenv(name);
			}
			m_prefix = m_dir.mkdir("install");
			m_libDir = m_dir.mkdir("install/lib");
			// The override points at the fake library file, so the host's library lookup resolves
			// to <tmp>/install/lib.
			Tessaryn::Platform::setLibraryPathOverride("TessarynLib", m_dir.write("install/lib/libTessarynLib.so").string());
			// Moved aside so that a snapshot taken by one test cannot reach the next; TearDown
			// moves it back.
			m_savedSnapshot = std::move(Tessaryn::ROS::ROSPlugin::startupSettings);
		}

		void TearDown() override
		{
			Tessaryn::ROS::ROSPlugin::startupSettings = std::move(m_savedSnapshot);
			Tessaryn::Platform::setLibraryPathOverride("TessarynLib", Tessaryn::Filesystem::Path());
			for (const auto& [name, value] : m_saved)
			{
				// A variable unset before the test is unset again rather than set to empty.
				if (value)
					::setenv(name.c_str(), value->c_str(), 1);
				else
					::unsetenv(name.c_str());
			}
			SettingsStoreTest::TearDown();
		}

		/// Sets the start values (the other variables unset) and takes the snapshot, as the
		/// plug-in start does.
		void startWith(const std::map<std::string, std::string>& values)
		{
			for (const char* name : kVariables)
				::unsetenv(name);
			for (const auto& [name, value] : values)
				::setenv(name.c_str(), value.c_str(), 1);
			// The snapshot is taken after the variables are set, so it holds exactly `values`.
			Tessaryn::ROS::ROSPlugin::startupSettings = Tessaryn::ROS::ROSPlugin::dumpSettings();
		}

		static void setWorkspaces(const std::vector<Tessaryn::ROS::ROSPluginSettings::RosWorkspace>& list)
		{
			Tessaryn::ROS::ROSPluginSettings s;
			s.setRosWorkspaces(list);
		}

		static std::string env(const char* name)
		{
			const char* v = std::getenv(name);
			// "<unset>" keeps an unset variable apart from one set to an empty string.
			return v ? v : "<unset>";
		}

		std::string inInstall(const std::string& relative) const { return (m_prefix / relative).string(); }

		std::filesystem::path m_prefix;
		std::filesystem::path m_libDir;

	private:
		std::map<std::string, std::optional<std::string>> m_saved;
		std::unique_ptr<Tessaryn::ROS::ROSPlugin::ROSSettings> m_savedSnapshot;
	};
}
