#include "plugin/ROSSettingsWidget.h"

#include "plugin/ROSPluginSettings.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/PropertiesListWidget.h>
#include <Tessaryn/Gui/PropertiesWidget.h>

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace Tessaryn::ROS
{
	SettingsWidget::SettingsWidget(Flags<Contents> contents, QWidget* parent)
		: CustomSettingsWidget(parent)
		, m_contents(contents)
		, m_propertiesEditor(new PropertiesWidget(nullptr, this))
		, m_listEditor(new PropertiesListWidget(nullptr, this))
	{
		Properties workspace;
		workspace.setParam(kPathKey, std::string(), std::string());
		workspace.setParamType(kPathKey, PropertiesDetail::Path);
		workspace.setParamAttributes(kPathKey, "type: 'OpenDirectory', label: 'ROS Workspace path'");
		workspace.setParam(kEnabledKey, true, true);
		workspace.setParamType(kEnabledKey, PropertiesDetail::Bool);
		workspace.setParamAttributes(kEnabledKey, "label: 'Enabled'");
		m_listEditor->setAddTemplate(workspace);
		m_listEditor->setForceTemplateParamType(true);

		auto* layout = new QVBoxLayout(this);
		auto* general = new QGroupBox("ROS General Settings", this);
		auto* generalLayout = new QVBoxLayout(general);
		generalLayout->addWidget(new QLabel(QWidget::tr("(may require a restart to be applied)"), general));
		generalLayout->addWidget(m_propertiesEditor);
		// The namespace is not applied to the plug-in's nodes; the page says so instead of
		// letting the field look as if it moved them.
		auto* namespaceNote = new QLabel(QWidget::tr("Default Namespace only sets ROS_NAMESPACE for tools started from "
													 "this program that read it; the plug-in's own ROS nodes and topic "
													 "names stay in the global namespace."),
			general);
		namespaceNote->setObjectName("defaultNamespaceNote");
		namespaceNote->setWordWrap(true);
		generalLayout->addWidget(namespaceNote);
		auto* workspaces = new QGroupBox("ROS Workspaces", this);
		auto* workspacesLayout = new QVBoxLayout(workspaces);
		workspacesLayout->addWidget(m_listEditor);
		layout->addWidget(general);
		layout->addWidget(workspaces);

		m_listEditor->setVisible(m_contents.test(Workspaces));
	}

	SettingsWidget::~SettingsWidget() = default;

	void SettingsWidget::configure(const Properties* p)
	{
		if (!p)
			return;
		Properties plain = *p;
		filterSettings(plain);
		Properties list(kWorkspacesKey);
		if (const Properties* stored = plain.subProperties(kWorkspacesKey))
		{
			// Entry by entry: merging would fold entries of one name into one. The list editor
			// renames duplicates instead.
			for (const Properties* entry : stored->subPropertiesList())
			{
				auto copy = std::make_unique<Properties>(*entry);
				// Show missing values as the settings read them, not as the template's values:
				// an entry without a flag is a disabled workspace.
				if (!copy->hasParam(kEnabledKey))
					copy->setParam(kEnabledKey, false);
				if (!copy->hasParam(kPathKey))
					copy->setParam(kPathKey, std::string());
				list.addSubProperties(std::move(copy));
			}
			plain.removeSubProperties(kWorkspacesKey);
		}
		m_propertiesEditor->setProperties(&plain);
		m_listEditor->setProperties(&list);
	}

	void SettingsWidget::configuration(Properties* p) const
	{
		if (!p)
			return;
		// Nothing is removed from the store here: this only collects the values, and a dialog
		// that is cancelled afterwards must find the stored workspaces untouched. The written
		// list replaces the stored one when the dialog stores the group.
		m_written = true;
		m_propertiesEditor->retrieveValues(p);
		Properties* workspaces = p->subProperties(kWorkspacesKey, true);
		workspaces->clear();
		m_listEditor->retrieveValues(workspaces);
		filterSettings(*p);
	}

	bool SettingsWidget::updateWidget()
	{
		const bool written = m_written;
		m_written = false;
		return written;
	}

	void SettingsWidget::filterSettings(Properties& p) const
	{
		if (!m_contents.test(Workspaces))
			p.removeSubProperties(kWorkspacesKey);
	}
}
