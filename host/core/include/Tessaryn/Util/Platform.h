#pragma once

#include <Tessaryn/Util/Filesystem.h>

#include <string>

namespace Tessaryn::Platform
{
	/// The variable's value, or `defaultValue` when it is unset; with `warnIfMissing` an
	/// unset variable is also logged.
	std::string getEnvironmentVariable(const std::string& name, const std::string& defaultValue = {}, bool warnIfMissing = false);
	bool hasEnvironmentVariable(const std::string& name);
	bool setEnvironmentVariable(const std::string& name, const std::string& value);
	bool unsetEnvironmentVariable(const std::string& name);

	/// The file of a loaded shared library, by its name without "lib" and ".so" ("TessarynLib"
	/// is the host's core library). An empty file when the library is not loaded.
	Filesystem::File libraryPath(const std::string& libraryName);
	/// Test hook: makes `libraryPath(libraryName)` answer `file` (e.g. inside a fake
	/// installation tree); an empty path removes the override.
	void setLibraryPathOverride(const std::string& libraryName, const Filesystem::Path& file);
}
