/*
 * Runs the tessaryn-host program as a shell command and checks its exit codes and printed text for
 * each command: listing plug-ins and algorithms, runs with parameters and configuration files, the
 * settings store and ROS workspaces, streams with saving and interrupts, the offscreen panel, and
 * bag imports. Most tests build their command through host(), which adds the program path and the
 * "good" plug-in folder. The answer is searched for expected substrings, and unwanted ones too,
 * through tables of FailingRun cases checked by expectRuns or by the parameterised suite. The bag
 * tests share one fixture bag that richBag writes once per process, and they read `run --help`
 * with helpKeys to build the keys they pass. Files go to per-test folders from workFolder, which
 * each test removes at its end.
 */
#include "TestEnv.h"

#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using HostTest::env;
using HostTest::pluginFolder;
using HostTest::runCommand;

namespace
{
	// Builds the full command line: the program named by TESSARYN_HOST, then the "good" plug-in
	// folder, then `args` unchanged. Quoting such as 'Counter Stream' keeps its spaces because
	// runCommand goes through a shell, which the VAR=value and `env -u` prefixes used elsewhere
	// also need.
	std::string host(const std::string& args)
	{
		return env("TESSARYN_HOST") + " --plugin-dir " + pluginFolder("good") + " " + args;
	}

	/// A folder of its own for the files one test writes.
	std::filesystem::path workFolder(const std::string& name)
	{
		// The process id keeps concurrent test processes apart. For example, name "save" in
		// process 4242 gives <temp>/tessaryn-host-save-4242.
		const auto dir = std::filesystem::temp_directory_path() / ("tessaryn-host-" + name + "-" + std::to_string(::getpid()));
		// Cleared first, so files left by an earlier process with the same id (such as an existing
		// saved.txt) cannot make a test see files it did not write.
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
		return dir;
	}

	// The whole file as one string. A file that cannot be opened gives empty text, which then
	// fails the comparison instead of throwing.
	std::string fileText(const std::filesystem::path& path)
	{
		std::ifstream in(path);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}
}

// The host's own ROS plug-in and the test plug-in are both listed; the test plug-in's line is its
// name, a tab and its description.
TEST(TessarynHost, ListsTheBuiltPluginAndTheTestPlugins)
{
	std::string out;
	EXPECT_EQ(runCommand(host("plugins"), out), 0) << out;
	EXPECT_NE(out.find("Tessaryn.ROS"), std::string::npos) << out;
	EXPECT_NE(out.find("Tessaryn.HostTest\tHost test plug-in."), std::string::npos) << out;
}

// Each algorithm line is the id, a tab, the category path and display name joined by ';', a tab,
// and an IO mark: '-' for a plain algorithm, 'io' for one under IO. The trailing newline proves
// the mark ends the line.
TEST(TessarynHost, ListsAlgorithmsWithNamesAndIoMarks)
{
	std::string out;
	EXPECT_EQ(runCommand(host("algorithms"), out), 0) << out;
	EXPECT_NE(out.find("Test.MakeImages\tTest;Make Images\t-\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Test.Load\tIO;Test Load\tio\n"), std::string::npos) << out;
}

// Parameters are KEY=VALUE words after the id. The outputs are printed with their index and name,
// each described by its data kind: here three images 8 wide and a pose sequence of as many
// samples.
TEST(TessarynHost, RunsAnAlgorithmWithParameters)
{
	std::string out;
	EXPECT_EQ(runCommand(host("run Test.MakeImages count=3 width=8"), out), 0) << out;
	EXPECT_NE(out.find("status: 0"), std::string::npos) << out;
	EXPECT_NE(out.find("[0] frames: image set, 3 image(s), 8x3, 1 channel(s), u8"), std::string::npos) << out;
	EXPECT_NE(out.find("[1] poses: tracking sequence, 3 sample(s)"), std::string::npos) << out;
}

// One command-line case: the arguments after the host prefix, the exit code expected, and a text
// the answer must contain.
struct FailingRun
{
	const char* args;
	int code;
	const char* message;
	/// A text the answer must not hold (a wrong reason, the general help); none when null.
	const char* absent = nullptr;
};

namespace
{
/// Runs each case as `host(prefix + args + suffix)` and checks its exit code and answer.
void expectRuns(const std::vector<FailingRun>& cases, const std::string& prefix = {}, const std::string& suffix = {})
{
	// EXPECT rather than ASSERT, so every case runs even after one fails. Each failure prints the
	// arguments and the full answer, so the case can be told apart.
	for (const auto& c : cases)
	{
		std::string out;
		EXPECT_EQ(runCommand(host(prefix + c.args + suffix), out), c.code) << c.args << "\n" << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
		// Cases that leave `absent` null skip the check that a text is missing.
		if (c.absent)
		{
			EXPECT_EQ(out.find(c.absent), std::string::npos) << c.args << "\n" << out;
		}
	}
}
}

// Empty fixture, needed only so that TEST_P can take FailingRun cases as its parameter.
class TessarynHostErrors : public ::testing::TestWithParam<FailingRun>
{
};

// Wrong command lines are named and refused; a command's --help is its own.
TEST_P(TessarynHostErrors, GiveAClearMessageAndTheirExitCode)
{
	// Same checks as expectRuns, but each case is its own test instance, so failures are reported
	// per case name.
	std::string out;
	EXPECT_EQ(runCommand(host(GetParam().args), out), GetParam().code) << out;
	EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
	if (GetParam().absent)
	{
		EXPECT_EQ(out.find(GetParam().absent), std::string::npos) << out;
	}
}

// These cases show the exit codes: 0 for help and listings, 1 for an unknown algorithm, 2 for a
// wrong command line or a value the key's type refuses, 3 when the algorithm's run ends with
// status 1, 5 when a stream run is cut off by --seconds. The two tracking cases with code 5 prove
// that Pose and Transform are accepted topic types, because the run starts and no 'invalid value'
// is printed. In the last case the relative name 'img' is resolved to /img before the loop check.
INSTANTIATE_TEST_SUITE_P(Cases, TessarynHostErrors,
	::testing::Values(FailingRun{"run Test.MakeImages fail=true", 3, "status: 1"},
		FailingRun{"run Test.Nope", 1, "unknown algorithm 'Test.Nope'"},
		FailingRun{"run Test.MakeImages count=abc", 2, "invalid value 'abc' for parameter 'count'"},
		FailingRun{"run Test.MakeImages colour=red", 2, "has no parameter 'colour' (valid keys: count, width, fail)"},
		FailingRun{"run Test.MakeImages --config /nonexistent/args.conf", 2, "cannot read the configuration file '/nonexistent/args.conf'"},
		FailingRun{"run Test.MakeImages count", 2, "expected KEY=VALUE"}, FailingRun{"frobnicate", 2, "unknown command"},
		FailingRun{"", 2, "usage"},
		// Values of nested entries are checked against the entry's type like parameters.
		FailingRun{"run Test.MakeStream 'Stream Properties/count=abc'", 2, "invalid value 'abc' for 'Stream Properties/count': it takes a whole number"},
		FailingRun{"run Test.MakeStream 'Stream Properties/count=1.5'", 2, "invalid value '1.5' for 'Stream Properties/count'"},
		FailingRun{"run ROS.ROSBag location=/nonexistent topics=/a selectedTopics/0/Selection/skip=-1", 2,
			"invalid value '-1' for 'selectedTopics/0/Selection/skip': it takes a whole number, 0 or more"},
		FailingRun{"run ROS.ROSBag location=/nonexistent topics=/a selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/isStatic=maybe", 2,
			"it takes true or false"},
		// Either tracking kind reads any of the four tracking types, and nothing else.
		FailingRun{"stream 'ROS Tracking Stream/Pose Stamped' topicName=/pose topicType=banana", 2,
			"invalid value 'banana' for 'topicType': it takes one of: geometry_msgs/Pose, geometry_msgs/PoseStamped, geometry_msgs/Transform, "
			"geometry_msgs/TransformStamped"},
		FailingRun{"stream 'ROS Tracking Stream/Transform Stamped' topicName=/pose topicType=geometry_msgs/Twist", 2,
			"invalid value 'geometry_msgs/Twist' for 'topicType': it takes one of: "},
		FailingRun{"stream 'ROS Tracking Stream/Pose Stamped' topicName=/cli/pose topicType=geometry_msgs/Pose --seconds 0", 5,
			"/cli/pose started (running)", "invalid value"},
		FailingRun{"stream 'ROS Tracking Stream/Transform Stamped' topicName=/cli/transform topicType=geometry_msgs/Transform --seconds 0", 5,
			"/cli/transform started (running)", "invalid value"},
		FailingRun{"stream --kinds", 0,
			"ROS Tracking Stream/Transform Stamped\tROS.InputStream\tROS Stream Type\n"
			"    topicType = geometry_msgs/TransformStamped  (Topic Type; one of: geometry_msgs/Pose, geometry_msgs/PoseStamped, geometry_msgs/Transform, "
			"geometry_msgs/TransformStamped)\n"},
		// An option where a command belongs, and the options of topics.
		FailingRun{"--bogus", 2, "tessaryn-host: unknown option '--bogus'", "unknown command '--bogus'"},
		FailingRun{"topics --bogus", 2, "tessaryn-host: topics: unknown option '--bogus'\nusage: tessaryn-host topics [--seconds S]"},
		FailingRun{"topics extra", 2, "tessaryn-host: topics: unexpected argument 'extra'"},
		FailingRun{"topics --seconds abc", 2, "--seconds needs a number of seconds from 0 to below 1000000, not 'abc'"},
		FailingRun{"topics --seconds -1", 2, "--seconds needs a number of seconds from 0 to below 1000000, not '-1'"},
		FailingRun{"topics --seconds", 2, "tessaryn-host: topics: --seconds needs a number of seconds\n"},
		FailingRun{"plugins --help", 0, "usage: tessaryn-host [--plugin-dir DIR]... plugins\nLists the loaded plug-ins", "commands:"},
		FailingRun{"algorithms --help", 0, "usage: tessaryn-host [--plugin-dir DIR]... algorithms\nLists the algorithms", "commands:"},
		FailingRun{"run --help", 0, "usage: tessaryn-host run ID [KEY=VALUE ...] [--config FILE] [--help]\nCreates the algorithm ID", "commands:"},
		FailingRun{"settings --help", 0, "usage: tessaryn-host settings [show]", "commands:"},
		FailingRun{"stream 'ROS Image Stream' 'topicName=/bad name!'", 2, "invalid value '/bad name!' for 'topicName': it takes a ROS topic name"},
		FailingRun{"stream 'Counter Stream' --frames 2.5", 2, "--frames needs a whole number"},
		// A typo inside an optional part: the right key is among the valid ones.
		FailingRun{"run ROS.ROSBag location=/nonexistent topics=/a selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingInstrumentNme=tool", 2,
			", selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingInstrumentName, "},
		// A relay onto a topic the run reads would republish its own samples without end.
		FailingRun{"stream 'ROS Image Stream' topicName=/img --relay 'ROS Image Stream' topicName=img", 2,
			"relay of /img: /img is read by a stream of this command; relaying onto it would loop"}));

// The relay target /cam matches the first stream's topic even with another stream between them.
// The command ends with code 2 before any stream prints 'started', so nothing was subscribed or
// relayed.
TEST(TessarynHost, RelayOntoATopicOfTheRunIsRefusedBeforeAnythingStarts)
{
	std::string out;
	EXPECT_EQ(runCommand(host("stream 'ROS Image Stream' topicName=/cam --and 'ROS Image Stream' topicName=/img --relay 'ROS Image Stream' topicName=/cam"), out), 2)
		<< out;
	EXPECT_NE(out.find("relaying onto it would loop"), std::string::npos) << out;
	EXPECT_EQ(out.find("started"), std::string::npos) << out;
}

// The test adds a second plug-in folder holding a file that is no shared library. The load failure
// is reported and makes the exit code 1, yet the requested run still goes ahead and prints status
// 0.
TEST(TessarynHost, ABrokenPluginFailsEveryCommandThatStillRuns)
{
	const auto dir = workFolder("broken");
	// A file named like a plug-in library with text content, so that opening it as a shared
	// library fails.
	std::ofstream(dir / "libBroken.so") << "not a shared library\n";
	std::string out;
	EXPECT_EQ(runCommand(host("--plugin-dir " + dir.string() + " run Test.MakeImages"), out), 1) << out;
	EXPECT_NE(out.find("cannot open " + (dir / "libBroken.so").string()), std::string::npos) << out;
	EXPECT_NE(out.find("status: 0"), std::string::npos) << "the command itself still runs\n" << out;
	std::filesystem::remove_all(dir);
}

// Three different plug-in folder faults, each with exit code 1: a plug-in built for another host,
// a plug-in whose dependency is named in the answer, and a folder that cannot be read. host() is
// not used here, so no good plug-ins are loaded alongside.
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
	// XDG_CONFIG_HOME points the settings store at this folder, so the user's own settings are
	// never read or changed. Removing it first makes the store start empty.
	const auto dir = std::filesystem::temp_directory_path() / ("tessaryn-host-settings-" + std::to_string(::getpid()));
	std::filesystem::remove_all(dir);
	const std::string prefix = "XDG_CONFIG_HOME=" + dir.string() + " " + env("TESSARYN_HOST") + " settings ";
	std::string out;
	// The quoted value 'my map' stays one argument; show prints it back without quotes under its
	// group and the group's label.
	EXPECT_EQ(runCommand(prefix + "set Tessaryn::ROS::ROSPluginSettings worldTfFrame 'my map'", out), 0) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "show", out), 0) << out;
	EXPECT_NE(out.find((dir / "Tessaryn" / "settings.conf").string()), std::string::npos) << out;
	EXPECT_NE(out.find("[Tessaryn::ROS::ROSPluginSettings] {label: 'ROS'}\n  worldTfFrame = my map"), std::string::npos) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "remove Tessaryn::ROS::ROSPluginSettings/worldTfFrame", out), 0) << out;
	out.clear();
	// Removing an entry that is already gone is not a success: the second remove returns 1 and
	// says nothing is stored.
	EXPECT_EQ(runCommand(prefix + "remove Tessaryn::ROS::ROSPluginSettings/worldTfFrame", out), 1) << out;
	EXPECT_NE(out.find("nothing stored"), std::string::npos) << out;

	// What the plug-ins do not declare is refused, naming what they do.
	const std::vector<FailingRun> refused = {
		{"set Tessaryn::ROS::Nonsense worldTfFrame x", 1, "unknown settings group 'Tessaryn::ROS::Nonsense' (groups: "},
		{"set Tessaryn::ROS::ROSPluginSettings worldFrame x", 1,
			"settings group 'Tessaryn::ROS::ROSPluginSettings' has no entry 'worldFrame' (entries: worldTfFrame, defaultNamespace)"},
		{"workspace add ws /nonexistent/ws", 1, "the ROS workspace /nonexistent/ws is no directory"},
		{"workspace remove nosuch", 1, "no ROS workspace named 'nosuch'"},
		// Not a name of one entry: "" would address the whole list, "x/y" an entry below "x".
		{"workspace remove ''", 2, "a ROS workspace name must not be empty or contain '/' (got '')"},
		{"workspace add x/y /tmp", 2, "a ROS workspace name must not be empty or contain '/' (got 'x/y')"},
		{"workspace add plain /tmp", 1, "the folder /tmp is no ROS workspace: it has neither setup.sh nor install/setup.sh"},
	};
	// Runs like expectRuns but with the settings prefix in place of host(), and without an
	// absent-text check.
	for (const auto& c : refused)
	{
		out.clear();
		EXPECT_EQ(runCommand(prefix + c.args, out), c.code) << c.args << "\n" << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
	}
	out.clear();
	// The refused commands stored nothing: neither the unknown group nor the unknown entry appears
	// in the store.
	EXPECT_EQ(runCommand(prefix + "show", out), 0) << out;
	EXPECT_EQ(out.find("Nonsense"), std::string::npos) << out;
	EXPECT_EQ(out.find("worldFrame ="), std::string::npos) << out;

	// Workspaces are added (enabled unless asked otherwise) and removed by name.
	const auto workspace = workFolder("ws");
	// A workspace with setup.sh at its top is accepted as is.
	std::ofstream(workspace / "setup.sh") << "# built\n";
	// This workspace has only install/setup.sh, so it is accepted only once
	// install/share/ament_index exists as well.
	const auto isolated = workFolder("isolated");
	std::filesystem::create_directories(isolated / "install");
	std::ofstream(isolated / "install" / "setup.sh") << "# built without --merge-install\n";
	out.clear();
	// Refused with code 1 while the ament_index folder is missing; the answer names which part is
	// there and which is not.
	EXPECT_EQ(runCommand(prefix + "workspace add isolated " + isolated.string(), out), 1) << out;
	EXPECT_NE(out.find("install/setup.sh is there but not install/share/ament_index"), std::string::npos) << out;
	std::filesystem::create_directories(isolated / "install" / "share" / "ament_index");
	// The same folder is accepted under another name once the folder it lacked exists. `out` is
	// not cleared here because only the exit code is checked.
	EXPECT_EQ(runCommand(prefix + "workspace add merged " + isolated.string(), out), 0) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "workspace add mine " + workspace.string(), out), 0) << out;
	EXPECT_EQ(runCommand(prefix + "workspace add off " + workspace.string() + " --disabled", out), 0) << out;
	// Names must be unique, whereas a path may be shared: 'off' was added with the same path as
	// 'mine', but a second 'mine' is refused.
	EXPECT_EQ(runCommand(prefix + "workspace add mine " + workspace.string(), out), 1) << out;
	EXPECT_NE(out.find("a ROS workspace named 'mine' exists already"), std::string::npos) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "show", out), 0) << out;
	// show nests each workspace under its name with its path and enabled flag; --disabled gives
	// false, and the default is true.
	EXPECT_NE(out.find("[mine]\n      rosWorkspacePath = " + workspace.string() + "\n      rosWorkspaceEnabled = true"), std::string::npos) << out;
	EXPECT_NE(out.find("[off]\n      rosWorkspacePath = " + workspace.string() + "\n      rosWorkspaceEnabled = false"), std::string::npos) << out;
	out.clear();
	// Removal by name drops only that entry; the other two workspaces stay, as the next show
	// proves.
	EXPECT_EQ(runCommand(prefix + "workspace remove mine", out), 0) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "show", out), 0) << out;
	EXPECT_EQ(out.find("[mine]"), std::string::npos) << out;
	EXPECT_NE(out.find("[off]"), std::string::npos) << out;
	EXPECT_NE(out.find("[merged]"), std::string::npos) << out;
	std::filesystem::remove_all(workspace);
	std::filesystem::remove_all(isolated);
	std::filesystem::remove_all(dir);
}

TEST(TessarynHost, AWorkspaceNamedWithASlashKeptFromBeforeIsRemovedByItsName)
{
	// The config folder holds a hand-written settings file whose workspace name carries a slash in
	// stored form. show lists it as [x/y], though `workspace add` now refuses such a name.
	const auto dir = workFolder("legacy");
	std::filesystem::create_directories(dir / "Tessaryn");
	// As an earlier version stored a workspace it let the user name "x/y".
	std::ofstream(dir / "Tessaryn" / "settings.conf") << "TessarynSettings 1\nbegin =\nbegin =Tessaryn::ROS::ROSPluginSettings\nbegin =rosWorkspaces\n"
														 "begin =x%2Fy\nparam =rosWorkspacePath 1 =/tmp\nparam =rosWorkspaceEnabled 2 =true\nend\nend\nend\nend\nend-of-settings\n";
	const std::string prefix = "XDG_CONFIG_HOME=" + dir.string() + " " + env("TESSARYN_HOST") + " settings ";
	std::string out;
	// ASSERT, because without the entry listed the removal below would test nothing.
	ASSERT_EQ(runCommand(prefix + "show", out), 0) << out;
	ASSERT_NE(out.find("[x/y]"), std::string::npos) << out;
	// Removal must reach the stored entry by its slash name, even though the same slash form is
	// refused for new names.
	EXPECT_EQ(runCommand(prefix + "workspace remove x/y", out), 0) << out;
	out.clear();
	EXPECT_EQ(runCommand(prefix + "show", out), 0) << out;
	EXPECT_EQ(out.find("[x/y]"), std::string::npos) << out;
	std::filesystem::remove_all(dir);
}

// With count=3 and --frames 3, sample i has device time i*1000 ms and arrival i*1000+5 ms. For i=2
// the line holds 'device 2000 ms (1970-01-01T00:00:02.000Z), arrival 2005 ms'. The '00:00:0'
// prefix limits the loop to single-digit i.
TEST(TessarynHost, StreamsAKindOfferedByAnAlgorithmAndPrintsItsSamples)
{
	std::string out;
	EXPECT_EQ(runCommand(host("stream 'Counter Stream' count=3 --frames 3"), out), 0) << out;
	// The stream kind is found through the algorithm that offers it, and the run prints that
	// algorithm's status before streaming.
	EXPECT_NE(out.find("algorithm: Test.MakeStream, status 0"), std::string::npos) << out;
	EXPECT_NE(out.find("stream: Counter (image stream)"), std::string::npos) << out;
	EXPECT_NE(out.find("started (running)"), std::string::npos) << out;
	for (int i = 1; i <= 3; ++i)
		EXPECT_NE(out.find("sample " + std::to_string(i) + ": device " + std::to_string(i) + "000 ms (1970-01-01T00:00:0" + std::to_string(i) +
							   ".000Z), arrival " + std::to_string(i) + "005 ms, 1 image(s) (2x1, 3 channel(s), u8)"),
			std::string::npos)
			<< out;
	EXPECT_NE(out.find("samples: 3 in"), std::string::npos) << out;

	std::string kinds;
	// --kinds prints the kind, the offering algorithm and the property naming the kind,
	// tab-separated, then one indented line per property with its default and what it takes.
	EXPECT_EQ(runCommand(host("stream --kinds"), kinds), 0) << kinds;
	// Each kind with the properties it takes.
	EXPECT_NE(kinds.find("Counter Stream\tTest.MakeStream\tStream Kind\n    count = 2  (a whole number)\n"), std::string::npos) << kinds;
	EXPECT_NE(kinds.find("Broken Stream\tTest.MakeStream\tStream Kind\n"), std::string::npos) << kinds;
}

// Stream runs have their own codes: 4 when the start fails (with --start-attempts 2 the second
// attempt is announced and fails too), 5 when --seconds ends the run before --frames are in, and 2
// for argument faults.
TEST(TessarynHost, StreamCommandFailuresHaveTheirOwnExitCodes)
{
	const std::vector<FailingRun> cases = {
		{"stream 'Broken Stream' --seconds 1", 4, "start failed"},
		{"stream 'Broken Stream' --start-attempts 2", 4, "start attempt 2\nCounter start failed"},
		{"stream 'Counter Stream' --start-attempts 0", 2, "--start-attempts needs a whole number of at least 1"},
		{"stream 'Counter Stream' count=1 --frames 2 --seconds 0.3", 5, "samples: 1 in"},
		{"stream 'No Such Stream'", 2, "no algorithm offers the stream kind 'No Such Stream'"},
		{"stream 'Counter Stream' colour=red", 2, "algorithm 'Test.MakeStream' has no parameter 'colour'"},
		{"stream 'Counter Stream' --frames many", 2, "--frames needs a whole number"},
		{"stream", 2, "usage: tessaryn-host stream KIND"},
	};
	// Cases run through host() unchanged, with no prefix or suffix.
	expectRuns(cases);
}

// Nested entries are set by their path below the algorithm's property. An unknown nested key is
// refused with code 2 and lists the valid keys, nested ones by their full path.
TEST(TessarynHost, RunSetsEntriesOfSubProperties)
{
	std::string out;
	EXPECT_EQ(runCommand(host("run Test.MakeStream 'Stream Properties/count=7'"), out), 0) << out;
	EXPECT_NE(out.find("[0] Counter: image stream"), std::string::npos) << out;
	std::string bad;
	EXPECT_EQ(runCommand(host("run Test.MakeStream 'Stream Properties/colour=red'"), bad), 2) << bad;
	EXPECT_NE(bad.find("has no parameter 'Stream Properties/colour' that takes 'red' (valid keys: location, Stream Kind, Stream Properties/count)"), std::string::npos) << bad;
}

// The configuration file takes one KEY=VALUE per line; '#' lines and blank lines are skipped and
// surrounding spaces are trimmed, as '  width=8  ' shows.
TEST(TessarynHost, RunReadsItsArgumentsFromAConfigurationFile)
{
	const auto dir = workFolder("config");
	std::ofstream(dir / "images.conf") << "# three wide images\n\ncount=3\n  width=8  \n";
	std::ofstream(dir / "bad.conf") << "count=3\nwidth\n";
	std::string out;
	EXPECT_EQ(runCommand(host("run Test.MakeImages --config " + (dir / "images.conf").string()), out), 0) << out;
	EXPECT_NE(out.find("[0] frames: image set, 3 image(s), 8x3, "), std::string::npos) << out;
	// Arguments after the file override it.
	out.clear();
	// Arguments after --config override it: count=1 replaces the file's count=3, while the file's
	// width=8 still holds.
	EXPECT_EQ(runCommand(host("run Test.MakeImages --config " + (dir / "images.conf").string() + " count=1"), out), 0) << out;
	EXPECT_NE(out.find("[0] frames: image set, 1 image(s), 8x3, "), std::string::npos) << out;
	out.clear();
	// A line without '=' is refused with code 2, naming the file, the line number and the text
	// found.
	EXPECT_EQ(runCommand(host("run Test.MakeImages --config " + (dir / "bad.conf").string()), out), 2) << out;
	EXPECT_NE(out.find("bad.conf:2: expected KEY=VALUE, got 'width'"), std::string::npos) << out;
	std::filesystem::remove_all(dir);
}

// Help always exits 0. For a run with arguments, help lists each key with its current value, so
// width shows the 5 given and count its default of 2.
TEST(TessarynHost, HelpOfTheHostAndOfEachCommand)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"--help", "exit codes:\n  0  success"},
		{"settings --help", "settings workspace add NAME PATH"},
		{"settings set --help", "settings set GROUP KEY VALUE"},
		{"run --help", "usage: tessaryn-host"},
		{"run Test.MakeImages width=5 --help", "keys of Test.MakeImages (KEY=VALUE, nested ones as SUB/.../ENTRY):\n  count = 2  (a whole number)\n  width = 5  (a whole number)\n"},
		// The IO keys, and the nested keys with their types once the topics are chosen.
		{"run ROS.ROSBag --help", "  location =   (a path: the file or folder it loads or saves)\n  topics =   (topic names separated by commas, "},
		{"run ROS.ROSBag location=/nonexistent topics=/a --help", "  selectedTopics/0/Selection/skip = 0  (a whole number, 0 or more)\n"},
		// Optional parts are listed although nothing set them yet.
		{"run ROS.ROSBag location=/nonexistent topics=/a --help",
		 "  selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingSource/lookupTransform/isStatic = false  (true or false)\n"},
		{"show --help", "usage: tessaryn-host show ID"},
		{"stream --help", "exit codes: 0 done, 2 wrong arguments or save target"},
		{"topics --help", "usage: tessaryn-host topics [--seconds S]"},
	};
	// Each case checks exit code 0 and one expected passage of that help.
	for (const auto& [args, text] : cases)
	{
		std::string out;
		EXPECT_EQ(runCommand(host(args), out), 0) << args << "\n" << out;
		EXPECT_NE(out.find(text), std::string::npos) << args << "\n" << out;
	}
}

// Two streams of one kind get distinct names, the second 'Counter_2'. Test.Save writes one line
// per stream with its sample count; with --frames 2 both have 2 although the first could give 3.
TEST(TessarynHost, StreamSavesUnderUniqueNamesAndChecksTheTargetBeforeStarting)
{
	const auto dir = workFolder("save");
	std::ofstream(dir / "taken.txt") << "kept\n";
	std::string out;
	// Two streams of one name are kept apart.
	ASSERT_EQ(runCommand(host("stream 'Counter Stream' count=2 --and 'Counter Stream' count=3 --frames 2 --save Test.Save " + (dir / "saved.txt").string()), out), 0)
		<< out;
	EXPECT_EQ(fileText(dir / "saved.txt"), "Counter: 2\nCounter_2: 2\n") << out;
	EXPECT_NE(out.find("Counter_2 sample 2: "), std::string::npos) << out;

	const std::string taken = (dir / "taken.txt").string();
	const std::string free = (dir / "new.txt").string();
	// Each save target is refused with code 2: an existing file, an unknown algorithm, and an
	// algorithm that cannot save streams.
	const std::vector<std::pair<std::string, std::string>> refused = {
		{"Test.Save " + taken, taken + " already exists: --save needs a new location"},
		{"Test.Saev " + free, "unknown algorithm 'Test.Saev' for --save"},
		{"Test.MakeImages " + free, "algorithm 'Test.MakeImages' cannot save what the streams receive"},
	};
	for (const auto& [target, message] : refused)
	{
		std::string refusedOut;
		EXPECT_EQ(runCommand(host("stream 'Counter Stream' count=2 --frames 2 --save " + target), refusedOut), 2) << target << "\n" << refusedOut;
		EXPECT_NE(refusedOut.find(message), std::string::npos) << target << "\n" << refusedOut;
		// Refused before anything was recorded.
		EXPECT_EQ(refusedOut.find("started"), std::string::npos) << target << "\n" << refusedOut;
	}
	// The refusals left the existing file as it was and created no new one.
	EXPECT_EQ(fileText(dir / "taken.txt"), "kept\n");
	EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
	std::filesystem::remove_all(dir);
}

TEST(TessarynHost, InterruptedStreamSavesWhatItReceivedAndExitsCleanly)
{
	const auto dir = workFolder("interrupt");
	// Both signals must lead to the same orderly end: streams stopped, what arrived saved, and
	// exit code 0.
	for (int signal : {SIGINT, SIGTERM})
	{
		const auto file = dir / ("saved-" + std::to_string(signal) + ".txt");
		// Run with a 300 s limit, so only the signal can end it within the test's waits.
		test_support::ChildProcess hostProcess({env("TESSARYN_HOST"), "--plugin-dir", pluginFolder("good"), "stream", "Counter Stream", "count=3", "--and",
			"Counter Stream", "count=2", "--seconds", "300", "--save", "Test.Save", file.string()});
		ASSERT_TRUE(hostProcess.started());
		// Both streams gave all they have; the command would wait on for minutes.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		// Reads output until the first stream's third and the second stream's second sample
		// appear, or for at most 60 s. After that point neither stream has more to give, so the
		// saved counts are fixed at 3 and 2.
		while (std::chrono::steady_clock::now() < end &&
			   (hostProcess.output().find("Counter sample 3:") == std::string::npos || hostProcess.output().find("Counter_2 sample 2:") == std::string::npos))
			hostProcess.read_some(std::chrono::milliseconds(100));
		// Sent even when the wait timed out; the checks below then fail with the output that was
		// collected.
		hostProcess.send_signal(signal);
		EXPECT_EQ(hostProcess.wait(std::chrono::seconds(60)), 0) << signal << "\n" << hostProcess.output();
		EXPECT_NE(hostProcess.output().find("interrupted: stopping the streams"), std::string::npos) << hostProcess.output();
		// The saved file holds every sample that arrived before the signal, for example 'Counter:
		// 3' for the stream made with count=3.
		EXPECT_EQ(fileText(file), "Counter: 3\nCounter_2: 2\n") << signal << "\n" << hostProcess.output();
	}
	std::filesystem::remove_all(dir);
}

// With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset, show must still write its screenshot,
// so it renders offscreen.
TEST(TessarynHost, ShowWithoutADisplayRendersOffscreenAndAMissingButtonFails)
{
	const auto dir = workFolder("show");
	std::string out;
	// No display and no platform asked for: a machine without a desktop.
	EXPECT_EQ(runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + host("show Test.MakeImages --screenshot " + (dir / "panel.png").string()), out), 0)
		<< out;
	EXPECT_TRUE(std::filesystem::exists(dir / "panel.png")) << out;
	out.clear();
	// An unknown button fails with code 1 before the screenshot, so never.png must not exist.
	EXPECT_EQ(runCommand(host("show Test.MakeImages --press noSuchButton --screenshot " + (dir / "never.png").string()), out), 1) << out;
	EXPECT_NE(out.find("no button 'noSuchButton' to press"), std::string::npos) << out;
	EXPECT_FALSE(std::filesystem::exists(dir / "never.png"));
	std::filesystem::remove_all(dir);
}

TEST(TessarynHost, CtrlCEndsEveryCommandAlsoWhenTheShellIgnoredIt)
{
	// A command started in the background of a script inherits SIGINT and SIGTERM ignored.
	struct Case
	{
		// The command's arguments after the host prefix.
		std::string args;
		// A text printed once the command is running, after which the signal is sent.
		std::string running;
	};
	const std::vector<Case> cases = {
		{"show Test.MakeImages", "showing Test.MakeImages"},
		{"topics --seconds 300", "discovering topics and TF frames for 300 s"},
		{"stream 'Counter Stream' count=1 --seconds 300", "Counter sample 1:"},
	};
	for (const auto& c : cases)
	{
		test_support::ChildProcess hostProcess(
			{"/bin/sh", "-c", "trap '' INT TERM; exec " + host(c.args)});
		ASSERT_TRUE(hostProcess.started());
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		// Stops waiting early if the child already exited, so a command that failed at once does
		// not hold the test for 60 s.
		while (std::chrono::steady_clock::now() < end && hostProcess.output().find(c.running) == std::string::npos && !hostProcess.exited())
			hostProcess.read_some(std::chrono::milliseconds(100));
		// Without the running text the signal would test nothing, so the case stops here.
		ASSERT_NE(hostProcess.output().find(c.running), std::string::npos) << c.args << "\n" << hostProcess.output();
		hostProcess.send_signal(SIGINT);
		// Each command would run its 300 s: ending well before that is the signal's doing, however
		// slowly a loaded machine tears the host down.
		EXPECT_EQ(hostProcess.wait(std::chrono::seconds(120)), 0) << c.args << "\n" << hostProcess.output();
		EXPECT_NE(hostProcess.output().find("interrupted"), std::string::npos) << c.args << "\n" << hostProcess.output();
	}
}

TEST(TessarynHost, AnUnreachableDisplayFallsBackToOffscreenWithOneLine)
{
	// DISPLAY=:97 names a display no server is expected to serve. The host must print one line of
	// its own, fall back to offscreen rendering, and still write the screenshot.
	const auto dir = workFolder("display");
	std::string out;
	// A display nobody serves, as after the SSH session that set it ended.
	EXPECT_EQ(runCommand("env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:97 " + host("show Test.MakeImages --screenshot " + (dir / "panel.png").string()), out), 0)
		<< out;
	EXPECT_TRUE(std::filesystem::exists(dir / "panel.png")) << out;
	EXPECT_NE(out.find("tessaryn-host: cannot reach the display (DISPLAY=:97); rendering offscreen\n"), std::string::npos) << out;
	// No 'xcb' text in the answer: Qt's own messages about the display are kept out, leaving the
	// single host line.
	EXPECT_EQ(out.find("xcb"), std::string::npos) << "Qt's own complaints are replaced by that line\n" << out;
	std::filesystem::remove_all(dir);
}

namespace
{
	/// The bag the import tests read: images, intrinsics, poses and TF (world -> base static,
	/// base -> tool and tool -> tool_tip updates), written once per run of the suite.
	const std::string& richBag()
	{
		// Written once per test process by the static initialiser; later calls return the same
		// path. An empty string marks a failed writer, and every bag test asserts against it.
		static const std::string bag = [] {
			// In the build tree, one folder per shard, replaced by the next run.
			const auto dir = HostTest::freshBuildFolder("host_app_richbag_" + env("GTEST_SHARD_INDEX"));
			std::string out;
			if (runCommand(env("WRITE_BAGIMPORT_FIXTURE") + " " + (dir / "rich").string(), out) != 0)
				return std::string();
			// The writer's last line is taken as the bag path: trailing newlines are dropped, then
			// the text after the last newline is kept. With no newline at all, find_last_of gives
			// npos, and npos+1 wraps to 0, so the whole text is the path.
			while (!out.empty() && out.back() == '\n')
				out.pop_back();
			return out.substr(out.find_last_of('\n') + 1);
		}();
		return bag;
	}

	/// The keys a `run ID ... --help` lists, with the notes that follow each (its type).
	std::map<std::string, std::string> helpKeys(const std::string& help)
	{
		// Example: the line '  count = 2  (a whole number)' gives the key 'count' with notes 'a
		// whole number'.
		std::map<std::string, std::string> keys;
		std::istringstream in(help);
		for (std::string line; std::getline(in, line);)
		{
			// Only indented lines are keys. rfind with position 0 tests whether the line starts
			// with two spaces.
			if (line.rfind("  ", 0) != 0)
				continue;
			line = line.substr(line.find_first_not_of(' '));
			const auto equals = line.find(" = ");
			// The last '  (' starts the notes. The substr below skips those three characters and
			// drops the closing ')': for 'count = 2  (a whole number)', notes=9, start 12, length
			// 27-9-4=14.
			const auto notes = line.rfind("  (");
			if (equals == std::string::npos || notes == std::string::npos)
				continue;
			keys[line.substr(0, equals)] = line.substr(notes + 3, line.size() - notes - 4);
		}
		return keys;
	}

	/// The one key of the help that ends with `suffix`; empty (and a failure) when there is not
	/// exactly one.
	std::string keyEndingWith(const std::map<std::string, std::string>& keys, const std::string& suffix)
	{
		// Collects the matches and records a test failure unless there is exactly one.
		std::vector<std::string> found;
		for (const auto& [key, notes] : keys)
			if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
				found.push_back(key);
		EXPECT_EQ(found.size(), 1u) << "keys ending with " << suffix;
		// An empty key makes the command that uses it go wrong visibly instead of matching a key
		// by chance.
		return found.size() == 1 ? found[0] : std::string();
	}
}

// What `run --help` lists for a bag's topics is what a run of those topics takes, per kind:
// TF from the bag, images (with a TF tracking source of their own), poses; a topic whose kind
// cannot be told (the bag lacks it, or cannot be opened) takes, and lists, every kind's keys.
TEST(TessarynHost, BagHelpListsTheKeysEachTopicKindTakes)
{
	// Without the fixture bag every case below would fail for the wrong reason.
	ASSERT_FALSE(richBag().empty());
	const auto dir = workFolder("bag-help");
	const std::string notABag = (dir / "notabag.db3").string();
	// A file with a bag's extension but no bag inside, so the topic kind cannot be told from it.
	std::ofstream(notABag) << "not a bag\n";
	struct Case
	{
		std::string topics;
		std::vector<std::string> listed;
		std::vector<std::string> notListed;
		// Cases use the fixture bag unless they name another location.
		std::string location = richBag();
	};
	// The keys of every topic kind at index 0, which a topic of unknown kind must list.
	const std::vector<std::string> everyKind = {"selectedTopics/0/Selection/skip", "selectedTopics/0/Selection/indexRange",
		"selectedTopics/0/Selection/timeRange", "selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingInstrumentName",
		"selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingSource/lookupTransform/destFrameId",
		"selectedTopics/0/TrackingImportOptions/trackingInstrumentName",
		"selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/destFrameId",
		"selectedTopics/0/TrackingImportOptions/trackingSource/triggeringTransform/originFrameId"};
	// An unknown topic in the real bag, in a file that is no bag and in a missing file all list
	// every kind's keys. TF topics take tracking options, image topics take image options with
	// their own TF source, and pose topics take neither; PlaybackOptions is never listed.
	const std::vector<Case> cases = {
		{"/nosuch", everyKind, {"PlaybackOptions"}},
		{"/nosuch", everyKind, {"PlaybackOptions"}, notABag},
		{"/nosuch", everyKind, {"PlaybackOptions"}, (dir / "missing.db3").string()},
		{"/tf",
			{"location", "topics", "selectedTopics/0/Selection/skip", "selectedTopics/0/Selection/indexRange", "selectedTopics/0/Selection/timeRange",
				"selectedTopics/0/TrackingImportOptions/trackingInstrumentName",
				"selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/destFrameId",
				"selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/originFrameId",
				"selectedTopics/0/TrackingImportOptions/trackingSource/triggeringTransform/destFrameId",
				"selectedTopics/0/TrackingImportOptions/trackingSource/triggeringTransform/originFrameId"},
			{"ImageImportOptions", "PlaybackOptions"}},
		{"/cam/image_raw",
			{"location", "topics", "selectedTopics/0/Selection/indexRange", "selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingInstrumentName",
				"selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingSource/lookupTransform/destFrameId"},
			{"TrackingImportOptions", "timeRange", "PlaybackOptions"}},
		{"/pose", {"location", "topics", "selectedTopics/0/Selection/skip", "selectedTopics/0/Selection/indexRange"},
			{"ImageImportOptions", "TrackingImportOptions", "timeRange", "PlaybackOptions"}},
		// Each topic of a list by its own kind.
		{"/pose,/tf,/cam/image_raw",
			{"selectedTopics/0/Selection/indexRange", "selectedTopics/1/TrackingImportOptions/trackingSource/lookupTransform/destFrameId",
				"selectedTopics/2/ImageImportOptions/imageTrackingSource/trackingInstrumentName"},
			{"selectedTopics/0/ImageImportOptions", "selectedTopics/0/TrackingImportOptions", "selectedTopics/1/ImageImportOptions",
				"selectedTopics/2/TrackingImportOptions"}},
	};
	// For each case: the help lists the expected keys with non-empty notes, omits the unwanted
	// parts, and a run setting all listed keys is not refused as a wrong command line.
	for (const auto& c : cases)
	{
		std::string out;
		EXPECT_EQ(runCommand(host("run ROS.ROSBag location=" + c.location + " topics=" + c.topics + " --help"), out), 0) << out;
		const auto keys = helpKeys(out);
		for (const auto& key : c.listed)
		{
			// The notes must say what the key takes, so a listed key with empty notes fails too.
			EXPECT_TRUE(keys.count(key)) << c.topics << ": " << key << "\n" << out;
			// With what it takes.
			EXPECT_FALSE(keys.count(key) && keys.at(key).empty()) << key << "\n" << out;
		}
		for (const auto& part : c.notListed)
			EXPECT_EQ(out.find(part), std::string::npos) << c.topics << ": " << part << "\n" << out;
		// The keys listed are taken all at once (a selection by time or by index, not both).
		auto valueFor = [](const std::string& key) {
			// The first ending found picks the value: ranges get '0 1', isStatic gets 'false',
			// skip gets '0', and every other key gets 'x'.
			for (const auto& [ending, value] : std::vector<std::pair<std::string, std::string>>{{"Range", "0 1"}, {"isStatic", "false"}, {"skip", "0"}})
				if (key.find(ending) != std::string::npos)
					return value;
			return std::string("x");
		};
		std::string run;
		std::string keyValues;
		// Every listed selectedTopics key is set except the topic's own selectedTopic and any
		// timeRange, since a run takes a selection by time or by index, not both.
		for (const auto& [key, notes] : keys)
			if (key.rfind("selectedTopics/", 0) == 0 && key.find("/selectedTopic") == std::string::npos && key.find("timeRange") == std::string::npos)
				keyValues += " '" + key + "=" + valueFor(key) + "'";
		// Code 2 would mean a listed key was refused. Other failures are allowed, such as loading
		// a missing file or an unknown topic.
		EXPECT_NE(runCommand(host("run ROS.ROSBag location=" + c.location + " topics=" + c.topics + keyValues), run), 2)
			<< c.topics << " at " << c.location << keyValues << "\n" << run;
	}
	std::filesystem::remove_all(dir);
}

// A TF import written from the help alone, as a user who has not read the README would.
TEST(TessarynHost, ATfImportWrittenFromTheHelpGivesTheSamples)
{
	ASSERT_FALSE(richBag().empty());
	std::string help;
	// The help for the /tf topic supplies the key paths, so the test does not depend on how the
	// paths are built.
	ASSERT_EQ(runCommand(host("run ROS.ROSBag location=" + richBag() + " topics=/tf --help"), help), 0) << help;
	const auto keys = helpKeys(help);
	// Keys are found by their endings: instrument 'tool', a lookup from 'tool' to 'world', and a
	// triggering transform from 'tool' to 'base'. A missing or ambiguous key fails in
	// keyEndingWith.
	const std::string tracking = " " + keyEndingWith(keys, "/trackingInstrumentName") + "=tool " + keyEndingWith(keys, "/lookupTransform/destFrameId") +
		"=world " + keyEndingWith(keys, "/lookupTransform/originFrameId") + "=tool " + keyEndingWith(keys, "/triggeringTransform/destFrameId") + "=base " +
		keyEndingWith(keys, "/triggeringTransform/originFrameId") + "=tool";
	std::string out;
	EXPECT_EQ(runCommand(host("run ROS.ROSBag location=" + richBag() + " topics=/tf" + tracking), out), 0) << help << out;
	// The fixture's seven TF samples of the tracked instrument span 0.6 s.
	EXPECT_NE(out.find("tracking sequence, 7 sample(s), time 1700000000.001 s to 1700000000.601 s"), std::string::npos) << help << out;
	// The range the help names limits the samples.
	out.clear();
	// indexRange '1 3' keeps samples 1 to 3, both ends included: three samples, from .101 s to
	// .301 s in the expected line.
	EXPECT_EQ(runCommand(host("run ROS.ROSBag location=" + richBag() + " topics=/tf" + tracking + " '" + keyEndingWith(keys, "/indexRange") + "=1 3'"), out), 0)
		<< out;
	EXPECT_NE(out.find("tracking sequence, 3 sample(s), time 1700000000.101 s to 1700000000.301 s"), std::string::npos) << out;
}

// A key a run of those topics does not take is refused with the keys it does take; a key it
// takes with a value it cannot read, with what that key takes.
TEST(TessarynHost, BagKeysAreRefusedWithWhatTheTopicsTake)
{
	ASSERT_FALSE(richBag().empty());
	// Each case's arguments follow this prefix; the trailing space separates them.
	const std::string bag = "run ROS.ROSBag location=" + richBag() + " ";
	// Unknown keys list the keys the chosen topics take, and for /tf no image keys. Without topics
	// only location and topics are valid. A bad value for a known key says what it takes and does
	// not claim the key is unknown. Keys of another topic kind are refused as unknown.
	const std::vector<FailingRun> cases = {
		{"topics=/tf bogus=1", 2, "has no parameter 'bogus' (valid keys: location, topics, selectedTopics/0/selectedTopic, selectedTopics/0/Selection/skip, "},
		{"topics=/tf bogus=1", 2, ", selectedTopics/0/TrackingImportOptions/trackingSource/lookupTransform/destFrameId, ", "ImageImportOptions"},
		{"bogus=1", 2, "(valid keys: location, topics", "valid keys: none"},
		{"topics=/tf selectedTopics/0/Selection/indexRange=2", 2, "invalid value '2' for 'selectedTopics/0/Selection/indexRange': it takes ", "has no parameter"},
		{"topics=/tf selectedTopics/0/Selection/indexRange=2,3", 2, "invalid value '2,3' for 'selectedTopics/0/Selection/indexRange': it takes "},
		// Parts of another kind of topic.
		{"topics=/tf selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingInstrumentName=tool", 2,
			"has no parameter 'selectedTopics/0/ImageImportOptions/imageTrackingSource/trackingInstrumentName' that takes 'tool' (valid keys: location, topics, "},
		{"topics=/cam/image_raw selectedTopics/0/TrackingImportOptions/trackingInstrumentName=tool", 2,
			"has no parameter 'selectedTopics/0/TrackingImportOptions/trackingInstrumentName'"},
		{"topics=/pose 'selectedTopics/0/Selection/timeRange=1 2'", 2, "has no parameter 'selectedTopics/0/Selection/timeRange'"},
	};
	// The bag prefix goes before each case's arguments.
	expectRuns(cases, bag);
}

// Every command refuses an option it does not know, naming it.
TEST(TessarynHost, EveryCommandRefusesAnUnknownOption)
{
	// Each command refuses an unknown option or extra argument with code 2 and its own name in the
	// message. The absent texts show it did no work first, such as listing plug-ins or starting a
	// stream. The last case shows that '-1' after '=' is a value: the run goes ahead and ends with
	// status 1, code 3.
	const std::vector<FailingRun> cases = {
		{"plugins --bogus", 2, "tessaryn-host: plugins: unknown option '--bogus'\n", "Tessaryn.ROS"},
		{"plugins extra", 2, "tessaryn-host: plugins: unexpected argument 'extra'\n", "Tessaryn.ROS"},
		{"algorithms --bogus", 2, "tessaryn-host: algorithms: unknown option '--bogus'\n", "ROS.ROSBag"},
		{"algorithms -x", 2, "tessaryn-host: algorithms: unknown option '-x'\n", "ROS.ROSBag"},
		{"settings --bogus", 2, "tessaryn-host: settings: unknown option '--bogus'\n", "file: "},
		{"settings show --bogus", 2, "tessaryn-host: settings: unknown option '--bogus'\n", "file: "},
		{"settings remove --bogus", 2, "tessaryn-host: settings: unknown option '--bogus'\n"},
		{"settings set Tessaryn::ROS::ROSPluginSettings worldTfFrame map --bogus", 2, "tessaryn-host: settings: unknown option '--bogus'\n"},
		{"settings workspace add ws /tmp --bogus", 2, "tessaryn-host: settings: unknown option '--bogus'\n"},
		{"run --bogus", 2, "tessaryn-host: run: unknown option '--bogus'\n"},
		{"run Test.MakeImages --bogus", 2, "tessaryn-host: run: unknown option '--bogus'\n", "status:"},
		{"show --bogus", 2, "tessaryn-host: show: unknown option '--bogus'\n", "unknown algorithm"},
		{"show Test.MakeImages --bogus", 2, "tessaryn-host: show: unknown option '--bogus'\n", "showing"},
		{"stream 'Counter Stream' --bogus", 2, "--bogus", "started"},
		{"topics --bogus", 2, "tessaryn-host: topics: unknown option '--bogus'\n"},
		// A negative number is a value, not an option.
		{"run Test.MakeImages count=-1", 3, "status: 1", "unknown option"},
	};
	expectRuns(cases);
}

// A button that is not there: the panel's buttons by object name (what --press takes), with
// the text they show.
TEST(TessarynHost, PressingAMissingButtonListsThePanelsButtons)
{
	// The listing names each button by object name, which --press takes, followed by its shown
	// text in parentheses. A press by the shown text therefore fails and points to the name to
	// use.
	const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
		{"show Test.MakeImages --press Compute", {"no button 'Compute' to press; the buttons of this panel: ", "computeButton ('Compute')"}},
		// The bag panel's buttons, as its dialog labels them.
		{"show ROS.ROSBag --press 'Load file'",
			{"no button 'Load file' to press; the buttons of this panel: ", "pushButton_load ('Load file')", "toolButton_add ("}},
	};
	const auto dir = workFolder("press");
	for (const auto& [args, texts] : cases)
	{
		std::string out;
		// Code 1, and the screenshot is never written, because the press fails first.
		EXPECT_EQ(runCommand(host(args + " --screenshot " + (dir / "never.png").string()), out), 1) << args << "\n" << out;
		for (const auto& text : texts)
			EXPECT_NE(out.find(text), std::string::npos) << args << "\n" << out;
	}
	EXPECT_FALSE(std::filesystem::exists(dir / "never.png"));
	std::filesystem::remove_all(dir);
}

TEST(TessarynHost, AStreamsNotesAreAboutItsOwnTopicNotOneWhoseNameBeginsWithIt)
{
	// A camera sending Bayer images, which its stream says it cannot read, on a topic whose
	// name begins with that of a silent one.
	test_support::ChildProcess camera({env("STREAMS_TEST_PEER"), "images", "/hostcli_notes/cam2", "64", "48", "bayer_rggb8", "reliable", "50", "120"});
	std::string out;
	// Both image streams run for 6 s without the test plug-in folder, and the run ends with code
	// 5.
	EXPECT_EQ(runCommand(env("TESSARYN_HOST") +
						  " stream 'ROS Image Stream' topicName=/hostcli_notes/cam --and 'ROS Image Stream' topicName=/hostcli_notes/cam2 --seconds 6",
				  out),
		5)
		<< out;
	// The note about the unreadable encoding belongs to the Bayer topic only.
	EXPECT_NE(out.find("Topic /hostcli_notes/cam2 carries bayer_rggb8 images"), std::string::npos) << out;
	// The ': ' right after the name keeps this search from matching a line about
	// /hostcli_notes/cam2.
	EXPECT_NE(out.find("/hostcli_notes/cam: no sample after 3 s"), std::string::npos) << out;
	// The Bayer topic had messages arriving, so it gets no silence note.
	EXPECT_EQ(out.find("/hostcli_notes/cam2: no sample after 3 s"), std::string::npos) << out;
	// The closing line does not give the other stream's error as the silent one's.
	const size_t closing = out.find("/hostcli_notes/cam: no sample received");
	ASSERT_NE(closing, std::string::npos) << out;
	EXPECT_EQ(out.substr(closing, out.find('\n', closing) - closing).find("cam2"), std::string::npos) << out;
}
