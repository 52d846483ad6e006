// Parameter values, setting and reading them on the main node and on another process's nodes,
// and reading parameter files.

#include "RuntimeTestSupport.h"

#include "runtime/ROSManager.h"
#include "runtime/ROSParameters.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/parameter.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Tessaryn::Log::CapturingSink;
using Tessaryn::ROS::ROSParameter;
using Tessaryn::ROS::ROSParameterManager;
using Tessaryn::ROS::TessarynROSManager;
using Value = ROSParameter::Value;

namespace fs = std::filesystem;

namespace
{
	using NamedValues = std::vector<std::pair<std::string, Value>>;

	// Pairs each name with its value and sorts them, so comparisons ignore order but keep
	// duplicates such as the two "gain" entries.
	NamedValues namedValues(const std::vector<ROSParameter>& parameters)
	{
		NamedValues values;
		for (const auto& parameter : parameters)
			values.emplace_back(parameter.getName(), parameter.value());
		std::sort(values.begin(), values.end());
		return values;
	}

	// One parameter of each alternative, with names that are not valid in node names.
	std::vector<ROSParameter> typedParameters(const std::string& stem)
	{
		// The order here matches rosTypes in TypedParametersOnTheMainNode index by index.
		return {
			ROSParameter(stem + ".flag", true),
			ROSParameter(stem + ".ratio", 0.25),
			ROSParameter(stem + ".count", -7),
			ROSParameter(stem + ".label", "text"),
			ROSParameter(stem + ".speeds", std::vector<double>{0.5, 1.5}),
			ROSParameter(stem + ".ids", std::vector<int>{1, -2, 3}),
			ROSParameter(stem + ".joints", std::vector<std::string>{"j1", "j2"}),
		};
	}
}

// ---- Values --------------------------------------------------------------------------------

TEST(ROSParameterValue, ReadsBackEveryRosTypeAsTheDocumentedAlternative)
{
	// An unset parameter reads as false; a 64-bit integer keeps its low 32 bits, so (1 << 32) + 5
	// = 4294967301 reads as 5; byte and bool arrays read as the integer 0.
	const struct
	{
		rclcpp::Parameter parameter;
		Value expected;
	} cases[] = {
		{rclcpp::Parameter("unset"), false},
		{rclcpp::Parameter("b", true), true},
		{rclcpp::Parameter("i", int64_t{3}), 3},
		{rclcpp::Parameter("wide", (int64_t{1} << 32) + 5), 5},
		{rclcpp::Parameter("negative", int64_t{-9}), -9},
		{rclcpp::Parameter("d", 2.5), 2.5},
		{rclcpp::Parameter("s", std::string("text")), std::string("text")},
		{rclcpp::Parameter("bytes", std::vector<uint8_t>{1, 2}), 0},
		{rclcpp::Parameter("bools", std::vector<bool>{true}), 0},
		{rclcpp::Parameter("ints", std::vector<int64_t>{(int64_t{1} << 32) + 5, -1}), std::vector<int>{5, -1}},
		{rclcpp::Parameter("doubles", std::vector<double>{0.5}), std::vector<double>{0.5}},
		{rclcpp::Parameter("strings", std::vector<std::string>{"a", "b"}), std::vector<std::string>{"a", "b"}},
	};
	for (const auto& c : cases)
	{
		const ROSParameter parameter(c.parameter);
		EXPECT_EQ(parameter.getName(), c.parameter.get_name());
		// The name passes through unchanged, and the value is checked against the expected
		// alternative.
		EXPECT_EQ(parameter.value(), c.expected) << c.parameter.get_name();
	}
}

TEST(ROSParameterValue, BuiltValuesReadBackUnchanged)
{
	EXPECT_EQ(ROSParameter("n", 3).value(), Value(3));
	EXPECT_EQ(ROSParameter("s", "text").value(), Value(std::string("text")));
	EXPECT_EQ(ROSParameter("v", std::vector<int>{1, -2}).value(), Value(std::vector<int>{1, -2}));
}

TEST(ROSParameterValue, CopiesAreIndependent)
{
	ROSParameter original("a", 1);
	ROSParameter copy(original);
	// Assigning to the copy leaves the original's name and value untouched, and later the other
	// way round.
	copy = ROSParameter("b", "text");
	EXPECT_EQ(original.getName(), "a");
	EXPECT_EQ(original.value(), Value(1));
	original = copy;
	copy = ROSParameter("c", 2.0);
	EXPECT_EQ(original.getName(), "b");
	EXPECT_EQ(original.value(), Value(std::string("text")));
}

TEST(ROSParameterValue, MapKeepsTheFirstOfSharedNamesAndNamesKeepOrderAndDuplicates)
{
	std::vector<ROSParameter> parameters{ROSParameter("x", 1), ROSParameter("y", 2), ROSParameter("x", 3)};
	// Both the lvalue and rvalue forms keep the first "x" (value 1) and drop the later one.
	for (const auto& map : {ROSParameter::vectorToMap(parameters), ROSParameter::vectorToMap(std::vector<ROSParameter>(parameters))})
	{
		ASSERT_EQ(map.size(), 2u);
		EXPECT_EQ(map.at("x").value(), Value(1));
		EXPECT_EQ(map.at("y").value(), Value(2));
	}
	// The names list keeps input order and the duplicate "x".
	EXPECT_EQ(ROSParameter::vectorToVectorOfNames(parameters), (std::vector<std::string>{"x", "y", "x"}));
}

// ---- Parameter files -----------------------------------------------------------------------

namespace
{
	// Points the temporary directory (TMPDIR) at a fresh folder of its own, so that what the
	// reader leaves behind can be seen; the input files live in a second folder.
	class ROSParameterFile : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The old TMPDIR is saved so TearDown can put it back or unset it.
			const char* previous = std::getenv("TMPDIR");
			m_previousTmp = previous ? std::optional<std::string>(previous) : std::nullopt;
			const fs::path base = fs::temp_directory_path();
			std::string pattern = (base / "tessaryn-param-test-XXXXXX").string();
			// mkdtemp replaces XXXXXX in place and creates the directory, so pattern then holds
			// the real path.
			ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
			m_root = pattern;
			m_tmp = m_root / "tmp";
			m_input = m_root / "input";
			fs::create_directories(m_tmp);
			fs::create_directories(m_input);
			::setenv("TMPDIR", m_tmp.c_str(), 1);
		}
		void TearDown() override
		{
			// TMPDIR is restored if it was set before and removed otherwise.
			if (m_previousTmp)
				::setenv("TMPDIR", m_previousTmp->c_str(), 1);
			else
				::unsetenv("TMPDIR");
			std::error_code ignored;
			// The error_code form keeps a failed cleanup from throwing out of TearDown.
			fs::remove_all(m_root, ignored);
		}

		static fs::path write(const fs::path& path, const std::string& text)
		{
			// Binary mode keeps the CR and CR LF line ends of the test texts as written.
			std::ofstream(path, std::ios::binary) << text;
			return path;
		}
		static std::string read(const fs::path& path)
		{
			std::ifstream in(path, std::ios::binary);
			return std::string(std::istreambuf_iterator<char>(in), {});
		}
		std::vector<std::string> tmpEntries() const
		{
			std::vector<std::string> names;
			// directory_iterator gives no fixed order, so callers sort when more than one name is
			// expected.
			for (const auto& entry : fs::directory_iterator(m_tmp))
				names.push_back(entry.path().filename().string());
			return names;
		}

		std::optional<std::string> m_previousTmp;
		fs::path m_root, m_tmp, m_input;
	};
}

TEST_F(ROSParameterFile, ReadsRosFilesAndPlainKeyValueFiles)
{
	// A prefix is joined to each key with a dot; node names are dropped from ROS files, and two
	// nodes setting the same key both stay in the result.
	const NamedValues plain{{"a", 1}, {"b", std::string("text")}};
	const struct
	{
		const char* what;
		std::string text;
		std::string prefix;
		NamedValues expected;
	} cases[] = {
		{"plain key-value lines", "a: 1\nb: text\n", "", plain},
		{"plain without a final line break", "a: 1\nb: text", "", plain},
		{"plain with CR LF line ends", "a: 1\r\nb: text\r\n", "", plain},
		{"plain with old Mac line ends", "a: 1\rb: text\r", "", plain},
		{"plain with a prefix", "a: 1\nb: text\n", "ns", {{"ns.a", 1}, {"ns.b", std::string("text")}}},
		{"plain nested keys and lists", "arm:\n  joints: [j1, j2]\n  speeds: [0.5, 1.5]\n  ids: [1, 2]\nenabled: true\n", "",
			{{"arm.ids", std::vector<int>{1, 2}}, {"arm.joints", std::vector<std::string>{"j1", "j2"}},
				{"arm.speeds", std::vector<double>{0.5, 1.5}}, {"enabled", true}}},
		{"one node", "camera:\n  ros__parameters:\n    width: 640\n    frame: cam\n    rate: 2.5\n", "",
			{{"frame", std::string("cam")}, {"rate", 2.5}, {"width", 640}}},
		{"one node with a prefix", "camera:\n  ros__parameters:\n    width: 640\n", "cfg", {{"cfg.width", 640}}},
		{"two nodes, names dropped", "left:\n  ros__parameters:\n    gain: 1.5\nright:\n  ros__parameters:\n    gain: 2.5\n    id: 4\n", "",
			{{"gain", 1.5}, {"gain", 2.5}, {"id", 4}}},
		{"wildcard node", "/**:\n  ros__parameters:\n    use_sim_time: false\n", "", {{"use_sim_time", false}}},
	};
	for (const auto& c : cases)
	{
		const auto file = write(m_input / "params.yaml", c.text);
		EXPECT_EQ(namedValues(ROSParameterManager::parametersFromYaml(file.string(), c.prefix)), c.expected) << c.what;
	}
	// Every file was read without leaving anything in the temporary directory.
	EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(ROSParameterFile, BrokenFilesThrowTheParseErrorAndLeaveNothingBehind)
{
	const struct
	{
		const char* what;
		std::string text;
	} cases[] = {
		{"unterminated list", "a: [1, 2\n"},
		{"unterminated list in a node", "node:\n  ros__parameters:\n    a: [1, 2\n"},
		{"list of mixed types", "node:\n  ros__parameters:\n    a: [1, text]\n"},
		{"bad indentation", "node:\n  ros__parameters:\n    a: 1\n   b: 2\n"},
		{"unterminated mapping", "a: {b: 1\n"},
		{"plain scalar among keys", "a: 1\njust text\n"},
		// Mentioning the key anywhere, even in a comment, takes the file as a ROS file.
		{"plain file naming the key in a comment", "# ros__parameters\na: 1\n"},
	};
	// The error names a copy of the input inside TMPDIR, then "': " and the parser's reason.
	const std::string expectedStart = "Failed to parse parameters from file '" + m_tmp.string() + "/";
	for (const auto& c : cases)
	{
		const auto file = write(m_input / "broken.yaml", c.text);
		try
		{
			ROSParameterManager::parametersFromYaml(file.string(), "");
			ADD_FAILURE() << c.what << ": no exception";
		}
		catch (const std::runtime_error& e)
		{
			const std::string message = e.what();
			EXPECT_EQ(message.rfind(expectedStart, 0), 0u) << c.what << ": " << message;
			EXPECT_NE(message.find("': "), std::string::npos) << c.what << ": " << message;
			// At least one character must follow "': ", which is the parser's reason.
			EXPECT_GT(message.size(), message.find("': ") + 3) << c.what << ": the parser's reason is missing";
		}
		EXPECT_TRUE(tmpEntries().empty()) << c.what;
	}
	// The error state was reset: the next file reads normally.
	EXPECT_EQ(namedValues(ROSParameterManager::parametersFromYaml(write(m_input / "good.yaml", "a: 1\n").string(), "")), (NamedValues{{"a", 1}}));
}

TEST_F(ROSParameterFile, MissingFileOrDirectoryLogsAndGivesNothing)
{
	// A missing file and a directory both log exactly one "does not exist" error and give an empty
	// list.
	for (const fs::path& path : {m_input / "absent.yaml", m_input})
	{
		CapturingSink log;
		EXPECT_TRUE(ROSParameterManager::parametersFromYaml(path.string(), "ns").empty());
		EXPECT_EQ(log.count("The YAML file " + path.string() + " does not exist", Tessaryn::Log::Error), 1u) << path;
	}
}

TEST_F(ROSParameterFile, TemporaryCopyNeverReplacesOrFollowsFilesAlreadyThere)
{
	// The input itself in the temporary directory: a copy under its name would replace it
	// with the wrapped text.
	const std::string plain = "a: 1\nb: text\n";
	// An input already inside the temporary directory must still read correctly and stay
	// unchanged.
	const auto inside = write(m_tmp / "inside.yaml", plain);
	EXPECT_EQ(namedValues(ROSParameterManager::parametersFromYaml(inside.string(), "")), (NamedValues{{"a", 1}, {"b", std::string("text")}}));
	EXPECT_EQ(read(inside), plain);
	EXPECT_EQ(tmpEntries(), std::vector<std::string>{"inside.yaml"});

	// A link placed beforehand under the input's name must not be written through.
	const auto victim = write(m_root / "victim.txt", "keep me");
	// A link named like the input, pointing at victim.txt outside the temporary directory.
	fs::create_symlink(victim, m_tmp / "params.yaml");
	const auto input = write(m_input / "params.yaml", plain);
	EXPECT_EQ(ROSParameterManager::parametersFromYaml(input.string(), "").size(), 2u);
	EXPECT_EQ(read(victim), "keep me");
	auto entries = tmpEntries();
	std::sort(entries.begin(), entries.end());
	// Both the original input and the link remain, and nothing new is left behind.
	EXPECT_EQ(entries, (std::vector<std::string>{"inside.yaml", "params.yaml"}));
}

// ---- Main node and other nodes -------------------------------------------------------------

namespace
{
	class ROSParameterNodes : public ::testing::Test
	{
	protected:
		// Runs once for the suite: creates the manager, starts the peer process and waits until
		// its camera_name parameter can be read, so the peer's nodes are reachable before any
		// test.
		static void SetUpTestSuite()
		{
			ROSParameterManager::instance();
			s_peer = RuntimeTest::GraphPeer::start();
			if (s_peer)
				RuntimeTest::waitUntil([] { return ROSParameterManager::parameter("/graph_peer", "camera_name").has_value(); });
		}
		// Stopping the peer is tied to the suite, matching the single start in SetUpTestSuite.
		static void TearDownTestSuite() { s_peer.reset(); }

		void requirePeer()
		{
			if (!s_peer)
				GTEST_SKIP() << "graph peer fixture not available (GRAPH_PEER)";
		}

		static inline std::unique_ptr<RuntimeTest::GraphPeer> s_peer;
	};
}

TEST_F(ROSParameterNodes, EmptyListSucceedsWithoutTouchingAnyNode)
{
	// An empty list reports success even for a node name that does not exist.
	EXPECT_TRUE(ROSParameterManager::setParameters({}));
	EXPECT_TRUE(ROSParameterManager::setParameters("no_such_node_for_parameters", {}));
}

TEST_F(ROSParameterNodes, TypedParametersOnTheMainNode)
{
	const auto parameters = typedParameters("main");
	ASSERT_TRUE(ROSParameterManager::setParameters(parameters));

	// The ROS types expected for typedParameters, in the same order.
	const rclcpp::ParameterType rosTypes[] = {rclcpp::ParameterType::PARAMETER_BOOL, rclcpp::ParameterType::PARAMETER_DOUBLE,
		rclcpp::ParameterType::PARAMETER_INTEGER, rclcpp::ParameterType::PARAMETER_STRING,
		rclcpp::ParameterType::PARAMETER_DOUBLE_ARRAY, rclcpp::ParameterType::PARAMETER_INTEGER_ARRAY,
		rclcpp::ParameterType::PARAMETER_STRING_ARRAY};
	auto node = TessarynROSManager::instance()->mainNode();
	for (std::size_t i = 0; i < parameters.size(); ++i)
	{
		const auto& name = parameters[i].getName();
		EXPECT_EQ(node->get_parameter(name).get_type(), rosTypes[i]) << name;
		// An empty node name reads from the main node.
		const auto read = ROSParameterManager::parameter("", name);
		ASSERT_TRUE(read.has_value()) << name;
		EXPECT_EQ(read->getName(), name);
		EXPECT_EQ(read->value(), parameters[i].value()) << name;
	}
	// A name never set on the main node reads as nullopt.
	EXPECT_FALSE(ROSParameterManager::parameter("", "main.never_set").has_value());
}

TEST_F(ROSParameterNodes, RefusalByTheMainNodeIsReportedAsFailure)
{
	auto node = TessarynROSManager::instance()->mainNode();
	// Only front() is checked, so "main.locked" is refused because each parameter arrives in its
	// own call, which main.open being set afterwards bears out.
	auto handle = node->add_on_set_parameters_callback([](const std::vector<rclcpp::Parameter>& parameters) {
		rcl_interfaces::msg::SetParametersResult result;
		result.successful = parameters.front().get_name() != "main.locked";
		return result;
	});
	EXPECT_FALSE(ROSParameterManager::setParameters({ROSParameter("main.open", 1), ROSParameter("main.locked", 2)}));
	EXPECT_EQ(ROSParameterManager::parameter("", "main.open")->value(), Value(1));
	EXPECT_FALSE(ROSParameterManager::parameter("", "main.locked").has_value());
	// The callback is removed so later tests on the main node are not refused.
	node->remove_on_set_parameters_callback(handle.get());
}

TEST_F(ROSParameterNodes, TypedParametersOnAnotherProcessNode)
{
	requirePeer();
	const auto parameters = typedParameters("remote");
	ASSERT_TRUE(ROSParameterManager::setParameters("/move_group", parameters));
	for (const auto& parameter : parameters)
	{
		const auto read = ROSParameterManager::parameter("/move_group", parameter.getName());
		ASSERT_TRUE(read.has_value()) << parameter.getName();
		EXPECT_EQ(read->getName(), parameter.getName());
		EXPECT_EQ(read->value(), parameter.value()) << parameter.getName();
	}
	// The node name works without its leading slash too.
	EXPECT_EQ(ROSParameterManager::parameter("graph_peer", "camera_name")->value(), Value(std::string("peer_cam")));
	// A node allowing undeclared parameters reports one it lacks as not set.
	EXPECT_EQ(ROSParameterManager::parameter("/move_group", "remote.never_set")->value(), Value(false));
	// One that does not allow them sends an empty reply.
	EXPECT_FALSE(ROSParameterManager::parameter("/graph_peer", "never_declared").has_value());
}

TEST_F(ROSParameterNodes, RefusalByAnotherProcessNodeIsReportedAsFailure)
{
	requirePeer();
	// A parameter the peer never declared is refused.
	EXPECT_FALSE(ROSParameterManager::setParameters("/graph_peer", {ROSParameter("never_declared", 1)}));
	// Parameters are set one by one: the accepted one is set, the call still fails.
	EXPECT_FALSE(ROSParameterManager::setParameters("/graph_peer", {ROSParameter("camera_name", "renamed_cam"), ROSParameter("never_declared", 1)}));
	// The accepted rename stays on the peer for the rest of the suite.
	EXPECT_EQ(ROSParameterManager::parameter("/graph_peer", "camera_name")->value(), Value(std::string("renamed_cam")));
}

TEST_F(ROSParameterNodes, AbsentNodeGivesFailureAndNoValue)
{
	// An absent node gives failure when setting and no value when reading.
	EXPECT_FALSE(ROSParameterManager::setParameters("no_such_node_for_parameters", {ROSParameter("x", 1)}));
	EXPECT_FALSE(ROSParameterManager::parameter("no_such_node_for_parameters", "x").has_value());
}
