#pragma once

#include <Tessaryn/Config/Properties.h>

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace Tessaryn
{
	class PropertiesWidget;

	/// An editable list of entries, each the sub-properties of one `Properties` shown in a
	/// `PropertiesWidget` with a remove button. "Add" appends an entry built from the add
	/// template. Entry names are kept unique, so no two entries ever merge into one when they
	/// are written back and read again by name.
	class PropertiesListWidget : public QWidget
	{
		Q_OBJECT
	public:
		explicit PropertiesListWidget(const Properties* properties = nullptr, QWidget* parent = nullptr);
		~PropertiesListWidget() override;

		/// One entry per sub-properties of `properties` (null: none); duplicate names are made
		/// unique by a numeric suffix.
		void setProperties(const Properties* properties);
		/// Appends one sub-properties per entry, named like the entry, in list order.
		void retrieveValues(Properties* properties) const;

		/// What "Add" appends: a copy of the template, named after it (or "Entry" when it has
		/// no name) with the lowest free number, e.g. "Entry 1".
		void setAddTemplate(const Properties& properties);
		/// With `force`, entries given to `setProperties` get the template's type code and
		/// attributes for every entry the template knows, and miss none of its entries (those
		/// get the template's value), so stored entries are edited like new ones.
		void setForceTemplateParamType(bool force);

		/// Adds an entry from the template; returns its name.
		std::string addEntry();
		bool removeEntry(int index);
		int entryCount() const { return static_cast<int>(m_entries.size()); }
		std::string entryName(int index) const;
		PropertiesWidget* entryWidget(int index) const;
		QPushButton* addButton() const { return m_addButton; }

	signals:
		void entriesChanged();

	private:
		struct Entry
		{
			std::string name;
			QWidget* row = nullptr;
			PropertiesWidget* editor = nullptr;
		};
		void appendEntry(Properties properties);
		std::string uniqueName(const std::string& wanted) const;
		void applyTemplate(Properties& entry) const;

		std::optional<Properties> m_template;
		bool m_forceTemplateParamType = false;
		std::vector<Entry> m_entries;
		QVBoxLayout* m_entriesLayout;
		QPushButton* m_addButton;
	};
}
