#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Tessaryn
{
	class TessarynLibPlugin;

	/// The descriptor text a plug-in must export as `tessarynPluginDescriptor`.
	extern const char* const kPluginMagic;
	extern const char* const kHostVersion;

	/// A plug-in library opened through its three exported symbols.
	struct LoadedPlugin
	{
		std::string path;
		std::string id;
		std::string descriptor;
		void* handle = nullptr;
		std::unique_ptr<TessarynLibPlugin> plugin;
	};

	/// Opens plug-in libraries. Libraries stay open for the life of the loader, so that
	/// factories and functions the host holds from a plug-in never outlive its code.
	class PluginLoader
	{
	public:
		~PluginLoader();

		/// Opens one library; returns false with a message in `error` when it is not a
		/// plug-in of this host.
		bool load(const std::string& path, std::string& error);
		/// Opens every plug-in library in a folder; libraries that are not plug-ins are skipped.
		std::vector<std::string> loadFolder(const std::string& folder);

		const std::vector<std::unique_ptr<LoadedPlugin>>& plugins() const { return m_plugins; }

	private:
		std::vector<std::unique_ptr<LoadedPlugin>> m_plugins;
	};
}
