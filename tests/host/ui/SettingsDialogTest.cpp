/*
 * Tests the settings dialog with a settings type and its custom page (CameraSettings, CameraPage)
 * and with a group registered only as a schema. Registration fills SettingsDialog's static schema
 * and generator map, which the fixture empties before and after each test, while PrivateSettings
 * gives each test its own settings file. The dialog builds one page per group and fills it through
 * configure(); only Save reads pages back through configuration() and writes the result to
 * GlobalSettings, and Cancel writes nothing.
 */
#include "QtTestEnvironment.h"

#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Gui/PropertiesListWidget.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Gui/SettingsDialog.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Tessaryn;

namespace UiTest
{
	// Settings as plug-ins keep them: load the group when built.
	class CameraSettings : public Configurable
	{
	public:
		Parameter<std::string> frame{"frame", "world", this};
		Parameter<int> rate{"rate", 30, this};
		// Loads the stored group into the parameters on construction, so a new instance sees
		// whatever the dialog saved.
		CameraSettings() { GlobalSettings::load(GlobalSettings::settingsName<CameraSettings>(), *this); }
	};

	// A page with a plain editor and a list, like a plug-in's settings page.
	class CameraPage : public SettingsDialog::CustomSettingsWidget
	{
	public:
		enum Contents : unsigned
		{
			Lenses = 1
		};
		CameraPage(Flags<Contents> contents, QWidget* parent) : CustomSettingsWidget(parent), m_contents(contents)
		{
			auto* layout = new QVBoxLayout(this);
			m_editor = new PropertiesWidget(nullptr, this);
			m_list = new PropertiesListWidget(nullptr, this);
			layout->addWidget(m_editor);
			layout->addWidget(m_list);
			Properties lens;
			lens.setParam("focal", 8.0);
			m_list->setAddTemplate(lens);
		}
		// Splits one group: the plain parameters go to the editor and the "lenses" sub-group to
		// the list; the copy keeps the lenses out of the editor, and null input leaves the page as
		// built.
		void configure(const Properties* p) override
		{
			if (!p)
				return;
			Properties plain = *p;
			plain.removeSubProperties("lenses");
			m_editor->setProperties(&plain);
			m_list->setProperties(p->subProperties("lenses"));
		}
		// Writes the page back into p: the editor's values, then a "lenses" sub-group, created if
		// absent and cleared before refilling, so entries removed from the list also leave the
		// store.
		void configuration(Properties* p) const override
		{
			++s_reads;
			m_editor->retrieveValues(p);
			Properties* lenses = p->subProperties("lenses", true);
			lenses->clear();
			m_list->retrieveValues(lenses);
		}
		Flags<Contents> m_contents;
		PropertiesListWidget* m_list;
		// Counts configuration() calls over all pages; SetUp resets it so each test counts its own
		// reads.
		static inline int s_reads = 0;

	private:
		PropertiesWidget* m_editor;
	};

	class SettingsDialogTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The registries are static and shared by every test, so stale registrations would
			// leak between tests without this.
			SettingsDialog::m_customSettingsSchema.clear();
			SettingsDialog::m_customSettingsWidgetGenerators.clear();
			CameraPage::s_reads = 0;
		}
		void TearDown() override
		{
			SettingsDialog::m_customSettingsSchema.clear();
			SettingsDialog::m_customSettingsWidgetGenerators.clear();
		}
		PrivateSettings m_settings;
		// Key of the CameraSettings group in the dialog and in GlobalSettings; the first test
		// shows it is the qualified class name.
		const std::string m_group = GlobalSettings::settingsName<CameraSettings>();
	};

	TEST_F(SettingsDialogTest, RegistrationAddsTheGroupOnceAndAlwaysSetsTheGenerator)
	{
		EXPECT_EQ(m_group, "UiTest::CameraSettings");
		SettingsDialog::addCustomSettingsWidget<CameraSettings, CameraPage>();
		const Properties* schema = SettingsDialog::m_customSettingsSchema.subProperties(m_group);
		ASSERT_NE(schema, nullptr);
		// The schema is taken from a CameraSettings instance, so it carries the parameters'
		// defaults.
		EXPECT_EQ(schema->paramText("frame").value_or(""), "world");
		ASSERT_EQ(SettingsDialog::m_customSettingsWidgetGenerators.count(m_group), 1u);

		// The page is built with every content flag and no parent.
		auto page = SettingsDialog::m_customSettingsWidgetGenerators[m_group]();
		auto* camera = dynamic_cast<CameraPage*>(page.get());
		ASSERT_NE(camera, nullptr);
		EXPECT_EQ(camera->m_contents.value(), 255u);
		EXPECT_EQ(camera->parent(), nullptr);

		// A second registration keeps the schema (no second group) but replaces the generator.
		SettingsDialog::m_customSettingsWidgetGenerators[m_group] = nullptr;
		// The generator was set to null first, so this call's replacement of it can be seen at the
		// next check.
		SettingsDialog::addCustomSettingsWidget<CameraSettings, CameraPage>();
		EXPECT_EQ(SettingsDialog::m_customSettingsSchema.subPropertiesList().size(), 1u);
		EXPECT_TRUE(static_cast<bool>(SettingsDialog::m_customSettingsWidgetGenerators[m_group]));
	}

	TEST_F(SettingsDialogTest, SaveStoresThePageValuesAndCancelChangesNothing)
	{
		SettingsDialog::addCustomSettingsWidget<CameraSettings, CameraPage>();
		{
			SettingsDialog dialog;
			auto* page = dynamic_cast<CameraPage*>(dialog.page(m_group));
			ASSERT_NE(page, nullptr);
			page->findChild<QLineEdit*>("frame")->setText("map");
			page->m_list->addEntry();
			// Clicking through QTest makes the button's own signal close the dialog, as a user's
			// click would.
			QTest::mouseClick(dialog.findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
			EXPECT_EQ(dialog.result(), QDialog::Rejected);
		}
		EXPECT_EQ(CameraPage::s_reads, 0) << "a cancelled page is never read";
		EXPECT_FALSE(GlobalSettings::group(m_group).has_value()) << "Cancel writes nothing";

		{
			SettingsDialog dialog;
			auto* page = dynamic_cast<CameraPage*>(dialog.page(m_group));
			ASSERT_NE(page, nullptr);
			EXPECT_EQ(page->findChild<QLineEdit*>("frame")->text(), "world") << "the cancelled edit is gone";
			page->findChild<QLineEdit*>("frame")->setText("map");
			// The rate is typed as text but comes back from the store as the int 60.
			page->findChild<QLineEdit*>("rate")->setText("60");
			page->m_list->addEntry();
			// Each new entry is made from the list's add template (focal 8.0), so two entries
			// become two lens sub-groups.
			page->m_list->addEntry();
			QTest::mouseClick(dialog.findChild<QPushButton*>("saveButton"), Qt::LeftButton);
			EXPECT_EQ(dialog.result(), QDialog::Accepted);
		}
		// Exactly one read: the cancelled dialog read nothing and Save read its page once.
		EXPECT_EQ(CameraPage::s_reads, 1);
		auto stored = GlobalSettings::group(m_group);
		ASSERT_TRUE(stored.has_value());
		EXPECT_EQ(stored->paramText("frame").value_or(""), "map");
		EXPECT_EQ(stored->param<int>("rate").value_or(0), 60);
		ASSERT_NE(stored->subProperties("lenses"), nullptr);
		EXPECT_EQ(stored->subProperties("lenses")->subPropertiesList().size(), 2u);
		// A new CameraSettings loads from the store in its constructor, as plug-in code would see
		// the saved value.
		CameraSettings reread;
		EXPECT_EQ(reread.frame.value(), "map");

		// Reopened: shows the stored values; removing a list entry and saving removes it from the store.
		{
			SettingsDialog dialog;
			auto* page = dynamic_cast<CameraPage*>(dialog.page(m_group));
			EXPECT_EQ(page->findChild<QLineEdit*>("frame")->text(), "map");
			ASSERT_EQ(page->m_list->entryCount(), 2);
			page->m_list->removeEntry(0);
			// save() is called directly here instead of through the button.
			dialog.save();
		}
		// Two lenses became one: configuration() clears "lenses" before refilling, so the removed
		// entry does not linger.
		EXPECT_EQ(GlobalSettings::group(m_group)->subProperties("lenses")->subPropertiesList().size(), 1u);
	}

	TEST_F(SettingsDialogTest, GroupWithoutGeneratorGetsAGenericPage)
	{
		// A schema with no generator: the dialog builds a generic page from the schema's
		// parameters and shows the stored value, not the default.
		auto schema = std::make_unique<Properties>("Plain::Settings");
		schema->setParam("name", std::string("default"));
		schema->setParamAttributes("name", "label: 'Name'");
		SettingsDialog::addCustomSettings(std::move(schema));
		Properties stored("Plain::Settings");
		stored.setParam("name", std::string("stored"));
		// "other" is stored but not in the schema, so the generic page never shows it.
		stored.setParam("other", 5);
		GlobalSettings::setGroup("Plain::Settings", stored);

		SettingsDialog dialog;
		QWidget* page = dialog.page("Plain::Settings");
		ASSERT_NE(page, nullptr);
		auto* name = page->findChild<QLineEdit*>("name");
		ASSERT_NE(name, nullptr);
		EXPECT_EQ(name->text(), "stored");
		name->setText("edited");
		dialog.save();
		auto after = GlobalSettings::group("Plain::Settings");
		ASSERT_TRUE(after.has_value());
		EXPECT_EQ(after->paramText("name").value_or(""), "edited");
		EXPECT_EQ(after->param<int>("other").value_or(0), 5) << "stored entries the page does not show survive";
	}
}
