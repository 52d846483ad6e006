#pragma once

#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Core/Flags.h>

#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class QListWidget;
class QStackedWidget;
class QPushButton;

namespace Tessaryn
{
	class PropertiesWidget;

	/// The host's settings dialog: one page per settings group of the custom settings schema,
	/// listed under the group's "label" attribute (its name when it has none).
	/// A group with a widget generator gets that page, the others a generic property editor.
	/// Pages are filled from the global settings store (the schema's values where the store
	/// has none); their values are read only when the user saves, and each group is then
	/// stored in the global settings store. Cancel leaves the store as it was.
	class SettingsDialog : public QDialog
	{
		Q_OBJECT
	public:
		/// A settings page: a `Configurable` that is a widget. The dialog calls `configure`
		/// with the group's properties when it opens, and `configuration` when the user saves.
		class CustomSettingsWidget : public Configurable, public QWidget
		{
		public:
			explicit CustomSettingsWidget(QWidget* parent = nullptr) : QWidget(parent) {}
			~CustomSettingsWidget() override;
			/// Whether the page changed what the store holds beyond its own values (the dialog
			/// then shows the stored group again); the base answers false.
			virtual bool updateWidget() { return false; }
		};
		using WidgetGenerator = std::function<std::unique_ptr<CustomSettingsWidget>()>;

		/// The settings groups the dialog shows: one sub-properties per group, named by it.
		static Properties m_customSettingsSchema;
		/// Page generators, by group name.
		static std::map<std::string, WidgetGenerator> m_customSettingsWidgetGenerators;

		/// Adds a group to the schema (named by the properties' name); a group of that name
		/// already there is replaced.
		static void addCustomSettings(std::unique_ptr<Properties> settings);

		/// Registers the settings class `Settings` (a `Configurable`) with the page `Widget`:
		/// adds its group, filled from a temporary `Settings`, unless the schema holds it,
		/// and sets the page generator. `Widget` is built with no arguments, or, when it takes
		/// content flags and a parent, with every content flag and no parent.
		template <typename Settings, typename Widget>
		static void addCustomSettingsWidget()
		{
			const std::string name = GlobalSettings::settingsName<Settings>();
			if (!m_customSettingsSchema.subProperties(name))
			{
				auto schema = std::make_unique<Properties>(name);
				{
					Settings settings;
					settings.configuration(schema.get());
				}
				addCustomSettings(std::move(schema));
			}
			m_customSettingsWidgetGenerators[name] = []() -> std::unique_ptr<CustomSettingsWidget> {
				if constexpr (std::is_default_constructible_v<Widget>)
					return std::make_unique<Widget>();
				else
					{
					using ContentFlags = Flags<typename Widget::Contents>;
					return std::make_unique<Widget>(ContentFlags(static_cast<typename ContentFlags::Underlying>(255)), nullptr);
				}
			};
		}

		explicit SettingsDialog(QWidget* parent = nullptr);
		~SettingsDialog() override;

		/// The page of a group (null when the schema has no such group).
		QWidget* page(const std::string& group) const;
		std::vector<std::string> groups() const;
		/// Reads every page and stores its group; what "Save" does before closing.
		void save();

	private:
		struct Page
		{
			std::string group;
			CustomSettingsWidget* widget = nullptr;
		};
		void fillPage(Page& page);

		std::vector<Page> m_pages;
		QListWidget* m_pageList;
		QStackedWidget* m_stack;
	};
}
