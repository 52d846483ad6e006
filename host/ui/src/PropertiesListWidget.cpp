/*
 * Edits a list of Properties children as a column of framed rows, each a PropertiesWidget with a
 * remove button, above an Add button. setProperties rebuilds rows from a Properties' children,
 * addEntry appends a copy of the template, and retrieveValues writes each row back as a child of
 * its name. Row names are kept unique, and entriesChanged follows every change to the list.
 */
#include <Tessaryn/Gui/PropertiesListWidget.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Tessaryn
{
	namespace
	{
		using QtHelpers::fromUtf8;
	}

	PropertiesListWidget::PropertiesListWidget(const Properties* properties, QWidget* parent) : QWidget(parent)
	{
		auto* layout = new QVBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		m_entriesLayout = new QVBoxLayout();
		layout->addLayout(m_entriesLayout);
		m_addButton = new QPushButton(tr("Add"), this);
		m_addButton->setObjectName("addButton");
		auto* buttons = new QHBoxLayout();
		buttons->addWidget(m_addButton);
		buttons->addStretch(1);
		layout->addLayout(buttons);
		layout->addStretch(1);
		connect(m_addButton, &QPushButton::clicked, this, [this] { addEntry(); });
		setProperties(properties);
	}

	PropertiesListWidget::~PropertiesListWidget() = default;

	void PropertiesListWidget::setAddTemplate(const Properties& properties) { m_template = properties; }

	void PropertiesListWidget::setForceTemplateParamType(bool force) { m_forceTemplateParamType = force; }

	void PropertiesListWidget::setProperties(const Properties* properties)
	{
		// Old rows are deleted at once; each row is the parent of its editor and remove button.
		for (auto& e : m_entries)
			delete e.row;
		m_entries.clear();
		if (properties)
			for (const Properties* child : properties->subPropertiesList())
			{
				Properties entry = *child;
				if (m_forceTemplateParamType)
					applyTemplate(entry);
				appendEntry(std::move(entry));
			}
		emit entriesChanged();
	}

	void PropertiesListWidget::applyTemplate(Properties& entry) const
	{
		if (!m_template)
			return;
		for (const auto& t : m_template->params())
		{
			// Missing parameters get the template's value and default; existing ones keep their
			// value but always take the template's type and attributes; parameters the template
			// lacks stay.
			if (!entry.hasParam(t.name))
			{
				entry.setParamText(t.name, t.value, t.type);
				if (t.defaultValue)
					entry.setParamDefaultText(t.name, *t.defaultValue);
			}
			entry.setParamType(t.name, t.type);
			entry.setParamAttributes(t.name, t.attributes);
		}
	}

	std::string PropertiesListWidget::uniqueName(const std::string& wanted) const
	{
		auto used = [this](const std::string& n) {
			return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.name == n; });
		};
		// Example: with "Gain" and "Gain 1" taken, "Gain" becomes "Gain 2"; an empty name always
		// gets a number, starting from "Entry 1".
		if (!wanted.empty() && !used(wanted))
			return wanted;
		const std::string base = wanted.empty() ? std::string("Entry") : wanted;
		for (size_t n = 1;; ++n)
		{
			std::string candidate = base + " " + std::to_string(n);
			if (!used(candidate))
				return candidate;
		}
	}

	void PropertiesListWidget::appendEntry(Properties properties)
	{
		Entry e;
		e.name = uniqueName(properties.name());
		// The stored name follows the unique one, so object name, entryName and retrieveValues
		// agree.
		properties.setName(e.name);
		e.row = new QFrame(this);
		e.row->setObjectName(fromUtf8(e.name));
		static_cast<QFrame*>(e.row)->setFrameShape(QFrame::StyledPanel);
		auto* rowLayout = new QHBoxLayout(e.row);
		rowLayout->setContentsMargins(4, 4, 4, 4);
		// PropertiesWidget::setProperties copies what it is given, so the editor keeps nothing of
		// this local.
		e.editor = new PropertiesWidget(&properties, e.row);
		e.editor->setObjectName(fromUtf8(e.name) + "_properties");
		auto* remove = new QToolButton(e.row);
		remove->setObjectName("removeButton");
		remove->setText("-");
		remove->setToolTip(tr("Remove"));
		rowLayout->addWidget(e.editor, 1);
		rowLayout->addWidget(remove, 0, Qt::AlignTop);
		QWidget* row = e.row;
		connect(remove, &QToolButton::clicked, this, [this, row] {
			// The row is looked up by pointer at click time because earlier removals shift
			// indices.
			auto it = std::find_if(m_entries.begin(), m_entries.end(), [row](const Entry& x) { return x.row == row; });
			if (it != m_entries.end())
				removeEntry(static_cast<int>(it - m_entries.begin()));
		});
		m_entriesLayout->addWidget(e.row);
		m_entries.push_back(e);
	}

	std::string PropertiesListWidget::addEntry()
	{
		Properties entry = m_template.value_or(Properties());
		appendEntry(std::move(entry));
		emit entriesChanged();
		return m_entries.back().name;
	}

	bool PropertiesListWidget::removeEntry(int index)
	{
		if (index < 0 || index >= entryCount())
			return false;
		QWidget* row = m_entries[static_cast<size_t>(index)].row;
		// The entry leaves the list and the row leaves the layout now, even though deletion waits.
		m_entries.erase(m_entries.begin() + index);
		row->hide();
		m_entriesLayout->removeWidget(row);
		// Later: the click that asked for this comes from a button inside the row.
		row->deleteLater();
		emit entriesChanged();
		return true;
	}

	std::string PropertiesListWidget::entryName(int index) const
	{
		return index >= 0 && index < entryCount() ? m_entries[static_cast<size_t>(index)].name : std::string();
	}

	PropertiesWidget* PropertiesListWidget::entryWidget(int index) const
	{
		return index >= 0 && index < entryCount() ? m_entries[static_cast<size_t>(index)].editor : nullptr;
	}

	void PropertiesListWidget::retrieveValues(Properties* properties) const
	{
		if (!properties)
			return;
		for (const auto& e : m_entries)
		{
			// Each entry is appended as a new child of its name; children already in the target
			// are not removed.
			Properties* child = properties->addSubProperties(e.name);
			e.editor->retrieveValues(child);
		}
	}
}
