/*
 * Checks the plug-in's exported entry points and what init sets up: the factories, the
 * environment, the rosbag log level, the ROSResources path handler and the settings page. init
 * writes into process-wide tables, so the fixture clears the settings dialog's static schema and
 * generators before and after each test, and clears the factory registry and the handler on
 * teardown, so that no test sees another's entries.
 */
#include "EnvironmentFixture.h"

#include "plugin/ROSAlgorithmFactory.h"
#include "plugin/ROSControllerFactory.h"
#include "plugin/ROSPlugin.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/SettingsDialog.h>
#include <Tessaryn/Robotics/PathHandler.h>

#include <rcutils/logging.h>

#include <gtest/gtest.h>

#include <algorithm>

// C-linkage entry points the plug-in defines, declared here so the test can call them directly.
extern "C"
{
	const char* tessarynPluginId();
	Tessaryn::TessarynLibPlugin* tessarynCreatePlugin();
	extern const char* const tessarynPluginDescriptor;
}

using Tessaryn::FactoryRegistry;
using Tessaryn::ROS::ROSAlgorithmFactory;
using Tessaryn::ROS::ROSControllerFactory;
using Tessaryn::ROS::ROSPlugin;

namespace
{
	class ROSPluginTest : public PluginTest::EnvironmentTest
	{
	protected:
		void SetUp() override
		{
			PluginTest::EnvironmentTest::SetUp();
			Tessaryn::SettingsDialog::m_customSettingsSchema.clear();
			Tessaryn::SettingsDialog::m_customSettingsWidgetGenerators.clear();
		}

		void TearDown() override
		{
			Tessaryn::SettingsDialog::m_customSettingsSchema.clear();
			Tessaryn::SettingsDialog::m_customSettingsWidgetGenerators.clear();
			FactoryRegistry::get().clear();
			Tessaryn::Robotics::IO::unregisterPathHandler("ROSResources");
			PluginTest::EnvironmentTest::TearDown();
		}

		// Counts handlers by name, so a duplicate registration shows as 2.
		static size_t handlersNamed(const std::string& name)
		{
			const auto handlers = Tessaryn::Robotics::IO::pathHandlers();
			return static_cast<size_t>(std::count_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.name == name; }));
		}
	};
}

TEST_F(ROSPluginTest, IdentityAndDescriptor)
{
	EXPECT_STREQ(tessarynPluginId(), "Tessaryn.ROS");
	EXPECT_STREQ(ROSPlugin::id(), tessarynPluginId());
	// The descriptor string must match exactly, including the empty pluginversion at the end.
	EXPECT_STREQ(tessarynPluginDescriptor,
		"__TESSARYN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=");

	std::unique_ptr<Tessaryn::TessarynLibPlugin> plugin(tessarynCreatePlugin());
	ASSERT_TRUE(dynamic_cast<ROSPlugin*>(plugin.get()));
	EXPECT_EQ(plugin->description(), "Plugin for ROS and MoveIt integration.");
	EXPECT_FALSE(plugin->author().empty());
	EXPECT_EQ(plugin->dependencies(), (std::vector<std::string>{"Tessaryn.Stream", "Tessaryn.Robotics", "Tessaryn.RGB-D"}));
	// registeredIds() returns a new vector per call: search one copy.
	const std::vector<std::string> ids = Tessaryn::PluginAutoRegistrationGuard::registeredIds();
	EXPECT_NE(std::find(ids.begin(), ids.end(), "Tessaryn.ROS"), ids.end());
}

TEST_F(ROSPluginTest, InitRegistersFactoriesEnvironmentLoggerLevelAndHandler)
{
	startWith({{"PATH", "/usr/bin"}});
	ROSPlugin::startupSettings.reset(); // init takes it
	ROSPlugin plugin;
	Tessaryn::Log::CapturingSink log;
	EXPECT_EQ(plugin.init(), 0);

	const auto algorithms = FactoryRegistry::get().algorithmFactories();
	const auto controllers = FactoryRegistry::get().controllerFactories();
	// Exactly one factory of each kind after a single init.
	ASSERT_EQ(algorithms.size(), 1u);
	ASSERT_EQ(controllers.size(), 1u);
	EXPECT_TRUE(dynamic_cast<const ROSAlgorithmFactory*>(algorithms[0]));
	EXPECT_TRUE(dynamic_cast<const ROSControllerFactory*>(controllers[0]));
	EXPECT_EQ(algorithms[0]->groupName(), "ROS");
	EXPECT_EQ(controllers[0]->groupName(), "ROS");

	ASSERT_TRUE(ROSPlugin::startupSettings);
	// The snapshot holds the PATH given at start as its only entry.
	EXPECT_EQ(ROSPlugin::startupSettings->path, std::vector<std::string>{"/usr/bin"});
	EXPECT_EQ(env("ROS_DISTRO"), "humble");
	EXPECT_EQ(env("PATH"), "/usr/bin:" + inInstall("lib/TessarynLib/ROS/bin"));
	// init sets rosbag2_storage's logger to WARN, and the missing failure message shows the call
	// succeeded.
	EXPECT_EQ(rcutils_logging_get_logger_level("rosbag2_storage"), RCUTILS_LOG_SEVERITY_WARN);
	EXPECT_EQ(log.count("Could not set rosbag log level"), 0u);
	EXPECT_EQ(handlersNamed("ROSResources"), 1u);
	EXPECT_TRUE(Tessaryn::GlobalSettings::group("Tessaryn::ROS::ROSPluginSettings")) << "the settings group is filled in";
}

// A second start in one process (the plug-in loaded again) must not add the paths again.
TEST_F(ROSPluginTest, SecondInitDoesNotGrowTheEnvironment)
{
	startWith({{"PATH", "/usr/bin"}, {"LD_LIBRARY_PATH", "/opt/lib"}});
	ROSPlugin::startupSettings.reset();
	ROSPlugin first;
	first.init();
	// Values after the first init are the reference; the second init rebuilds from the snapshot,
	// so they match and the handler stays registered once.
	const std::string path = env("PATH");
	const std::string libraries = env("LD_LIBRARY_PATH");
	ROSPlugin second;
	second.init();
	EXPECT_EQ(env("LD_LIBRARY_PATH"), libraries);
	EXPECT_EQ(env("PATH"), path);
	EXPECT_EQ(handlersNamed("ROSResources"), 1u);
}

TEST_F(ROSPluginTest, InitRegistersTheSettingsPageForTheGroup)
{
	using Tessaryn::SettingsDialog;
	const std::string group = "Tessaryn::ROS::ROSPluginSettings";
	ROSPlugin plugin;
	plugin.init();
	// init adds a schema under the group name with the same labels the settings store holds.
	const Tessaryn::Properties* schema = SettingsDialog::m_customSettingsSchema.subProperties(group);
	ASSERT_NE(schema, nullptr);
	EXPECT_EQ(schema->attribute("label"), std::optional<std::string>("ROS"));
	EXPECT_EQ(schema->paramAttribute("worldTfFrame", "label"), std::optional<std::string>("Frame ID"));
	EXPECT_EQ(schema->paramAttribute("defaultNamespace", "label"), std::optional<std::string>("Default Namespace"));
	EXPECT_TRUE(SettingsDialog::m_customSettingsWidgetGenerators[group]);

	// A schema already there stays; the generator is set again.
	auto own = std::make_unique<Tessaryn::Properties>(group);
	// The marker shows that the schema added first is kept rather than replaced by the plug-in's.
	own->setParam("marker", true);
	SettingsDialog::addCustomSettings(std::move(own));
	SettingsDialog::m_customSettingsWidgetGenerators.erase(group);
	ROSPlugin second;
	second.init();
	ASSERT_NE(SettingsDialog::m_customSettingsSchema.subProperties(group), nullptr);
	EXPECT_TRUE(SettingsDialog::m_customSettingsSchema.subProperties(group)->hasParam("marker"));
	// One group in total, so no second schema of the same name was added.
	EXPECT_EQ(SettingsDialog::m_customSettingsSchema.subPropertiesList().size(), 1u);
	EXPECT_TRUE(SettingsDialog::m_customSettingsWidgetGenerators[group]);
}
