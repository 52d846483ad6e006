/*
 * Loads shared-library plug-ins with dlopen, checks them and starts them in dependency order. load
 * resolves three exported symbols and requires the descriptor to be the host prefix followed by a
 * version with no further field. It also rejects empty or duplicate ids, and keeps a LoadedPlugin
 * that owns the created object. loadFolder applies load to the .so files in a folder in sorted
 * path order. initAll then drops plug-ins with unmet dependencies and calls init once on each
 * remaining one, after its dependencies. Libraries of initialized plug-ins are never closed.
 */
#include <Tessaryn/Core/PluginLoader.h>

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Core/TessarynLibPlugin.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace Tessaryn
{
	const char* const kPluginDescriptorPrefix =
		"__TESSARYN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=";
	const char* const kHostVersion = "4.5.0";

	namespace
	{
		const char* const kCategory = "Core.PluginLoader";

		// The error separates text that is no plug-in descriptor at all from a plug-in descriptor
		// with a different host prefix.
		bool descriptorMatches(const std::string& descriptor, std::string& error)
		{
			const std::string prefix = kPluginDescriptorPrefix;
			if (descriptor.compare(0, prefix.size(), prefix) == 0 && descriptor.find('|', prefix.size()) == std::string::npos)
				return true;
			if (descriptor.rfind("__TESSARYN_PLUGIN_V2_MAGIC_STRING__|", 0) != 0)
				error = "its descriptor is not a Tessaryn plug-in descriptor: \"" + descriptor + "\"";
			else
				error = "it was built for another host (descriptor \"" + descriptor + "\", expected \"" + prefix + "<version>\")";
			return false;
		}
	}

	const std::vector<std::string>& PluginLoader::builtInPluginIds()
	{
		static const std::vector<std::string> ids = {"Tessaryn.Stream", "Tessaryn.Robotics", "Tessaryn.RGB-D"};
		return ids;
	}

	PluginLoader::~PluginLoader()
	{
		// Plug-in objects go while their code is mapped; started libraries stay open.
		for (auto& p : m_plugins)
			p->plugin.reset();
	}

	// The handle is cleared either way so it is never closed twice.
	void PluginLoader::unload(std::unique_ptr<LoadedPlugin>& p)
	{
		p->plugin.reset();
		// Only a library that never started may go: nothing of it reached the host.
		if (!p->initialized && p->handle)
			dlclose(p->handle);
		p->handle = nullptr;
	}

	const LoadedPlugin* PluginLoader::find(const std::string& id) const
	{
		for (const auto& p : m_plugins)
			if (p->id == id)
				return p.get();
		return nullptr;
	}

	bool PluginLoader::load(const std::string& path, std::string& error)
	{
		// RTLD_NOW resolves every symbol at open, so unresolved ones fail here and not later;
		// RTLD_LOCAL keeps the library's symbols out of the global namespace.
		void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!handle)
		{
			const char* why = dlerror();
			error = "cannot open " + path + ": " + (why ? why : "unknown error");
			return false;
		}
		using IdFn = const char* (*)();
		using CreateFn = TessarynLibPlugin* (*)();
		auto idFn = reinterpret_cast<IdFn>(dlsym(handle, "tessarynPluginId"));
		auto createFn = reinterpret_cast<CreateFn>(dlsym(handle, "tessarynCreatePlugin"));
		// The descriptor is an exported variable holding a char pointer, so the symbol address is
		// a pointer to that pointer.
		auto descriptor = static_cast<const char* const*>(dlsym(handle, "tessarynPluginDescriptor"));
		if (!idFn || !createFn || !descriptor || !*descriptor)
		{
			error = path + " is not a Tessaryn plug-in (missing exported symbols)";
			dlclose(handle);
			return false;
		}
		std::string why;
		if (!descriptorMatches(*descriptor, why))
		{
			error = "refusing plug-in " + path + ": " + why;
			dlclose(handle);
			return false;
		}
		const char* id = idFn();
		if (!id || !*id)
		{
			error = "refusing plug-in " + path + ": it has an empty id";
			dlclose(handle);
			return false;
		}
		// Duplicates are refused before any plug-in object is created, and the first loaded copy
		// wins.
		if (const auto* existing = find(id))
		{
			error = "refusing plug-in " + path + ": a plug-in with the id " + id + " is already loaded from " + existing->path;
			dlclose(handle);
			return false;
		}
		auto loaded = std::make_unique<LoadedPlugin>();
		loaded->path = path;
		loaded->id = id;
		loaded->descriptor = *descriptor;
		loaded->handle = handle;
		loaded->plugin.reset(createFn());
		if (!loaded->plugin)
		{
			error = "refusing plug-in " + path + ": tessarynCreatePlugin returned no plug-in";
			dlclose(handle);
			return false;
		}
		// The plug-in receives its id before it is stored.
		loaded->plugin->setPluginId(loaded->id);
		m_plugins.push_back(std::move(loaded));
		return true;
	}

	std::vector<std::string> PluginLoader::loadFolder(const std::string& folder)
	{
		std::vector<std::string> errors;
		std::error_code ec;
		std::vector<std::string> candidates;
		// On an unreadable folder the iterator starts at its end, so the loop does nothing and ec
		// is reported below.
		for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
		{
			const auto name = entry.path().filename().string();
			// Message type-support libraries live beside the plug-ins but are no plug-ins.
			if (entry.path().extension() == ".so" && name.find("__rosidl_typesupport_") == std::string::npos)
				candidates.push_back(entry.path().string());
		}
		if (ec)
			errors.push_back("cannot read plug-in folder " + folder + ": " + ec.message());
		// Sorting makes the load order, and thus which of two same-id files wins, independent of
		// directory order.
		std::sort(candidates.begin(), candidates.end());
		for (const auto& path : candidates)
		{
			std::string error;
			if (!load(path, error))
				errors.push_back(error);
		}
		return errors;
	}

	// The refusal pass restarts after each erase, since the iterator is invalidated. If A depends
	// on B and B on a missing C, a pass may keep A and drop B; the next pass then drops A.
	// Plug-ins already initialized are skipped, so a later call checks only new ones.
	std::vector<std::string> PluginLoader::initAll()
	{
		std::vector<std::string> errors;
		const auto& builtIn = builtInPluginIds();

		// Refuse plug-ins whose dependencies are missing, repeatedly, since a refusal may
		// take away what another plug-in needs.
		bool changed = true;
		while (changed)
		{
			changed = false;
			for (auto it = m_plugins.begin(); it != m_plugins.end(); ++it)
			{
				auto& p = *it;
				if (p->initialized)
					continue;
				for (const auto& dep : p->plugin->dependencies())
				{
					if (std::find(builtIn.begin(), builtIn.end(), dep) != builtIn.end() || find(dep))
						continue;
					errors.push_back("refusing plug-in " + p->id + " (" + p->path + "): it depends on \"" + dep + "\", which is not available");
					Log::log(Log::Error, kCategory, errors.back());
					unload(p);
					m_plugins.erase(it);
					changed = true;
					break;
				}
				if (changed)
					break;
			}
		}

		// Start in dependency order; a cycle is refused as a whole.
		std::set<std::string> visiting;
		// visiting holds the current recursion path, and meeting a plug-in already on it reports a
		// cycle. Dependencies that are not loaded, such as the built-ins, are skipped.
		std::function<bool(LoadedPlugin&)> start = [&](LoadedPlugin& p) -> bool {
			if (p.initialized)
				return p.initResult == 0;
			if (!visiting.insert(p.id).second)
			{
				errors.push_back("plug-in " + p.id + " is part of a dependency cycle");
				return false;
			}
			bool depsOk = true;
			for (const auto& dep : p.plugin->dependencies())
				if (auto* other = const_cast<LoadedPlugin*>(find(dep)))
					depsOk = start(*other) && depsOk;
			visiting.erase(p.id);
			if (p.initialized)
				return p.initResult == 0;
			p.initialized = true; // once, whatever happens
			if (!depsOk)
			{
				// Dependents of a failed plug-in are marked failed without calling init.
				p.initResult = -1;
				errors.push_back("plug-in " + p.id + " was not started because a plug-in it depends on failed");
				return false;
			}
			try
			{
				p.initResult = p.plugin->init();
			}
			catch (const std::exception& e)
			{
				p.initResult = -1;
				errors.push_back("plug-in " + p.id + " failed to start: " + e.what());
				return false;
			}
			if (p.initResult != 0)
				errors.push_back("plug-in " + p.id + " failed to start (init returned " + std::to_string(p.initResult) + ")");
			return p.initResult == 0;
		};
		for (auto& p : m_plugins)
			start(*p);
		return errors;
	}
}
