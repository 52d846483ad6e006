#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	/// Keeps the two type-support libraries of one interface package ("sensor_msgs", "std_srvs")
	/// loaded while it lives. Moved, never copied, so every load is balanced by exactly one close.
	class ROSMsgDLLPreloader
	{
	public:
		explicit ROSMsgDLLPreloader(const std::string& package);
		~ROSMsgDLLPreloader();

		ROSMsgDLLPreloader(ROSMsgDLLPreloader&& other) noexcept;
		/// Releases what this preloader held before taking over the other's libraries.
		ROSMsgDLLPreloader& operator=(ROSMsgDLLPreloader&& other) noexcept;
		ROSMsgDLLPreloader(const ROSMsgDLLPreloader&) = delete;
		ROSMsgDLLPreloader& operator=(const ROSMsgDLLPreloader&) = delete;

		/// A preloader for the package of a "package/Type" name; empty for any other form.
		static std::optional<ROSMsgDLLPreloader> fromTopicType(const std::string& type);

		/// Folders tried before the loader's own search path: the folder this library was loaded
		/// from (where the generated type supports are installed) and the enabled workspaces'
		/// library folders, which LD_LIBRARY_PATH cannot reach once the process runs.
		static std::vector<std::string> searchFolders();

		struct LoadedLibrary
		{
			std::string fileName;
			void* handle = nullptr;
		};

		const std::vector<LoadedLibrary>& loadedLibraries() const { return m_loadedLibraries; }

	private:
		void release() noexcept;

		std::vector<LoadedLibrary> m_loadedLibraries;
	};
}
