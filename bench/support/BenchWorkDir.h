#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace bench_support
{
	/// A fresh folder under the system's temporary folder for the files one benchmark program
	/// writes (bags of a gigabyte and more), removed with everything in it when the program ends.
	struct BenchWorkDir
	{
		explicit BenchWorkDir(const std::string& prefix)
		{
			std::random_device rd;
			path = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
			std::filesystem::create_directories(path);
		}
		~BenchWorkDir()
		{
			std::error_code ec;
			std::filesystem::remove_all(path, ec);
		}
		BenchWorkDir(const BenchWorkDir&) = delete;
		BenchWorkDir& operator=(const BenchWorkDir&) = delete;

		std::filesystem::path path;
	};
}
