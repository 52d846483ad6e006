#pragma once

#include <Tessaryn/Config/Properties.h>

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QVBoxLayout;
class QGroupBox;

namespace Tessaryn
{
	class ParamControl;

	/// Shows a `Properties` as a form: one labelled editor per entry (label from the "label"
	/// attribute, else the name; entries with `hidden: 'true'` are kept but not shown) and one
	/// group box with a nested editor per sub-properties. Any entry can be replaced by a
	/// custom widget or a custom `ParamControl`. `retrieveValues` writes the edited values back.
	class PropertiesWidget : public QWidget
	{
		Q_OBJECT
	public:
		explicit PropertiesWidget(const Properties* properties = nullptr, QWidget* parent = nullptr);
		~PropertiesWidget() override;

		/// Shows these properties (copied); editors of entries whose type did not change are
		/// kept and updated, so a value being edited is not torn down. Null shows nothing.
		void setProperties(const Properties* properties);
		/// Writes every entry (value, type, attributes) and every nested sub-properties into
		/// `properties`, except those shown by a custom widget: their owner writes them.
		void retrieveValues(Properties* properties) const;
		/// The shown properties with the current edits.
		Properties properties() const;

		/// Shows `widget` (owned from now on) in place of the editor of that entry or
		/// sub-properties; an earlier custom widget of that name is deleted.
		void setCustomWidget(const std::string& name, QWidget* widget);
		/// Uses `control` (owned from now on) as the editor of that entry.
		void setParamControl(const std::string& name, ParamControl* control);
		ParamControl* paramControl(const std::string& name) const;
		/// The nested editor of a sub-properties (none for one shown by a custom widget).
		PropertiesWidget* subPropertiesWidget(const std::string& name) const;

	signals:
		/// The user changed the value of that entry (UTF-8 name; nested: "sub/entry").
		void valueChanged(const QString& name);

	private:
		void rebuildLayout();
		ParamControl* makeControl(const Properties::Param& param);

		Properties m_properties;
		QVBoxLayout* m_layout;
		std::map<std::string, QPointer<ParamControl>> m_controls;
		std::map<std::string, QPointer<PropertiesWidget>> m_subWidgets;
		std::map<std::string, QPointer<QGroupBox>> m_subBoxes;
		std::map<std::string, QPointer<QWidget>> m_customWidgets;
		std::map<std::string, bool> m_customControls;
		int m_rowLabelWidth = 120;
	};
}
