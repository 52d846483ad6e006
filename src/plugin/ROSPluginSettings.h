#pragma once

#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/Parameter.h>

#include <string>
#include <vector>

namespace Tessaryn
{
	class Properties;
}

namespace Tessaryn::ROS
{
	/// Where the settings store keeps the ROS workspaces: a list group, a path and a flag each.
	inline constexpr const char* kWorkspacesKey = "rosWorkspaces";
	inline constexpr const char* kPathKey = "rosWorkspacePath";
	inline constexpr const char* kEnabledKey = "rosWorkspaceEnabled";

	/// The plug-in's persistent settings: world TF frame, default namespace and the user's ROS
	/// workspaces. A short-lived view of the settings group "Tessaryn::ROS::ROSPluginSettings"
	/// in the host's global settings store: construction loads the group, destruction writes
	/// back what was changed through this instance.
	///
	/// Destruction never overwrites newer values: an instance writes only the values it changed
	/// (onto the group as stored at that moment) and fills in keys the store does not hold yet,
	/// so short-lived readers on other threads cannot undo the settings dialog's changes.
	class ROSPluginSettings : public Configurable
	{
	public:
		struct RosWorkspace
		{
			std::string name; ///< also the name of its entry in the stored group
			std::string path; ///< the workspace directory
			bool enabled = false;

			bool operator==(const RosWorkspace& o) const { return name == o.name && path == o.path && enabled == o.enabled; }
			bool operator!=(const RosWorkspace& o) const { return !(*this == o); }
		};

		ROSPluginSettings();
		~ROSPluginSettings() override;
		ROSPluginSettings(const ROSPluginSettings&) = delete;
		ROSPluginSettings& operator=(const ROSPluginSettings&) = delete;

		/// Reads the settings; null does nothing. Workspace entries with the same name are
		/// kept apart by renaming the later ones.
		void configure(const Properties* p) override;
		/// Writes the settings (label "ROS", both parameters, one "rosWorkspaces" entry per
		/// workspace); entries already in p are kept. Null does nothing.
		void configuration(Properties* p) const override;

		std::vector<RosWorkspace> rosWorkspaces() const { return m_rosWorkspaces; }
		/// Replaces the list; names are made unique (a later duplicate or an empty name gets a
		/// numbered name) so that no two workspaces share one stored entry.
		void setRosWorkspaces(const std::vector<RosWorkspace>& list);

		/// The settings group name, "Tessaryn::ROS::ROSPluginSettings".
		static std::string groupName();

		/// The list with unique, non-empty names, in order.
		static std::vector<RosWorkspace> withUniqueNames(std::vector<RosWorkspace> list);

		Parameter<std::string> worldTfFrame{"worldTfFrame", "tessaryn_world", this};
		Parameter<std::string> defaultNamespace{"defaultNamespace", "/", this};

	private:
		/// What the store should hold after this instance: `stored` with this instance's
		/// changes and any keys it lacks.
		Properties mergedInto(const Properties* stored) const;

		std::vector<RosWorkspace> m_rosWorkspaces;
		// The state right after loading, to tell what this instance changed.
		std::vector<std::string> m_loadedValues;
		std::vector<RosWorkspace> m_loadedWorkspaces;
	};
}
