// Reading and listing the parameters of nodes in another process.

#include "RuntimeTestSupport.h"

#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/get_parameter_types.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters_atomically.hpp>
#include <rclcpp/rclcpp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

using RuntimeTest::waitUntil;
using Tessaryn::Log::CapturingSink;
using Tessaryn::ROS::ROSParameterPath;
using Tessaryn::ROS::TessarynROSManager;

namespace
{
	// The robot_description value the graph peer is expected to publish on /move_group.
	const std::string kRobot = "<robot name=\"peer\"/>";

	class ROSRemoteParameter : public ::testing::Test
	{
	protected:
		// Starts the peer once for the whole suite; if it cannot start, SetUp skips every test.
		// Otherwise it waits until robot_description is readable, so no test races node discovery.
		static void SetUpTestSuite()
		{
			s_peer = RuntimeTest::GraphPeer::start();
			if (!s_peer)
				return;
			auto* manager = TessarynROSManager::instance();
			waitUntil([&] { return manager->readParameter("/move_group/robot_description").has_value(); });
		}
		static void TearDownTestSuite() { s_peer.reset(); }

		void SetUp() override
		{
			if (!s_peer)
				GTEST_SKIP() << "graph peer fixture not available (GRAPH_PEER)";
		}

		static bool contains(const std::vector<std::string>& names, const std::string& name)
		{
			return std::find(names.begin(), names.end(), name) != names.end();
		}

		// Shared by all tests of the suite and released in TearDownTestSuite.
		static inline std::unique_ptr<RuntimeTest::GraphPeer> s_peer;
	};

	// A node that offers the six parameter services but is never spun, so no request is ever
	// answered while the listing runs; afterwards it counts the list requests it was sent.
	class SilentParameterNode
	{
	public:
		// Built with start_parameter_services(false) so the node's own parameter services do not
		// take the names offered below; each service is named after the node, for example
		// silent_reader_node/get_parameters.
		explicit SilentParameterNode(const std::string& name)
			: m_node(std::make_shared<rclcpp::Node>(name, rclcpp::NodeOptions().start_parameter_services(false)))
		{
			using namespace rcl_interfaces::srv;
			offer<GetParameters>("get_parameters");
			offer<GetParameterTypes>("get_parameter_types");
			offer<SetParameters>("set_parameters");
			offer<SetParametersAtomically>("set_parameters_atomically");
			offer<DescribeParameters>("describe_parameters");
			// The handler only counts and never fills a response, and until listRequestsSent spins
			// the node, no handler runs at all.
			m_services.push_back(m_node->create_service<ListParameters>(m_node->get_name() + std::string("/list_parameters"),
				[this](std::shared_ptr<ListParameters::Request>, std::shared_ptr<ListParameters::Response>) { ++m_listRequests; }));
		}

		/// Serves what was sent so far; the list requests among it.
		int listRequestsSent()
		{
			// A temporary executor processes up to 2 seconds of queued requests so the list
			// handler can count them; the node is removed again before the count is returned.
			rclcpp::executors::SingleThreadedExecutor executor;
			executor.add_node(m_node);
			executor.spin_all(std::chrono::seconds(2));
			executor.remove_node(m_node);
			return m_listRequests;
		}

	private:
		template <typename S>
		void offer(const std::string& service)
		{
			// Empty handlers: the services exist only so the node looks as if it offers parameter
			// services.
			m_services.push_back(m_node->create_service<S>(m_node->get_name() + ("/" + service),
				[](std::shared_ptr<typename S::Request>, std::shared_ptr<typename S::Response>) {}));
		}

		std::shared_ptr<rclcpp::Node> m_node;
		std::vector<std::shared_ptr<rclcpp::ServiceBase>> m_services;
		// Raised by the list handler and read only after spinning.
		std::atomic<int> m_listRequests{0};
	};
}

// Leading, missing and doubled slashes must all reach the same parameter.
TEST_F(ROSRemoteParameter, ReadsOneParameterWhateverTheSlashes)
{
	auto* manager = TessarynROSManager::instance();
	for (const char* path : {"/move_group/robot_description", "move_group/robot_description", "//move_group//robot_description"})
		EXPECT_EQ(manager->readParameter(path), std::optional<std::string>(kRobot)) << path;
	EXPECT_EQ(manager->readParameter("/graph_peer/camera_name"), std::optional<std::string>("peer_cam"));
}

TEST_F(ROSRemoteParameter, ParameterTheNodeDoesNotHaveGivesNothing)
{
	auto* manager = TessarynROSManager::instance();
	// /move_group allows undeclared parameters and answers "not set" instead of an error.
	EXPECT_EQ(manager->readParameter("/move_group/not_there"), std::nullopt);
	EXPECT_EQ(manager->readParameter("/graph_peer/not_there"), std::nullopt);
}

TEST_F(ROSRemoteParameter, AFailedReadNamesWhatWasMissing)
{
	// Offers the parameter services but never answers, and one that offers none.
	SilentParameterNode silent("silent_reader_node");
	// A plain node with no parameter services; the expected failure reason is exactly that.
	auto withoutServices = std::make_shared<rclcpp::Node>("no_parameter_services_node", rclcpp::NodeOptions().start_parameter_services(false));
	const struct
	{
		const char* path;
		std::string missing;
	} cases[] = {
		{"/no_such_node/x", "the node /no_such_node did not show on the ROS2 network"},
		{"/no_parameter_services_node/x", "the node /no_parameter_services_node offers no parameter services"},
		{"/silent_reader_node/x", "the node /silent_reader_node did not answer"},
		{"/move_group/not_there", "the node /move_group has no parameter not_there"},
		{"//graph_peer//not/there", "the node /graph_peer has no parameter not/there"},
	};
	// Each failed read must give nullopt, log exactly one Warning naming the path and the reason,
	// and log no Error.
	for (const auto& c : cases)
	{
		CapturingSink log;
		EXPECT_EQ(TessarynROSManager::instance()->readParameter(c.path), std::nullopt) << c.path;
		const auto lines = log.find("", Tessaryn::Log::Warning);
		ASSERT_EQ(lines.size(), 1u) << c.path;
		// The expected text uses the path as ROSParameterPath normalises it; for
		// "//graph_peer//not/there" the node is /graph_peer and the parameter is not/there.
		EXPECT_EQ(lines.front().text, "Could not read the ROS2 parameter " + ROSParameterPath(c.path).fullPath() + ": " + c.missing);
		EXPECT_TRUE(log.find("", Tessaryn::Log::Error).empty()) << c.path;
	}
}

TEST_F(ROSRemoteParameter, ANodeThatShowsAfterTheReadBeganIsStillRead)
{
	auto* manager = TessarynROSManager::instance();
	// The read starts on another thread before the node exists; the node is made and added to the
	// manager 1.5 s later, and the read must still return its value.
	auto reading = std::async(std::launch::async, [&] { return manager->readParameter("/late_parameter_node/greeting"); });
	// Longer than discovery used to be given: a node starting on a loaded machine shows late.
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	auto late = std::make_shared<rclcpp::Node>("late_parameter_node");
	late->declare_parameter("greeting", std::string("hello"));
	manager->addNode(late);
	EXPECT_EQ(reading.get(), std::optional<std::string>("hello"));
}

TEST_F(ROSRemoteParameter, EveryOperationGoesThroughOneParameterNode)
{
	auto* manager = TessarynROSManager::instance();
	ASSERT_TRUE(manager->readParameter("/graph_peer/camera_name").has_value());
	ASSERT_TRUE(manager->readParameter("/move_group/robot_description").has_value());
	ASSERT_TRUE(manager->listParameters("move_group/").has_value());
	// Counts the listed nodes whose names start with /TessarynParamNode; rfind with position 0 is
	// a prefix test.
	const auto parameterNodes = [&] {
		const auto nodes = manager->listNodes().value_or(std::vector<std::string>());
		return std::count_if(nodes.begin(), nodes.end(), [](const std::string& name) { return name.rfind("/TessarynParamNode", 0) == 0; });
	};
	// After three reads and a listing, exactly one parameter node must exist.
	EXPECT_EQ(parameterNodes(), 1) << "the node stays for the next operation, and no other is made";
}

TEST_F(ROSRemoteParameter, EmptyPathIsRejected)
{
	// Both "" and "/" name no node or parameter; the logged error ends with the path as it was
	// given.
	for (const std::string path : {"", "/"})
	{
		CapturingSink log;
		EXPECT_EQ(TessarynROSManager::instance()->readParameter(path), std::nullopt);
		EXPECT_EQ(log.count("Could not read ROS2 parameter with empty path: " + path, Tessaryn::Log::Error), 1u) << path;
	}
}

TEST_F(ROSRemoteParameter, ListsNamesUnderAPrefix)
{
	// A prefix without a leading slash gives names in that same form; they are sorted because no
	// order is promised.
	auto names = TessarynROSManager::instance()->listParameters("move_group/robot_description_kinematics");
	ASSERT_TRUE(names.has_value());
	std::sort(names->begin(), names->end());
	EXPECT_EQ(*names, (std::vector<std::string>{"move_group/robot_description_kinematics.arm.kinematics_solver",
						  "move_group/robot_description_kinematics.arm.kinematics_solver_timeout"}));
}

TEST_F(ROSRemoteParameter, NodePathEndingInSlashListsAllOfThatNode)
{
	// A trailing slash lists every parameter of that node; camera_name belongs to graph_peer, so
	// it must not appear.
	const auto names = TessarynROSManager::instance()->listParameters("move_group/");
	ASSERT_TRUE(names.has_value());
	EXPECT_TRUE(contains(*names, "move_group/robot_description"));
	EXPECT_TRUE(contains(*names, "move_group/robot_description_kinematics.arm.kinematics_solver"));
	EXPECT_FALSE(contains(*names, "move_group/camera_name"));
}

TEST_F(ROSRemoteParameter, FullPathIsNotAPrefix)
{
	CapturingSink log;
	// A path naming a single parameter is refused with one Error and nullopt.
	EXPECT_EQ(TessarynROSManager::instance()->listParameters("/move_group/robot_description"), std::nullopt);
	EXPECT_EQ(log.count("Asked to list parameters giving a full parameter path instead of a prefix: /move_group/robot_description",
				  Tessaryn::Log::Error),
		1u);
}

TEST_F(ROSRemoteParameter, ListsEveryNodeForAnEmptyPath)
{
	CapturingSink log;
	// The empty prefix lists every node, with names in the leading-slash form, including this
	// process's own ROS node; the parameter node must never show up, not even in the log.
	const auto names = TessarynROSManager::instance()->listParameters("");
	ASSERT_TRUE(names.has_value());
	EXPECT_TRUE(contains(*names, "/move_group/robot_description"));
	EXPECT_TRUE(contains(*names, "/graph_peer/camera_name"));
	EXPECT_TRUE(contains(*names, "/TessarynROSNode/use_sim_time"));
	EXPECT_EQ(log.count("TessarynParamNode"), 0u) << "the parameter node is a tool of this process, not a node to ask";
}

TEST_F(ROSRemoteParameter, ANodeThatNeverAnswersIsAskedOnceAndGivesNothing)
{
	// Its reply wait is long: one request per listing, not one per attempt.
	SilentParameterNode silent("silent_parameter_node");
	auto* manager = TessarynROSManager::instance();
	// Waits until discovery shows the silent node, so the listings below reach it rather than
	// failing to find it.
	ASSERT_TRUE(waitUntil([&] {
		const auto nodes = manager->listNodes();
		return nodes && std::find(nodes->begin(), nodes->end(), "/silent_parameter_node") != nodes->end();
	}));

	CapturingSink log;
	// Every node has parameters (use_sim_time at least): no answer is no list, not an empty one.
	EXPECT_EQ(manager->listParameters("silent_parameter_node/"), std::nullopt);
	const auto all = manager->listParameters("");
	ASSERT_TRUE(all.has_value());
	EXPECT_TRUE(contains(*all, "/move_group/robot_description"));
	EXPECT_TRUE(contains(*all, "/graph_peer/camera_name"));
	// The two listings must each have sent exactly one list request.
	EXPECT_EQ(silent.listRequestsSent(), 2);
	// Each listing logs one Warning for the silent node, so two in all.
	EXPECT_EQ(log.count("Could not list the parameters of the node /silent_parameter_node: the node /silent_parameter_node did not answer",
				  Tessaryn::Log::Warning),
		2u);
}
