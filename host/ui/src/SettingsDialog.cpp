/*
 * Lets the user edit the settings groups registered with addCustomSettings, one page per group.
 * The schema and the per-group widget generators are static and shared by every dialog, so a group
 * must be registered before a dialog is built. Each page is filled from the stored values
 * completed by the schema. Save merges each page's values into its stored group through
 * GlobalSettings before closing. Pages without a generator, or whose generator returns nothing,
 * use a generic property editor.
 */
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Gui/SettingsDialog.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <set>

namespace Tessaryn
{
	// One child per group: its name is the group's name in GlobalSettings and the key for its
	// generator.
	Properties SettingsDialog::m_customSettingsSchema("CustomSettings");
	std::map<std::string, SettingsDialog::WidgetGenerator> SettingsDialog::m_customSettingsWidgetGenerators;

	SettingsDialog::CustomSettingsWidget::~CustomSettingsWidget() = default;

	namespace
	{
		// The page of a group without a generator: its entries in a property editor.
		class GenericSettingsWidget : public SettingsDialog::CustomSettingsWidget
		{
		public:
			GenericSettingsWidget()
			{
				auto* layout = new QVBoxLayout(this);
				m_editor = new PropertiesWidget(nullptr, this);
				m_editor->setObjectName("settingsProperties");
				layout->addWidget(m_editor);
				layout->addStretch(1);
			}
			// A null p leaves the editor as it was.
			void configure(const Properties* p) override
			{
				if (p)
					m_editor->setProperties(p);
			}
			void configuration(Properties* p) const override { m_editor->retrieveValues(p); }

		private:
			PropertiesWidget* m_editor;
		};

		// Entries of `from` overwrite those of `into`; children of a name that `from` has replace
		// all children of that name (so entries removed from a list stay removed).
		void replaceInto(Properties& into, const Properties& from)
		{
			for (const auto& e : from.params())
			{
				into.setParamText(e.name, e.value, e.type);
				into.setParamType(e.name, e.type);
				into.setParamAttributes(e.name, e.attributes);
				if (e.defaultValue)
					into.setParamDefaultText(e.name, *e.defaultValue);
			}
			std::set<std::string> replaced;
			for (const Properties* child : from.subPropertiesList())
			{
				// The set makes the removal happen once per name, so several children of one name
				// in from all survive; otherwise each would remove the one added just before it.
				if (replaced.insert(child->name()).second)
					while (into.removeSubProperties(child->name()))
					{
					}
				into.addSubProperties(std::make_unique<Properties>(*child));
			}
		}

		// The stored group, completed with schema entries and children it lacks.
		Properties shownValues(const Properties& schema)
		{
			// With nothing stored, the schema itself is shown, defaults and all.
			auto stored = GlobalSettings::group(schema.name());
			if (!stored)
				return schema;
			// Stored values are kept, and entries that only the store has stay too.
			Properties values = *stored;
			values.setName(schema.name());
			for (const auto& e : schema.params())
				if (!values.hasParam(e.name))
				{
					values.setParamText(e.name, e.value, e.type);
					values.setParamAttributes(e.name, e.attributes);
					if (e.defaultValue)
						values.setParamDefaultText(e.name, *e.defaultValue);
				}
				else
				{
					// The schema knows how to present the entry; the store only keeps values.
					values.setParamType(e.name, e.type);
					if (values.paramAttributes(e.name).empty())
						values.setParamAttributes(e.name, e.attributes);
				}
			// Children are matched by name only; a stored child is kept exactly as stored.
			for (const Properties* child : schema.subPropertiesList())
				if (!values.subProperties(child->name()))
					values.addSubProperties(std::make_unique<Properties>(*child));
			return values;
		}
	}

	void SettingsDialog::addCustomSettings(std::unique_ptr<Properties> settings)
	{
		if (!settings)
			return;
		// Registering a group again replaces every child of that name, so the latest schema wins.
		while (m_customSettingsSchema.removeSubProperties(settings->name()))
		{
		}
		m_customSettingsSchema.addSubProperties(std::move(settings));
	}

	SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
	{
		setObjectName("SettingsDialog");
		setWindowTitle(tr("Settings"));
		auto* layout = new QVBoxLayout(this);
		auto* body = new QHBoxLayout();
		m_pageList = new QListWidget(this);
		m_pageList->setObjectName("pageList");
		m_pageList->setMaximumWidth(220);
		m_stack = new QStackedWidget(this);
		m_stack->setObjectName("pages");
		body->addWidget(m_pageList);
		body->addWidget(m_stack, 1);
		layout->addLayout(body, 1);
		auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
		buttons->setObjectName("buttons");
		buttons->button(QDialogButtonBox::Save)->setObjectName("saveButton");
		buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
		layout->addWidget(buttons);
		connect(buttons, &QDialogButtonBox::accepted, this, [this] {
			save();
			accept();
		});
		connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
		// List rows and stack pages are appended in step, so row i shows page i.
		connect(m_pageList, &QListWidget::currentRowChanged, m_stack, &QStackedWidget::setCurrentIndex);

		for (const Properties* group : m_customSettingsSchema.subPropertiesList())
		{
			Page page;
			page.group = group->name();
			std::unique_ptr<CustomSettingsWidget> widget;
			// An empty generator counts as none.
			if (auto it = m_customSettingsWidgetGenerators.find(page.group); it != m_customSettingsWidgetGenerators.end() && it->second)
				widget = it->second();
			if (!widget)
				widget = std::make_unique<GenericSettingsWidget>();
			// The page keeps a raw pointer: after release the scroll area owns the widget, and the
			// stack owns the scroll area.
			page.widget = widget.get();
			page.widget->setObjectName(QString::fromStdString(page.group));
			auto* scroll = new QScrollArea(m_stack);
			scroll->setWidgetResizable(true);
			scroll->setWidget(widget.release());
			m_stack->addWidget(scroll);
			// Listed under the group's label where it has one, not under its type name.
			m_pageList->addItem(QString::fromStdString(group->attribute("label").value_or(page.group)));
			fillPage(page);
			m_pages.push_back(page);
		}
		if (!m_pages.empty())
			m_pageList->setCurrentRow(0);
		resize(720, 480);
	}

	SettingsDialog::~SettingsDialog() = default;

	void SettingsDialog::fillPage(Page& page)
	{
		const Properties* schema = m_customSettingsSchema.subProperties(page.group);
		if (!schema || !page.widget)
			return;
		const Properties values = shownValues(*schema);
		page.widget->configure(&values);
	}

	// Returns the page widget, not the scroll area around it; null for an unknown group.
	QWidget* SettingsDialog::page(const std::string& group) const
	{
		for (const auto& p : m_pages)
			if (p.group == group)
				return p.widget;
		return nullptr;
	}

	// In registration order.
	std::vector<std::string> SettingsDialog::groups() const
	{
		std::vector<std::string> out;
		for (const auto& p : m_pages)
			out.push_back(p.group);
		return out;
	}

	void SettingsDialog::save()
	{
		for (auto& page : m_pages)
		{
			// Starts empty, so only what the page reports is merged; stored keys that the page
			// leaves out stay.
			Properties values(page.group);
			page.widget->configuration(&values);
			// Read after the page wrote: it may have removed keys of its group from the store.
			Properties stored = GlobalSettings::group(page.group).value_or(Properties(page.group));
			stored.setName(page.group);
			replaceInto(stored, values);
			GlobalSettings::setGroup(page.group, stored);
			// Pages that ask for it are refilled from the merged result, which shows any entries
			// the store kept.
			if (page.widget->updateWidget())
				fillPage(page);
		}
	}
}
