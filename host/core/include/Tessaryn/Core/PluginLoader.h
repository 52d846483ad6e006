#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Tessaryn
{
	class TessarynLibPlugin;

	/// The descriptor text a plug-in must export as `tessarynPluginDescriptor`, up to and
	/// including "pluginversion="; the plug-in's own version may follow.
	extern const char* const kPluginDescriptorPrefix;
	extern const char* const kHostVersion;

	/// A plug-in library opened through its three exported symbols.
	struct LoadedPlugin
	{
		std::string path;
		std::string id;
		std::string descriptor;
		void* handle = nullptr;
		std::unique_ptr<TessarynLibPlugin> plugin;
		bool initialized = false;
		int initResult = 0;
	};

	/// Opens plug-in libraries, checks their descriptors and dependencies and starts them.
	/// Libraries are never closed once a plug-in of theirs was started: the host may hold
	/// factories, functions and objects made by their code until the process ends.
	class PluginLoader
	{
	public:
		/// Ids of the plug-ins built into the host, which count as present for dependencies.
		static const std::vector<std::string>& builtInPluginIds();

		PluginLoader() = default;
		~PluginLoader();
		PluginLoader(const PluginLoader&) = delete;
		PluginLoader& operator=(const PluginLoader&) = delete;

		/// Opens one library; false with a message in `error` when it is not a plug-in of
		/// this host (missing symbols, another descriptor, an id already loaded).
		bool load(const std::string& path, std::string& error);
		/// Opens every plug-in library ("*.so") of a folder, in name order; returns the messages.
		std::vector<std::string> loadFolder(const std::string& folder);
		/// Starts every loaded plug-in not started yet, each once, after the plug-ins it
		/// depends on. A plug-in with a dependency that is neither built in nor loaded (or
		/// that was refused) is refused itself and removed; returns the messages.
		std::vector<std::string> initAll();

		const std::vector<std::unique_ptr<LoadedPlugin>>& plugins() const { return m_plugins; }
		const LoadedPlugin* find(const std::string& id) const;

	private:
		void unload(std::unique_ptr<LoadedPlugin>& plugin);

		std::vector<std::unique_ptr<LoadedPlugin>> m_plugins;
	};
}
