/*
 * Tests the xacro helpers: listing the arguments a xacro file declares, expanding a file by
 * running a xacro script with the system Python, and the child process runner underneath. Each
 * test gets its own FakeInstallation. The test either installs the xacro script the installation
 * provides or writes inline Python as the script, to control the exit status, signals, stderr text
 * and output size. The log is captured per test and split by level with textsAt, so whole lists of
 * error and warning lines are compared.
 */
#include "FakeInstallation.h"

#include "runtime/ROSUtils.h"
#include "runtime/ROSUtilsInternal.h"

#include <Tessaryn/Core/Log.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

using namespace Tessaryn;
using Tessaryn::ROS::getXacroArgs;
using Tessaryn::ROS::loadXacroFile;
using Tessaryn::ROS::Internal::runChildProcess;

namespace
{
	// The interpreter the runner is pointed at. SetUp skips every test when it is absent, and the
	// expected xacro command line starts with it.
	const char* const kPython = "/usr/bin/python3";

	// Collects the texts at one level in capture order, so tests can compare complete line lists.
	std::vector<std::string> textsAt(const Log::CapturingSink& log, int level)
	{
		std::vector<std::string> out;
		for (const auto& r : log.records())
			if (r.level == level)
				out.push_back(r.text);
		return out;
	}

	class XacroTest : public ::testing::Test
	{
	protected:
		// GTEST_SKIP in SetUp keeps the test body from running.
		void SetUp() override
		{
			if (!std::filesystem::exists(kPython))
				GTEST_SKIP() << kPython << " is not installed";
		}

		/// The fixture description copied into the fake tree.
		Filesystem::Path armXacro() const
		{
			// The copy overwrites on each call, so every call yields the fixture file as shipped.
			const auto target = m_install.root() / "arm.urdf.xacro";
			std::filesystem::copy_file(RuntimeTest::FakeInstallation::fixture("xacro/arm.urdf.xacro"), target,
				std::filesystem::copy_options::overwrite_existing);
			return Filesystem::Path(target);
		}

		// A new installation for each test, so scripts installed or removed in one test do not
		// reach another.
		RuntimeTest::FakeInstallation m_install;
	};
}

// ---- Argument listing ---------------------------------------------------------------------------

TEST_F(XacroTest, ListsDeclaredArgumentsWithTheirDefaults)
{
	// Each element read is logged at debug level as 'Reading <tag>'. An argument declared without
	// a default maps to the text 'no default'.
	Log::CapturingSink log;
	const auto args = getXacroArgs(armXacro());
	ASSERT_TRUE(args);
	const std::unordered_map<std::string, std::string> expected = {{"robot_name", "arm"}, {"prefix", "no default"}};
	EXPECT_EQ(*args, expected);
	const auto debug = textsAt(log, Log::Debug);
	for (const std::string tag : {"xacro:arg", "link", "joint"})
		EXPECT_NE(std::find(debug.begin(), debug.end(), "Reading " + tag), debug.end()) << tag;
	EXPECT_TRUE(textsAt(log, Log::Error).empty());
}

TEST_F(XacroTest, LaterDeclarationOfAnArgumentWins)
{
	// a is declared with 1 and then with 2, and the map keeps 2. b has no default.
	const auto file = m_install.write("twice.xacro",
		"<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\"><xacro:arg name=\"a\" default=\"1\"/>"
		"<xacro:arg name=\"a\" default=\"2\"/><xacro:arg name=\"b\"/><link name=\"x\"/></robot>");
	const auto args = getXacroArgs(Filesystem::Path(file));
	ASSERT_TRUE(args);
	const std::unordered_map<std::string, std::string> expected = {{"a", "2"}, {"b", "no default"}};
	EXPECT_EQ(*args, expected);

	// A file without any xacro:arg gives an empty map, not nullopt.
	const auto none = getXacroArgs(Filesystem::Path(m_install.write("none.xacro", "<robot name=\"r\"><link name=\"x\"/></robot>")));
	ASSERT_TRUE(none);
	EXPECT_TRUE(none->empty());
}

// Only a missing file becomes nullopt with an error. Malformed XML, a root other than robot and an
// xacro:arg without a name raise property tree exceptions that reach the caller.
TEST_F(XacroTest, ArgumentListingOfBrokenFiles)
{
	{
		Log::CapturingSink log;
		EXPECT_FALSE(getXacroArgs(Filesystem::Path(m_install.root() / "missing.xacro")));
		EXPECT_EQ(textsAt(log, Log::Error), std::vector<std::string>{"File does not exist"});
	}
	// The XML reader's errors reach the caller.
	EXPECT_THROW(getXacroArgs(Filesystem::Path(m_install.write("bad.xacro", "<robot><link></robot>"))),
		boost::property_tree::xml_parser_error);
	EXPECT_THROW(getXacroArgs(Filesystem::Path(m_install.write("norobot.xacro", "<model/>"))), boost::property_tree::ptree_bad_path);
	EXPECT_THROW(getXacroArgs(Filesystem::Path(m_install.write("noname.xacro", "<robot><xacro:arg default=\"1\"/></robot>"))),
		boost::property_tree::ptree_bad_path);
}

// ---- Expansion with the stand-in script ---------------------------------------------------------

TEST_F(XacroTest, ExpandsKeepingBlankLinesAndLineEnds)
{
	m_install.installXacroStandIn();
	const auto file = armXacro();
	Log::CapturingSink log;
	const auto urdf = loadXacroFile(file, {"prefix:=left_"});
	ASSERT_TRUE(urdf) << (log.records().empty() ? "" : log.records().back().text);
	// xacro puts a blank line after its header comment: the description follows it.
	EXPECT_EQ(urdf->rfind("<?xml version=\"1.0\" ?>\n<!-- ====", 0), 0u) << *urdf;
	// Blank lines inside the output are kept exactly as the script wrote them: one after the
	// header comment and two after tool0.
	EXPECT_NE(urdf->find("-->\n\n<robot name=\"arm\">\n"), std::string::npos) << *urdf;
	EXPECT_NE(urdf->find("<link name=\"left_tool0\"/>\n\n\n  <joint name=\"left_flange\" type=\"fixed\">\n"), std::string::npos) << *urdf;
	const std::string tail = "  </joint>\n</robot>\n";
	// The output ends with its final line end intact.
	EXPECT_EQ(urdf->substr(urdf->size() - tail.size()), tail) << *urdf;

	// The logged command is the interpreter, then the script, then each argument, with the xacro
	// file last.
	EXPECT_EQ(textsAt(log, Log::Debug),
		std::vector<std::string>{"Running the xacro command: /usr/bin/python3 " + (m_install.scriptDir() / "xacro").string() +
								 " prefix:=left_ " + file.string()});
	EXPECT_TRUE(textsAt(log, Log::Error).empty());
	EXPECT_TRUE(textsAt(log, Log::Warning).empty());
}

TEST_F(XacroTest, ArgumentsReachTheScriptVerbatimWithoutAShell)
{
	m_install.installXacroStandIn();
	const auto marker = m_install.root() / "shell-ran";
	// value holds spaces, a semicolon, $(...), backticks and quotes. If a shell parsed the
	// command, the marker file would be created or the robot name would come out changed.
	const std::string value = "a b;$(touch " + marker.string() + ") `touch " + marker.string() + "` 'q' ";
	const auto urdf = loadXacroFile(armXacro(), {"robot_name:=" + value, "prefix:=p_"});
	ASSERT_TRUE(urdf);
	EXPECT_NE(urdf->find("<robot name=\"" + value + "\">"), std::string::npos) << *urdf;
	EXPECT_NE(urdf->find("<link name=\"p_base_link\"/>"), std::string::npos) << *urdf;
	EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(XacroTest, FailingXacroGivesNothingAndLogsItsErrorText)
{
	m_install.installXacroStandIn();
	Log::CapturingSink log;
	// "prefix" has no default and is not given.
	EXPECT_FALSE(loadXacroFile(armXacro(), {}));
	// The exit status comes first, followed by the script's stderr text as a separate error line.
	EXPECT_EQ(textsAt(log, Log::Error),
		(std::vector<std::string>{"xacro failed with exit status 2", "error: Undefined substitution argument prefix"}));
}

// Each case replaces the xacro script with inline Python. On success, stderr becomes a warning. A
// non-zero exit or a signal gives nullopt even when stdout holds a description. Empty stdout gives
// nullopt with no log line. Output made only of blank lines, or without a final line end, is
// returned as is.
TEST_F(XacroTest, SuccessIsJudgedByTheExitStatus)
{
	struct Case
	{
		const char* name;
		const char* script;
		std::optional<std::string> output;
		std::vector<std::string> errors;
		std::vector<std::string> warnings;
	};
	const std::vector<Case> cases = {
		{"warning on stderr, description on stdout",
			"import sys\nsys.stderr.write('warning: deprecated syntax\\n')\nsys.stdout.write('<robot name=\"r\"/>\\n')\n",
			std::string("<robot name=\"r\"/>\n"), {}, {"warning: deprecated syntax"}},
		{"description on stdout, then a failure",
			"import sys\nsys.stdout.write('<robot name=\"r\"/>\\n')\nsys.exit(1)\n", std::nullopt, {"xacro failed with exit status 1"}, {}},
		{"killed", "import os, signal, sys\nsys.stdout.write('<robot/>')\nsys.stdout.flush()\nos.kill(os.getpid(), signal.SIGKILL)\n",
			std::nullopt, {"xacro was ended by signal 9"}, {}},
		{"empty output", "pass\n", std::nullopt, {}, {}},
		{"blank lines only", "print()\nprint()\n", std::string("\n\n"), {}, {}},
		{"no final line end", "import sys\nsys.stdout.write('a\\n\\nb')\n", std::string("a\n\nb"), {}, {}},
	};
	const auto file = armXacro();
	for (const auto& c : cases)
	{
		// installScript overwrites the script of the previous case in place.
		m_install.installScript("xacro", c.script);
		Log::CapturingSink log;
		EXPECT_EQ(loadXacroFile(file, {}), c.output) << c.name;
		EXPECT_EQ(textsAt(log, Log::Error), c.errors) << c.name;
		EXPECT_EQ(textsAt(log, Log::Warning), c.warnings) << c.name;
	}
}

TEST_F(XacroTest, LargeOutputOnBothPipesIsReadWhole)
{
	// Far more than a pipe holds on both streams, interleaved: reading one stream to its end
	// before the other would leave the child blocked on the other pipe.
	m_install.installScript("xacro",
		"import sys\n"
		"for i in range(40000):\n"
		"    sys.stdout.write('<link name=\"l%07d\"/>\\n' % i)\n"
		"    sys.stderr.write('warning %07d\\n' % i)\n"
		"    if i % 1000 == 0:\n"
		"        sys.stdout.flush(); sys.stderr.flush()\n");
	// Each stdout line is 24 bytes ('<link name="l', seven digits, '"/>' and a line end), so the
	// expected text is 40000 × 24 = 960000 bytes.
	std::string expected;
	for (int i = 0; i < 40000; ++i)
	{
		char line[64];
		std::snprintf(line, sizeof(line), "<link name=\"l%07d\"/>\n", i);
		expected += line;
	}
	Log::CapturingSink log;
	const auto out = loadXacroFile(armXacro(), {});
	ASSERT_TRUE(out);
	EXPECT_EQ(out->size(), expected.size());
	// A plain == is used because EXPECT_EQ would print nearly a megabyte on failure.
	EXPECT_TRUE(*out == expected);
	const auto warnings = textsAt(log, Log::Warning);
	ASSERT_EQ(warnings.size(), 1u);
	// stderr comes back as a single warning of 40000 lines of 16 bytes each ('warning ', seven
	// digits and a line end), without the last line end: 639999 bytes.
	EXPECT_EQ(warnings[0].size(), 40000u * 16 - 1);
}

TEST_F(XacroTest, MissingFileOrScript)
{
	{
		m_install.installXacroStandIn();
		Log::CapturingSink log;
		// A missing input file gives a single 'File does not exist' error even though the script
		// is installed.
		EXPECT_FALSE(loadXacroFile(Filesystem::Path(m_install.root() / "missing.xacro"), {}));
		EXPECT_EQ(textsAt(log, Log::Error), std::vector<std::string>{"File does not exist"});
	}
	// With the script removed there are three errors. The first is the script lookup's own line
	// and the last is xacro's refusal to run; the middle line is not pinned here.
	std::filesystem::remove(m_install.scriptDir() / "xacro");
	Log::CapturingSink log;
	EXPECT_FALSE(loadXacroFile(armXacro(), {}));
	const auto errors = textsAt(log, Log::Error);
	ASSERT_EQ(errors.size(), 3u);
	EXPECT_EQ(errors[0], "Could not find the ROS python script xacro");
	EXPECT_EQ(errors[2], "xacro script not found, can't run xacro");
}

// ---- The child process runner -------------------------------------------------------------------

TEST_F(XacroTest, ChildProcessRunnerPassesArgumentsAndReportsHowTheChildEnded)
{
	// The arguments include a space, an empty string, $(...), * and quotes. Joined with |, the
	// output shows each one arrived intact, with the empty one appearing as nothing between two
	// bars.
	const std::vector<std::string> args = {"-c", "import sys; sys.stdout.write('|'.join(sys.argv[1:])); sys.exit(3)", "a b", "",
		"$(echo x)", "*", "\"q\""};
	const auto run = runChildProcess(kPython, args);
	ASSERT_TRUE(run);
	EXPECT_TRUE(run->exited);
	// A normal exit with status 3 is reported as exited but does not count as success.
	EXPECT_EQ(run->exitStatus, 3);
	EXPECT_FALSE(run->succeeded());
	EXPECT_EQ(run->output, "a b||$(echo x)|*|\"q\"");
	EXPECT_EQ(run->error, "");

	// The third argument is the number of bytes kept per stream. When the program cannot be
	// started, the result is nullopt and the reason is written through the last pointer.
	std::string why;
	EXPECT_FALSE(runChildProcess((m_install.root() / "no-such-program").string(), {}, 1024, &why));
	EXPECT_FALSE(why.empty());
}

TEST_F(XacroTest, ChildProcessInheritsNoOtherDescriptors)
{
	// Opened without close-on-exec, as some libraries open their sockets and files.
	const int fd = ::open("/dev/null", O_RDONLY);
	// A number of at least 3 shows the descriptor is not one of the standard streams.
	ASSERT_GE(fd, 3);
	const auto run = runChildProcess(kPython,
		{"-c", "import os, sys\ntry:\n    os.fstat(int(sys.argv[1])); print('open')\nexcept OSError:\n    print('closed')\n",
			std::to_string(fd)});
	::close(fd);
	ASSERT_TRUE(run);
	// The child finds this number closed, so open descriptors other than the three standard ones
	// are not passed on.
	EXPECT_EQ(run->output, "closed\n");
}

TEST_F(XacroTest, ChildProcessRunnerDrainsBeyondWhatItKeeps)
{
	// 1 MiB on each stream, of which 100 bytes are kept: the rest must still be read, or the
	// child would never end.
	const auto run = runChildProcess(kPython,
		{"-c", "import sys\nfor i in range(1024): sys.stdout.write('o' * 1024); sys.stderr.write('e' * 1024)\n"}, 100);
	ASSERT_TRUE(run);
	EXPECT_TRUE(run->succeeded());
	// Only the first 100 bytes of each stream are kept, and the truncated flags report that the
	// rest was dropped.
	EXPECT_EQ(run->output, std::string(100, 'o'));
	EXPECT_EQ(run->error, std::string(100, 'e'));
	EXPECT_TRUE(run->outputTruncated);
	EXPECT_TRUE(run->errorTruncated);
}
