/*
 * Tests the plug-in loader end to end against shared libraries found through environment
 * variables. Each test builds its own PluginLoader and checks plugins() after a load or a folder
 * scan, then after initAll(). Refusals are checked through the returned error text: missing
 * symbols, a foreign host version, or an unknown dependency. The last test checks that loaded
 * libraries and their registered factories outlive the loader. init runs once, after the plug-ins
 * it depends on.
 */
#include "TestEnv.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Core/PluginLoader.h>
#include <Tessaryn/Core/TessarynLibPlugin.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

using HostTest::env;
using HostTest::pluginFolder;

TEST(PluginLoader, LoadsThePluginThroughItsExportedSymbols)
{
	Tessaryn::PluginLoader loader;
	std::string error;
	ASSERT_TRUE(loader.load(env("TESSARYN_PLUGIN"), error)) << error;
	ASSERT_EQ(loader.plugins().size(), 1u);
	const auto& p = *loader.plugins().front();
	EXPECT_EQ(p.id, "Tessaryn.ROS");
	ASSERT_NE(p.plugin, nullptr);
	EXPECT_EQ(p.plugin->description(), "Plugin for ROS and MoveIt integration.");
	EXPECT_EQ(p.descriptor.substr(p.descriptor.size() - 14), "pluginversion=");
	// Loading the same library a second time must fail because its id is already present.
	EXPECT_FALSE(loader.load(env("TESSARYN_PLUGIN"), error)) << "the same id twice";
}

TEST(PluginLoader, RefusesALibraryWithoutPluginSymbols)
{
	Tessaryn::PluginLoader loader;
	std::string error;
	// libc loads through the dynamic linker but exports none of the three plug-in symbols, so the
	// loader must reject it and keep nothing.
	EXPECT_FALSE(loader.load("libc.so.6", error));
	EXPECT_NE(error.find("not a Tessaryn plug-in"), std::string::npos) << error;
	EXPECT_TRUE(loader.plugins().empty());
}

TEST(PluginLoader, RefusesALibraryBuiltForAnotherHost)
{
	Tessaryn::PluginLoader loader;
	const auto errors = loader.loadFolder(pluginFolder("wronghost"));
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("another host"), std::string::npos) << errors[0];
	// The error quotes the library's own descriptor field, so a mismatch shows which host version
	// the plug-in expects.
	EXPECT_NE(errors[0].find("hostversion=4.4.0"), std::string::npos) << errors[0];
	EXPECT_TRUE(loader.plugins().empty());
}

TEST(PluginLoader, RefusesAPluginWithAnUnknownDependencyWithoutStartingIt)
{
	Tessaryn::PluginLoader loader;
	EXPECT_TRUE(loader.loadFolder(pluginFolder("missingdep")).empty());
	ASSERT_EQ(loader.plugins().size(), 1u);
	// initAll has to check dependencies before calling any init; MissingDependencyPlugin's init
	// calls std::abort, so reaching it would end the test run.
	const auto errors = loader.initAll(); // its init would abort the process
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("Tessaryn.Nonexistent"), std::string::npos) << errors[0];
	// A plug-in refused at start is also dropped from plugins().
	EXPECT_TRUE(loader.plugins().empty());
}

TEST(PluginLoader, StartsPluginsOnceAfterTheirDependenciesAndKeepsTheirLibrariesOpen)
{
	// TestPlugin's namespace-scope guard registers its id while the library is being loaded, so
	// the count should rise by exactly one.
	const auto before = Tessaryn::PluginAutoRegistrationGuard::registeredIds().size();
	std::string libraryPath;
	{
		Tessaryn::PluginLoader loader;
		EXPECT_TRUE(loader.loadFolder(pluginFolder("good")).empty());
		ASSERT_EQ(loader.plugins().size(), 2u);
		// Ids are sorted, so the dependent plug-in comes first and the loader must reorder before
		// starting anything.
		EXPECT_EQ(loader.plugins()[0]->id, "Tessaryn.AaaDependent");
		// DependentPlugin's init returns 1 unless "Test.MakeImages" is already registered, and
		// only TestPlugin::init registers it.
		EXPECT_TRUE(loader.initAll().empty()) << "the dependent plug-in starts only after the test plug-in";
		// A second initAll must neither fail nor start an already started plug-in again.
		EXPECT_TRUE(loader.initAll().empty());
		const auto* test = loader.find("Tessaryn.HostTest");
		ASSERT_NE(test, nullptr);
		libraryPath = test->path;
		// The counter is an extern "C" export of the test library, so it is looked up by its plain
		// name on the loader's handle.
		auto count = reinterpret_cast<int (*)()>(dlsym(test->handle, "tessarynTestPluginInitCount"));
		ASSERT_NE(count, nullptr);
		EXPECT_EQ(count(), 1) << "init runs once";
		EXPECT_EQ(Tessaryn::PluginAutoRegistrationGuard::registeredIds().size(), before + 1);
	}
	// The loader is gone, but the host still holds the plug-in's factory: its code must stay.
	void* stillThere = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
	// RTLD_NOLOAD returns a handle only if the library is still mapped, and it adds a reference
	// that the following dlclose releases.
	EXPECT_NE(stillThere, nullptr);
	if (stillThere)
		dlclose(stillThere);
	auto algorithm = Tessaryn::FactoryRegistry::get().instantiateAlgorithm("Test.MakeImages", {});
	ASSERT_NE(algorithm, nullptr);
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 0);
	// The output holds two items, the "frames" image set and the "poses" sequence, no matter how
	// many images count asks for.
	EXPECT_EQ(algorithm->takeOutput().size(), 2);
}
