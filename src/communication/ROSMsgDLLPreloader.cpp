/*
 * Loads the fastrtps and introspection type-support libraries of one interface package with
 * dlopen, trying each folder from searchFolders before the loader's own search path. A move hands
 * over the handle list and empties the source, so each handle is closed once, by whichever
 * preloader holds it at the end.
 */
#include "communication/ROSMsgDLLPreloader.h"

#include "plugin/ROSPlugin.h"

#include <Tessaryn/Core/Log.h>

#include <dlfcn.h>

#include <filesystem>
#include <utility>

namespace Tessaryn::ROS
{
	namespace
	{
		std::string ownFolder()
		{
			Dl_info info{};
			// dladdr on a function of this library names the file it was loaded from; on failure
			// the folder comes back empty and searchFolders leaves it out.
			if (dladdr(reinterpret_cast<const void*>(&ownFolder), &info) == 0 || !info.dli_fname)
				return {};
			return std::filesystem::path(info.dli_fname).parent_path().string();
		}

		void* openLibrary(const std::string& fileName, const std::vector<std::string>& folders)
		{
			for (const auto& folder : folders)
			{
				const auto path = std::filesystem::path(folder) / fileName;
				std::error_code ec;
				// A missing path, or an error while checking it, skips the folder; a file that
				// exists but fails to open also falls through to the next folder.
				if (!std::filesystem::exists(path, ec))
					continue;
				if (void* handle = dlopen(path.c_str(), RTLD_LAZY))
					return handle;
			}
			// Last, the bare file name, which dlopen looks up on its own search path.
			return dlopen(fileName.c_str(), RTLD_LAZY);
		}
	}

	std::vector<std::string> ROSMsgDLLPreloader::searchFolders()
	{
		std::vector<std::string> folders;
		if (auto own = ownFolder(); !own.empty())
			folders.push_back(std::move(own));
		for (auto& folder : ROSPlugin::workspaceLibraryFolders())
			folders.push_back(std::move(folder));
		return folders;
	}

	ROSMsgDLLPreloader::ROSMsgDLLPreloader(const std::string& package)
	{
		const std::string fileNames[] = {
			"lib" + package + "__rosidl_typesupport_fastrtps_cpp.so",
			"lib" + package + "__rosidl_typesupport_introspection_cpp.so",
		};
		const auto folders = searchFolders();
		for (const auto& fileName : fileNames)
		{
			Log::log(Log::Debug, "", "Preloading DLL " + fileName);
			if (void* handle = openLibrary(fileName, folders))
				m_loadedLibraries.push_back({fileName, handle});
			else
				Log::log(Log::Debug, "", "Failed preloading DLL " + fileName);
		}
	}

	ROSMsgDLLPreloader::~ROSMsgDLLPreloader() { release(); }

	ROSMsgDLLPreloader::ROSMsgDLLPreloader(ROSMsgDLLPreloader&& other) noexcept
		: m_loadedLibraries(std::exchange(other.m_loadedLibraries, {}))
	{
	}

	ROSMsgDLLPreloader& ROSMsgDLLPreloader::operator=(ROSMsgDLLPreloader&& other) noexcept
	{
		if (this != &other)
		{
			release();
			m_loadedLibraries = std::exchange(other.m_loadedLibraries, {});
		}
		return *this;
	}

	void ROSMsgDLLPreloader::release() noexcept
	{
		for (const auto& library : m_loadedLibraries)
		{
			Log::log(Log::Debug, "", "Releasing " + library.fileName);
			dlclose(library.handle);
		}
		m_loadedLibraries.clear();
	}

	std::optional<ROSMsgDLLPreloader> ROSMsgDLLPreloader::fromTopicType(const std::string& type)
	{
		std::vector<std::string> parts;
		size_t begin = 0;
		// Empty segments are skipped, and the `<=` lets the final segment without a trailing slash
		// count. "sensor_msgs/Image" gives "sensor_msgs" and "Image", while
		// "sensor_msgs/msg/Image" gives three parts and so no preloader.
		while (begin <= type.size())
		{
			const size_t end = std::min(type.find('/', begin), type.size());
			if (end > begin)
				parts.push_back(type.substr(begin, end - begin));
			begin = end + 1;
		}
		if (parts.size() != 2)
			return std::nullopt;
		return std::optional<ROSMsgDLLPreloader>(std::in_place, parts.front());
	}
}
