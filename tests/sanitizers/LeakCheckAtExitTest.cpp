// The leak check at exit, in the environment the suites run in, of a process that loaded a
// library with thread-local data: it scans that data without crashing and still reports a leak.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace
{
	std::string env(const char* name)
	{
		const char* value = std::getenv(name);
		return value ? value : "";
	}

	/// Runs the probe in `mode`; its exit code, and what it wrote to either stream in `out`.
	int runProbe(const std::string& mode, std::string& out)
	{
		const std::string command = env("THREAD_LOCAL_EXIT_PROBE") + " " + env("THREAD_LOCAL_MODULE") + " " + mode + " 2>&1";
		FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return -1;
		char buffer[4096];
		for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
			out.append(buffer, n);
		const int status = pclose(pipe);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	struct ExitCase
	{
		const char* mode;
		bool leaks;
	};

	void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.mode; }

	class LeakCheckAtExit : public ::testing::TestWithParam<ExitCase>
	{
	};
}

TEST_P(LeakCheckAtExit, ScansThreadLocalDataOfALoadedLibraryAndReportsOnlyTheLeak)
{
	ASSERT_FALSE(env("THREAD_LOCAL_EXIT_PROBE").empty());
	std::string out;
	const int code = runProbe(GetParam().mode, out);
	EXPECT_EQ(out.find("LeakSanitizer has encountered a fatal error"), std::string::npos) << out;
	if (GetParam().leaks)
	{
		EXPECT_NE(code, 0) << out;
		// The lost allocation, not those that only thread-local data points to.
		EXPECT_NE(out.find("leaked in 1 allocation(s)"), std::string::npos) << out;
		EXPECT_NE(out.find("leak_from_module"), std::string::npos) << out;
	}
	else
	{
		EXPECT_EQ(code, 0) << out;
		EXPECT_EQ(out.find("detected memory leaks"), std::string::npos) << out;
	}
}

INSTANTIATE_TEST_SUITE_P(Probe, LeakCheckAtExit, ::testing::Values(ExitCase{"hold", false}, ExitCase{"leak", true}),
	[](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.mode); });
