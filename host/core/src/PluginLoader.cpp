/*
 * Loads plug-in shared libraries with dlopen. Each library must export an id function, a factory
 * function and a descriptor string whose prefix and host-version field match this host; only then
 * is the plug-in object created and kept together with its library handle. loadFolder tries every
 * .so file in a folder in sorted path order and collects one error text per failure instead of
 * stopping at the first.
 */
#include <Tessaryn/Core/PluginLoader.h>
#include <Tessaryn/Core/TessarynLibPlugin.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

namespace Tessaryn
{
	const char* const kPluginMagic = "__TESSARYN_PLUGIN_V2_MAGIC_STRING__";
	const char* const kHostVersion = "4.5.0";

	namespace
	{
		bool descriptorMatches(const std::string& descriptor, std::string& error)
		{
			// rfind starting at position 0 only tests whether the descriptor begins with the magic
			// string.
			if (descriptor.rfind(kPluginMagic, 0) != 0)
			{
				error = "descriptor does not start with the plug-in magic string";
				return false;
			}
			// The version must appear with a pipe on both sides, so a field such as
			// "|hostversion=4.5.01|" does not match.
			const std::string hostField = std::string("|hostversion=") + kHostVersion + "|";
			if (descriptor.find(hostField) == std::string::npos)
			{
				error = "descriptor names another host version: " + descriptor;
				return false;
			}
			return true;
		}
	}

	PluginLoader::~PluginLoader()
	{
		// Plug-in objects first, while their code is still mapped. Libraries are never
		// closed: static destructors of a plug-in may still run at process exit.
		for (auto& p : m_plugins)
			p->plugin.reset();
	}

	bool PluginLoader::load(const std::string& path, std::string& error)
	{
		// RTLD_NOW makes unresolved symbols fail here rather than later at first use; RTLD_LOCAL
		// keeps this library's symbols from resolving those of later libraries.
		void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!handle)
		{
			const char* why = dlerror();
			error = std::string("cannot open ") + path + ": " + (why ? why : "unknown error");
			return false;
		}
		using IdFn = const char* (*)();
		using CreateFn = TessarynLibPlugin* (*)();
		auto idFn = reinterpret_cast<IdFn>(dlsym(handle, "tessarynPluginId"));
		auto createFn = reinterpret_cast<CreateFn>(dlsym(handle, "tessarynCreatePlugin"));
		auto descriptor = static_cast<const char* const*>(dlsym(handle, "tessarynPluginDescriptor"));
		if (!idFn || !createFn || !descriptor || !*descriptor)
		{
			error = path + " is not a Tessaryn plug-in (missing exported symbols)";
			// Rejected libraries are closed at once; accepted ones keep their handle for the
			// loader's lifetime.
			dlclose(handle);
			return false;
		}
		if (!descriptorMatches(*descriptor, error))
		{
			error = path + ": " + error;
			dlclose(handle);
			return false;
		}
		auto loaded = std::make_unique<LoadedPlugin>();
		loaded->path = path;
		loaded->id = idFn();
		loaded->descriptor = *descriptor;
		loaded->handle = handle;
		// The plug-in object is created only after every check has passed.
		loaded->plugin.reset(createFn());
		m_plugins.push_back(std::move(loaded));
		return true;
	}

	std::vector<std::string> PluginLoader::loadFolder(const std::string& folder)
	{
		std::vector<std::string> errors;
		std::error_code ec;
		std::vector<std::string> candidates;
		// With the error_code overload, an unreadable folder does not throw; the loop simply sees
		// no entries and ec is reported below.
		for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
		{
			const auto name = entry.path().filename().string();
			// Message type-support libraries live beside the plug-ins but are no plug-ins.
			if (entry.path().extension() == ".so" && name.find("__rosidl_typesupport_") == std::string::npos)
				candidates.push_back(entry.path().string());
		}
		if (ec)
			errors.push_back("cannot read plug-in folder " + folder + ": " + ec.message());
		// Sorting makes the load order independent of the order in which the directory lists its
		// entries.
		std::sort(candidates.begin(), candidates.end());
		for (const auto& path : candidates)
		{
			std::string error;
			if (!load(path, error))
				errors.push_back(error);
		}
		return errors;
	}
}
