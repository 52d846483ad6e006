#pragma once

#include <Tessaryn/Config/GlobalSettings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace PluginTest
{
	/// A fresh directory under the system's temporary folder, removed with the object.
	class TempDir
	{
	public:
		TempDir()
		{
			std::string pattern = (std::filesystem::temp_directory_path() / "tessaryn-plugin-XXXXXX").string();
			if (!::mkdtemp(pattern.data()))
				throw std::runtime_error("mkdtemp failed");
			m_path = pattern;
		}
		~TempDir()
		{
			std::error_code ec;
			std::filesystem::remove_all(m_path, ec);
		}
		TempDir(const TempDir&) = delete;
		TempDir& operator=(const TempDir&) = delete;

		const std::filesystem::path& path() const { return m_path; }
		std::string str() const { return m_path.string(); }

		/// Creates the folder (and its parents) below the directory.
		std::filesystem::path mkdir(const std::string& relative) const
		{
			std::filesystem::create_directories(m_path / relative);
			return m_path / relative;
		}
		/// Writes a file (creating its folders) below the directory.
		std::filesystem::path write(const std::string& relative, const std::string& content = {}) const
		{
			const auto file = m_path / relative;
			std::filesystem::create_directories(file.parent_path());
			std::ofstream(file, std::ios::binary) << content;
			return file;
		}

	private:
		std::filesystem::path m_path;
	};

	/// Points the host's global settings store at a file of its own for one test.
	class SettingsStoreTest : public ::testing::Test
	{
	protected:
		void SetUp() override { Tessaryn::GlobalSettings::setFilePath(m_dir.path() / "settings.conf"); }
		void TearDown() override { Tessaryn::GlobalSettings::setFilePath(Tessaryn::Filesystem::Path()); }

		TempDir m_dir;
	};
}
