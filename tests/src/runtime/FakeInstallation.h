#pragma once

#include "PluginTestSupport.h"

#include <Tessaryn/Util/Platform.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace RuntimeTest
{
	/// A host installation in a temporary folder: the core library's file at
	/// <tmp>/install/lib/libTessarynLib.so, so that the ROS tree beside it is
	/// <tmp>/install/lib/TessarynLib/ROS; and a ROS package prefix <tmp>/prefix on
	/// AMENT_PREFIX_PATH. Both are undone when the object goes.
	class FakeInstallation
	{
	public:
		FakeInstallation()
		{
			const char* v = std::getenv("AMENT_PREFIX_PATH");
			m_savedPrefixPath = v ? std::optional<std::string>(v) : std::nullopt;
			Tessaryn::Platform::setLibraryPathOverride("TessarynLib", m_dir.write("install/lib/libTessarynLib.so").string());
			m_dir.mkdir("prefix/share/ament_index/resource_index/packages");
			::setenv("AMENT_PREFIX_PATH", prefix().c_str(), 1);
		}
		~FakeInstallation()
		{
			Tessaryn::Platform::setLibraryPathOverride("TessarynLib", Tessaryn::Filesystem::Path());
			if (m_savedPrefixPath)
				::setenv("AMENT_PREFIX_PATH", m_savedPrefixPath->c_str(), 1);
			else
				::unsetenv("AMENT_PREFIX_PATH");
		}
		FakeInstallation(const FakeInstallation&) = delete;
		FakeInstallation& operator=(const FakeInstallation&) = delete;

		std::filesystem::path root() const { return m_dir.path(); }
		std::filesystem::path prefix() const { return m_dir.path() / "prefix"; }
		std::filesystem::path scriptDir() const { return m_dir.path() / "install/lib/TessarynLib/ROS/bin"; }

		/// Registers a package in the index; returns its share directory.
		std::filesystem::path addPackage(const std::string& name) const
		{
			m_dir.write("prefix/share/ament_index/resource_index/packages/" + name);
			return m_dir.mkdir("prefix/share/" + name);
		}

		/// Writes a file below the temporary folder.
		std::filesystem::path write(const std::string& relative, const std::string& content = {}) const { return m_dir.write(relative, content); }

		/// Installs a Python script in the ROS tree's bin folder.
		std::filesystem::path installScript(const std::string& name, const std::string& source) const
		{
			return m_dir.write("install/lib/TessarynLib/ROS/bin/" + name, source);
		}

		/// Installs the xacro stand-in from the test fixtures.
		std::filesystem::path installXacroStandIn() const
		{
			const auto target = scriptDir() / "xacro";
			std::filesystem::create_directories(scriptDir());
			std::filesystem::copy_file(fixture("xacro/xacro"), target, std::filesystem::copy_options::overwrite_existing);
			return target;
		}

		/// A file of tests/fixtures.
		static std::filesystem::path fixture(const std::string& relative)
		{
			const char* dir = std::getenv("TESSARYN_TEST_SOURCE_DIR");
			return std::filesystem::path(dir ? dir : "tests") / "fixtures" / relative;
		}

	private:
		PluginTest::TempDir m_dir;
		std::optional<std::string> m_savedPrefixPath;
	};
}
