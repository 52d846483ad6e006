#include "TestEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using HostTest::env;
using HostTest::pluginFolder;
using HostTest::runCommand;

namespace
{
	std::string host(const std::string& args)
	{
		return env("TESSARYN_HOST") + " --plugin-dir " + pluginFolder("good") + " " + args;
	}
}

TEST(TessarynHost, ListsTheBuiltPluginAndTheTestPlugins)
{
	std::string out;
	EXPECT_EQ(runCommand(host("plugins"), out), 0) << out;
	EXPECT_NE(out.find("Tessaryn.ROS"), std::string::npos) << out;
	EXPECT_NE(out.find("Tessaryn.HostTest\tHost test plug-in."), std::string::npos) << out;
}

TEST(TessarynHost, ListsAlgorithmsWithNamesAndIoMarks)
{
	std::string out;
	EXPECT_EQ(runCommand(host("algorithms"), out), 0) << out;
	EXPECT_NE(out.find("Test.MakeImages\tTest;Make Images\t-\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Test.Load\tIO;Test Load\tio\n"), std::string::npos) << out;
}

TEST(TessarynHost, RunsAnAlgorithmWithParameters)
{
	std::string out;
	EXPECT_EQ(runCommand(host("run Test.MakeImages count=3 width=8"), out), 0) << out;
	EXPECT_NE(out.find("status: 0"), std::string::npos) << out;
	EXPECT_NE(out.find("[0] frames: image set, 3 image(s), 8x3x1, 1 channel(s), pixel type 5121"), std::string::npos) << out;
	EXPECT_NE(out.find("[1] poses: tracking sequence, 3 sample(s)"), std::string::npos) << out;
}

struct FailingRun
{
	const char* args;
	int code;
	const char* message;
};

class TessarynHostErrors : public ::testing::TestWithParam<FailingRun>
{
};

TEST_P(TessarynHostErrors, GiveAClearMessageAndANonZeroExitCode)
{
	std::string out;
	EXPECT_EQ(runCommand(host(GetParam().args), out), GetParam().code) << out;
	EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, TessarynHostErrors,
	::testing::Values(FailingRun{"run Test.MakeImages fail=true", 3, "status: 1"},
		FailingRun{"run Test.Nope", 1, "unknown algorithm 'Test.Nope'"},
		FailingRun{"run Test.MakeImages count=abc", 2, "invalid value 'abc' for parameter 'count'"},
		FailingRun{"run Test.MakeImages colour=red", 2, "has no parameter 'colour'"},
		FailingRun{"run Test.MakeImages count", 2, "expected KEY=VALUE"}, FailingRun{"frobnicate", 2, "unknown command"},
		FailingRun{"", 2, "usage"}));

TEST(TessarynHost, ReportsRefusedPlugins)
{
	std::string out;
	EXPECT_EQ(runCommand(env("TESSARYN_HOST") + " --plugin-dir " + pluginFolder("wronghost") + " plugins", out), 1) << out;
	EXPECT_NE(out.find("built for another host"), std::string::npos) << out;
	out.clear();
	EXPECT_EQ(runCommand(env("TESSARYN_HOST") + " --plugin-dir " + pluginFolder("missingdep") + " plugins", out), 1) << out;
	EXPECT_NE(out.find("Tessaryn.Nonexistent"), std::string::npos) << out;
	out.clear();
	EXPECT_EQ(runCommand(env("TESSARYN_HOST") + " --plugin-dir /nonexistent/folder plugins", out), 1) << out;
	EXPECT_NE(out.find("cannot read plug-in folder /nonexistent/folder"), std::string::npos) << out;
}

TEST(TessarynHost, ShowsAndChangesTheSettingsStore)
{
	const auto dir = std::filesystem::temp_directory_path() / ("tessaryn-host-settings-" + std::to_string(::getpid()));
	std::filesystem::remove_all(dir);
	const std::string prefix = "XDG_CONFIG_HOME=" + dir.string() + " " + env("TESSARYN_HOST") + " settings ";
	std::string out;
	EXPECT_EQ(runCommand(prefix + "set Tessaryn::ROS::ROSPluginSettings worldTfFrame 'my map'", out), 0) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "show", out), 0) << out;
	EXPECT_NE(out.find((dir / "Tessaryn" / "settings.conf").string()), std::string::npos) << out;
	EXPECT_NE(out.find("[Tessaryn::ROS::ROSPluginSettings]\n  worldTfFrame = my map"), std::string::npos) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "remove Tessaryn::ROS::ROSPluginSettings/worldTfFrame", out), 0) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "remove Tessaryn::ROS::ROSPluginSettings/worldTfFrame", out), 1) << out;
	EXPECT_NE(out.find("nothing stored"), std::string::npos) << out;
	std::filesystem::remove_all(dir);
}

TEST(TessarynHost, StreamsAKindOfferedByAnAlgorithmAndPrintsItsSamples)
{
	std::string out;
	EXPECT_EQ(runCommand(host("stream 'Counter Stream' count=3 --frames 3"), out), 0) << out;
	EXPECT_NE(out.find("algorithm: Test.MakeStream, status 0"), std::string::npos) << out;
	EXPECT_NE(out.find("stream: Counter (data kind 5)"), std::string::npos) << out;
	EXPECT_NE(out.find("started (state 4)"), std::string::npos) << out;
	for (int i = 1; i <= 3; ++i)
		EXPECT_NE(out.find("sample " + std::to_string(i) + ": device " + std::to_string(i) + "000 ms (1970-01-01T00:00:0" + std::to_string(i) +
							   ".000Z), arrival " + std::to_string(i) + "005 ms, 1 image(s) 2x1x3 u8"),
			std::string::npos)
			<< out;
	EXPECT_NE(out.find("samples: 3 in"), std::string::npos) << out;

	std::string kinds;
	EXPECT_EQ(runCommand(host("stream --kinds"), kinds), 0) << kinds;
	EXPECT_NE(kinds.find("Counter Stream\tTest.MakeStream\tStream Kind\n"), std::string::npos) << kinds;
	EXPECT_NE(kinds.find("Broken Stream\tTest.MakeStream\tStream Kind\n"), std::string::npos) << kinds;
}

TEST(TessarynHost, StreamCommandFailuresHaveTheirOwnExitCodes)
{
	const std::vector<FailingRun> cases = {
		{"stream 'Broken Stream' --seconds 1", 4, "start failed"},
		{"stream 'Broken Stream' --start-attempts 2", 4, "start attempt 2\nstart failed"},
		{"stream 'Counter Stream' --start-attempts 0", 2, "--start-attempts needs a whole number of at least 1"},
		{"stream 'Counter Stream' count=1 --frames 2 --seconds 0.3", 5, "samples: 1 in"},
		{"stream 'No Such Stream'", 2, "no algorithm offers the stream kind 'No Such Stream'"},
		{"stream 'Counter Stream' colour=red", 2, "algorithm 'Test.MakeStream' has no parameter 'colour'"},
		{"stream 'Counter Stream' --frames many", 2, "--frames needs a whole number"},
		{"stream", 2, "usage: tessaryn-host stream KIND"},
	};
	for (const auto& c : cases)
	{
		std::string out;
		EXPECT_EQ(runCommand(host(c.args), out), c.code) << c.args << "\n" << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
	}
}

TEST(TessarynHost, RunSetsEntriesOfSubProperties)
{
	std::string out;
	EXPECT_EQ(runCommand(host("run Test.MakeStream 'Stream Properties/count=7'"), out), 0) << out;
	EXPECT_NE(out.find("[0] Counter: data of kind 5"), std::string::npos) << out;
	std::string bad;
	EXPECT_EQ(runCommand(host("run Test.MakeStream 'Stream Properties/colour=red'"), bad), 2) << bad;
	EXPECT_NE(bad.find("has no parameter 'Stream Properties/colour'"), std::string::npos) << bad;
}
