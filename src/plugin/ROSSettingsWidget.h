#pragma once

#include <Tessaryn/Core/Flags.h>
#include <Tessaryn/Gui/SettingsDialog.h>

class QGroupBox;

namespace Tessaryn
{
	class Properties;
	class PropertiesListWidget;
	class PropertiesWidget;
}

namespace Tessaryn::ROS
{
	/// The plug-in's page in the host's settings dialog: world TF frame and default namespace
	/// in "ROS General Settings", the workspace list in "ROS Workspaces". Works on the
	/// properties of the group "Tessaryn::ROS::ROSPluginSettings" only, with its keys.
	class SettingsWidget : public SettingsDialog::CustomSettingsWidget
	{
	public:
		enum Contents : unsigned
		{
			Workspaces = 1 ///< the workspace list
		};

		SettingsWidget(Flags<Contents> contents, QWidget* parent);

		/// Fills the editors from the group's properties; null does nothing.
		void configure(const Properties* p) override;
		/// Writes the editors' values into p, the workspace list replacing what p held. Only
		/// collects: the store is changed by whoever stores p (the dialog, on Save).
		void configuration(Properties* p) const override;
		~SettingsWidget() override;
		/// True once after each `configuration`, so that the dialog shows the stored group again.
		bool updateWidget() override;

		/// Without `Workspaces` in the contents, drops "rosWorkspaces" from p.
		void filterSettings(Properties& p) const;

		PropertiesWidget* propertiesEditor() const { return m_propertiesEditor; }
		PropertiesListWidget* listEditor() const { return m_listEditor; }

	private:
		Flags<Contents> m_contents;
		PropertiesWidget* m_propertiesEditor;
		PropertiesListWidget* m_listEditor;
		mutable bool m_written = false;
	};
}
