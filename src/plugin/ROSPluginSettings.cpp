/*
 * Loads the plug-in's settings group from the global store on construction and records each
 * parameter's text and the workspace list as loaded. configure and configuration move the values
 * and workspaces between the object and a Properties tree, with each workspace as a named
 * sub-entry of kWorkspacesKey. On destruction the group is read again under a process-wide mutex,
 * and mergedInto lays this instance's changes and any missing keys onto it. The result is stored
 * only when it differs. Workspace names double as entry names, so configure and setRosWorkspaces
 * both pass the list through withUniqueNames.
 */
#include "plugin/ROSPluginSettings.h"

#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Core/Log.h>

#include <mutex>
#include <set>

namespace Tessaryn::ROS
{
	namespace
	{
		// Each workspace becomes the sub-entry named after it, created when absent; entries of
		// other names already in the group stay.
		void writeWorkspaces(Properties& workspaces, const std::vector<ROSPluginSettings::RosWorkspace>& list)
		{
			for (const auto& w : list)
			{
				Properties* entry = workspaces.subProperties(w.name, true);
				entry->setParam(kPathKey, w.path);
				entry->setParam(kEnabledKey, w.enabled);
			}
		}
	}

	ROSPluginSettings::ROSPluginSettings()
	{
		worldTfFrame.setLabel("Frame ID");
		defaultNamespace.setLabel("Default Namespace");
		GlobalSettings::load(groupName(), *this);
		// The snapshot is taken right after loading, in the order parameters() returns, which
		// mergedInto relies on when it compares by index.
		for (const auto* p : parameters())
			m_loadedValues.push_back(p->valueText());
		m_loadedWorkspaces = m_rosWorkspaces;
	}

	ROSPluginSettings::~ROSPluginSettings()
	{
		// A destructor must not throw: a store that fails is reported and the values are lost.
		try
		{
			// Reading, merging and writing the group is one step among the instances of this
			// process, else two of them could each write a merge that misses the other's change.
			static std::mutex mergeMutex;
			std::lock_guard<std::mutex> lock(mergeMutex);
			const std::string group = groupName();
			const auto stored = GlobalSettings::group(group);
			const Properties merged = mergedInto(stored ? &*stored : nullptr);
			// Writes only when the group was absent or the merge changed it, so an instance that
			// changed nothing leaves the store alone.
			if (!stored || merged != *stored)
				GlobalSettings::setGroup(group, merged);
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, "", std::string("Could not store the ROS plug-in settings: ") + e.what());
		}
		catch (...)
		{
			Log::log(Log::Error, "", "Could not store the ROS plug-in settings: unknown error");
		}
	}

	std::string ROSPluginSettings::groupName() { return GlobalSettings::settingsName<ROSPluginSettings>(); }

	void ROSPluginSettings::configure(const Properties* p)
	{
		if (!p)
			return;
		// Cleared first so that a group without workspaces yields an empty list rather than an
		// earlier one.
		m_rosWorkspaces.clear();
		Configurable::configure(p);
		const Properties* workspaces = p->subProperties(kWorkspacesKey);
		if (!workspaces)
			return;
		std::vector<RosWorkspace> list;
		for (const Properties* entry : workspaces->subPropertiesList())
		{
			RosWorkspace w;
			w.name = entry->name();
			// A missing path reads as empty and a missing flag as disabled.
			w.path = entry->param<std::string>(kPathKey).value_or(std::string());
			w.enabled = entry->param<bool>(kEnabledKey).value_or(false);
			list.push_back(std::move(w));
		}
		m_rosWorkspaces = withUniqueNames(std::move(list));
	}

	void ROSPluginSettings::configuration(Properties* p) const
	{
		if (!p)
			return;
		Configurable::configuration(p);
		p->setAttributes(std::vector<PropertiesDetail::Attribute>{{"label", "ROS"}});
		writeWorkspaces(*p->subProperties(kWorkspacesKey, true), m_rosWorkspaces);
	}

	void ROSPluginSettings::setRosWorkspaces(const std::vector<RosWorkspace>& list) { m_rosWorkspaces = withUniqueNames(list); }

	std::vector<ROSPluginSettings::RosWorkspace> ROSPluginSettings::withUniqueNames(std::vector<RosWorkspace> list)
	{
		std::set<std::string> used;
		for (auto& w : list)
		{
			// Example: "A", "A", "" gives "A", "A (2)", "Workspace"; a third "A" tries "A (2)",
			// finds it used and becomes "A (3)".
			const std::string base = w.name.empty() ? std::string("Workspace") : w.name;
			std::string name = base;
			for (int n = 2; used.count(name); ++n)
				name = base + " (" + std::to_string(n) + ")";
			w.name = name;
			used.insert(name);
		}
		return list;
	}

	Properties ROSPluginSettings::mergedInto(const Properties* stored) const
	{
		// Starts from the stored group, so keys written by other instances survive.
		Properties out = stored ? *stored : Properties(groupName());
		if (!out.attribute("label"))
			out.setAttribute("label", "ROS");
		const auto params = parameters();
		for (size_t i = 0; i < params.size(); ++i)
		{
			// A parameter is written only if this instance changed it or the store lacks it, so an
			// unchanged value never overwrites a newer stored one.
			const bool changed = params[i]->valueText() != m_loadedValues[i];
			if (changed || !out.hasParam(params[i]->name()))
				params[i]->writeTo(out);
		}
		Properties* workspaces = out.subProperties(kWorkspacesKey);
		// The list is compared as a whole; an unchanged list leaves the stored one untouched
		// unless the store has none.
		if (m_rosWorkspaces != m_loadedWorkspaces)
		{
			// This instance's list is complete: it replaces the stored one.
			if (workspaces)
				workspaces->clear();
			else
				workspaces = out.subProperties(kWorkspacesKey, true);
			writeWorkspaces(*workspaces, m_rosWorkspaces);
		}
		else if (!workspaces)
			writeWorkspaces(*out.subProperties(kWorkspacesKey, true), m_rosWorkspaces);
		return out;
	}
}
