#pragma once

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Util/Filesystem.h>

#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace Tessaryn
{
	class Configurable;

	/// The process's persistent settings: groups of properties, each keyed by a name (for
	/// settings classes their full type name). Kept in a file under the user's configuration
	/// directory, `<config>/Tessaryn/settings.conf`; every change rewrites it through a
	/// temporary file and a rename, so a crash leaves either the old or the new store. A file
	/// that cannot be read back is logged and moved aside as `settings.conf.corrupt`.
	/// All operations are thread-safe; changes made by other processes are picked up.
	class GlobalSettings
	{
	public:
		/// The full, demangled type name of T, e.g. "Tessaryn::ROS::ROSPluginSettings".
		template <typename T>
		static std::string settingsName()
		{
			return demangle(typeid(T).name());
		}
		static std::string demangle(const char* mangled);

		/// Hands the stored group to `target.configure`; does nothing when there is none.
		static void load(const std::string& group, Configurable& target);
		static void load(const std::string& group, Configurable* target)
		{
			if (target)
				load(group, *target);
		}
		/// Replaces the group by what `source.configuration` writes, and saves.
		static void store(const std::string& group, const Configurable& source);
		static void store(const std::string& group, const Configurable* source)
		{
			if (source)
				store(group, *source);
		}

		static std::optional<Properties> group(const std::string& name);
		static void setGroup(const std::string& name, const Properties& properties);
		/// Removes a group, or inside a group a sub-properties or entry given by a key path
		/// "group/sub/.../name". True when something was removed.
		static bool remove(const std::string& keyPath);
		static std::vector<std::string> groupNames();

		/// The store's file; `setFilePath` switches to another file (tests), an empty path
		/// returns to the default location.
		static Filesystem::Path filePath();
		static void setFilePath(const Filesystem::Path& path);
		static Filesystem::Path defaultFilePath();

		/// The text form of the store, and its parser (false with a reason for malformed text).
		static std::string serialize(const Properties& root);
		static bool deserialize(const std::string& text, Properties& root, std::string& error);
	};
}
