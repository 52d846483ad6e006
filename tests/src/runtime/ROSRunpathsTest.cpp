/*
 * Tests printRunpaths, which logs LD_LIBRARY_PATH and then the plug-in's run-time search path, and
 * logRunpathsOf, which logs the RPATH or RUNPATH of the object that holds a given address. Two
 * probe libraries give dynamic sections with known contents.
 */
#include "runtime/ROSUtils.h"
#include "runtime/ROSUtilsInternal.h"

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <cstdlib>

// Two small libraries of this suite: one linked with an RPATH only, one with no search path.
extern "C" int tessarynRunpathProbeWithRpath();
extern "C" int tessarynRunpathProbeWithoutPath();

using namespace Tessaryn;

TEST(ROSRunpathsTest, PrintsLibraryPathAndThePluginsRunpath)
{
	::setenv("LD_LIBRARY_PATH", "/opt/a:/opt/b", 1);
	Log::CapturingSink log;
	ROS::printRunpaths();
	const auto lines = log.records();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].level, Log::Info);
	EXPECT_EQ(lines[0].category, "ROS.ROSUtils");
	EXPECT_EQ(lines[0].text, "LD_LIBRARY_PATH: /opt/a:/opt/b");
	// The plug-in is linked with the default new-style tags: a RUNPATH.
	EXPECT_EQ(lines[1].level, Log::Info);
	// rfind at position 0 is a prefix test; the line must start with "RUNPATH: " and mention
	// $ORIGIN.
	EXPECT_EQ(lines[1].text.rfind("RUNPATH: ", 0), 0u) << lines[1].text;
	EXPECT_NE(lines[1].text.find("$ORIGIN"), std::string::npos) << lines[1].text;
}

TEST(ROSRunpathsTest, EmptyLibraryPathStillLogged)
{
	::unsetenv("LD_LIBRARY_PATH");
	Log::CapturingSink log;
	ROS::printRunpaths();
	ASSERT_FALSE(log.records().empty());
	EXPECT_EQ(log.records()[0].text, "LD_LIBRARY_PATH: ");
}

TEST(ROSRunpathsTest, ReadsRpathOrNothingFromTheObjectsOwnDynamicSection)
{
	// Calls both probes, whose results must add up to 3, before their addresses are used.
	ASSERT_EQ(tessarynRunpathProbeWithRpath() + tessarynRunpathProbeWithoutPath(), 3);
	{
		Log::CapturingSink log;
		// The function's address selects the library; exactly one line naming its RPATH is
		// expected.
		ROS::Internal::logRunpathsOf(reinterpret_cast<const void*>(&tessarynRunpathProbeWithRpath));
		const auto lines = log.records();
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0].text, "RPATH: /opt/tessaryn-rpath-probe");
	}
	Log::CapturingSink log;
	// A library with no search path logs nothing.
	ROS::Internal::logRunpathsOf(reinterpret_cast<const void*>(&tessarynRunpathProbeWithoutPath));
	EXPECT_TRUE(log.records().empty());
}
