/*
 * Reads and writes process environment variables, and finds the file that a named shared library
 * was loaded from. `libraryPath` checks the override map first, under `g_overrideMutex`; the two
 * core names then resolve through `dladdr`, and any other name is searched among the loaded
 * objects with `dl_iterate_phdr` and `visit`. `setLibraryPathOverride` fills or clears that map,
 * so an override wins over both lookups.
 */
#include <Tessaryn/Util/Platform.h>

#include <Tessaryn/Core/Log.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace Tessaryn::Platform
{
	namespace
	{
		std::mutex g_overrideMutex;
		std::map<std::string, Filesystem::Path>& overrides()
		{
			// A function-local static is built on its first call, so it exists whenever
			// `libraryPath` or `setLibraryPathOverride` first uses it.
			static std::map<std::string, Filesystem::Path> m;
			return m;
		}

		std::string coreLibraryFile()
		{
			Dl_info info{};
			// Asking `dladdr` about a function defined here names the object that contains this
			// code; the result is an empty string when `dladdr` fails.
			if (dladdr(reinterpret_cast<void*>(&coreLibraryFile), &info) && info.dli_fname)
				return info.dli_fname;
			return {};
		}

		struct Search
		{
			std::string wanted;
			std::string found;
		};

		int visit(struct dl_phdr_info* info, size_t, void* data)
		{
			auto* search = static_cast<Search*>(data);
			// Loaded objects with an empty name are skipped.
			if (!info->dlpi_name || !*info->dlpi_name)
				return 0;
			const std::string name = info->dlpi_name;
			const auto slash = name.rfind('/');
			const auto base = slash == std::string::npos ? name : name.substr(slash + 1);
			// This is an exact match or a prefix match on a versioned name, so the wanted
			// "libfoo.so" matches both "libfoo.so" and "libfoo.so.1.2". Returning 1 stops the walk
			// at the first match.
			if (base == search->wanted || base.rfind(search->wanted + ".", 0) == 0)
			{
				search->found = name;
				return 1;
			}
			return 0;
		}
	}

	std::string getEnvironmentVariable(const std::string& name, const std::string& defaultValue, bool warnIfMissing)
	{
		const char* v = std::getenv(name.c_str());
		if (!v)
		{
			if (warnIfMissing)
				Log::log(Log::Warning, "Core.Platform", "Environment variable not set: " + name);
			return defaultValue;
		}
		return v;
	}

	bool hasEnvironmentVariable(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

	bool setEnvironmentVariable(const std::string& name, const std::string& value)
	{
		// An empty name is rejected before `setenv` is called; the third argument 1 overwrites an
		// existing value.
		return !name.empty() && ::setenv(name.c_str(), value.c_str(), 1) == 0;
	}

	bool unsetEnvironmentVariable(const std::string& name) { return !name.empty() && ::unsetenv(name.c_str()) == 0; }

	Filesystem::File libraryPath(const std::string& libraryName)
	{
		{
			std::lock_guard<std::mutex> lock(g_overrideMutex);
			auto it = overrides().find(libraryName);
			if (it != overrides().end())
				return Filesystem::File(it->second);
		}
		if (libraryName == "TessarynLib" || libraryName == "TessarynCore")
			return Filesystem::File(Filesystem::Path(coreLibraryFile()));
		Search search{"lib" + libraryName + ".so", {}};
		dl_iterate_phdr(&visit, &search);
		return search.found.empty() ? Filesystem::File() : Filesystem::File(Filesystem::Path(search.found));
	}

	void setLibraryPathOverride(const std::string& libraryName, const Filesystem::Path& file)
	{
		std::lock_guard<std::mutex> lock(g_overrideMutex);
		// An empty path removes the override, and the normal lookup applies again.
		if (file.empty())
			overrides().erase(libraryName);
		else
			overrides()[libraryName] = file;
	}
}
