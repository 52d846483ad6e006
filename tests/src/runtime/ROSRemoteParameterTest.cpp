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
#include <string>
#include <vector>

using RuntimeTest::waitUntil;
using Tessaryn::Log::CapturingSink;
using Tessaryn::ROS::ROSParameterPath;
using Tessaryn::ROS::TessarynROSManager;

namespace
{
	const std::string kRobot = "<robot name=\"peer\"/>";

	class ROSRemoteParameter : public ::testing::Test
	{
	protected:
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

		static inline std::unique_ptr<RuntimeTest::GraphPeer> s_peer;
	};

	// A node that offers the six parameter services but is never spun, so no request is ever
	// answered while the listing runs; afterwards it counts the list requests it was sent.
	class SilentParameterNode
	{
	public:
		explicit SilentParameterNode(const std::string& name)
			: m_node(std::make_shared<rclcpp::Node>(name, rclcpp::NodeOptions().start_parameter_services(false)))
		{
			using namespace rcl_interfaces::srv;
			offer<GetParameters>("get_parameters");
			offer<GetParameterTypes>("get_parameter_types");
			offer<SetParameters>("set_parameters");
			offer<SetParametersAtomically>("set_parameters_atomically");
			offer<DescribeParameters>("describe_parameters");
			m_services.push_back(m_node->create_service<ListParameters>(m_node->get_name() + std::string("/list_parameters"),
				[this](std::shared_ptr<ListParameters::Request>, std::shared_ptr<ListParameters::Response>) { ++m_listRequests; }));
		}

		/// Serves what was sent so far; the list requests among it.
		int listRequestsSent()
		{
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
			m_services.push_back(m_node->create_service<S>(m_node->get_name() + ("/" + service),
				[](std::shared_ptr<typename S::Request>, std::shared_ptr<typename S::Response>) {}));
		}

		std::shared_ptr<rclcpp::Node> m_node;
		std::vector<std::shared_ptr<rclcpp::ServiceBase>> m_services;
		std::atomic<int> m_listRequests{0};
	};
}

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

TEST_F(ROSRemoteParameter, NodeThatDoesNotAnswerGivesNothingQuietly)
{
	CapturingSink log;
	EXPECT_EQ(TessarynROSManager::instance()->readParameter("/no_such_node/x"), std::nullopt);
	EXPECT_EQ(log.find("", Tessaryn::Log::Error).size(), 0u);
}

TEST_F(ROSRemoteParameter, EmptyPathIsRejected)
{
	for (const std::string path : {"", "/"})
	{
		CapturingSink log;
		EXPECT_EQ(TessarynROSManager::instance()->readParameter(path), std::nullopt);
		EXPECT_EQ(log.count("Could not read ROS2 parameter with empty path: " + path, Tessaryn::Log::Error), 1u) << path;
	}
}

TEST_F(ROSRemoteParameter, ListsNamesUnderAPrefix)
{
	auto names = TessarynROSManager::instance()->listParameters("move_group/robot_description_kinematics");
	ASSERT_TRUE(names.has_value());
	std::sort(names->begin(), names->end());
	EXPECT_EQ(*names, (std::vector<std::string>{"move_group/robot_description_kinematics.arm.kinematics_solver",
						  "move_group/robot_description_kinematics.arm.kinematics_solver_timeout"}));
}

TEST_F(ROSRemoteParameter, NodePathEndingInSlashListsAllOfThatNode)
{
	const auto names = TessarynROSManager::instance()->listParameters("move_group/");
	ASSERT_TRUE(names.has_value());
	EXPECT_TRUE(contains(*names, "move_group/robot_description"));
	EXPECT_TRUE(contains(*names, "move_group/robot_description_kinematics.arm.kinematics_solver"));
	EXPECT_FALSE(contains(*names, "move_group/camera_name"));
}

TEST_F(ROSRemoteParameter, FullPathIsNotAPrefix)
{
	CapturingSink log;
	EXPECT_EQ(TessarynROSManager::instance()->listParameters("/move_group/robot_description"), std::nullopt);
	EXPECT_EQ(log.count("Asked to list parameters giving a full parameter path instead of a prefix: /move_group/robot_description",
				  Tessaryn::Log::Error),
		1u);
}

TEST_F(ROSRemoteParameter, ListsEveryNodeForAnEmptyPath)
{
	const auto names = TessarynROSManager::instance()->listParameters("");
	ASSERT_TRUE(names.has_value());
	EXPECT_TRUE(contains(*names, "/move_group/robot_description"));
	EXPECT_TRUE(contains(*names, "/graph_peer/camera_name"));
}

TEST_F(ROSRemoteParameter, ANodeThatNeverAnswersIsAskedOnceAndTheOthersAreStillListed)
{
	// Its reply wait is long: one request per listing, not one per attempt.
	SilentParameterNode silent("silent_parameter_node");
	auto* manager = TessarynROSManager::instance();
	ASSERT_TRUE(waitUntil([&] {
		const auto nodes = manager->listNodes();
		return nodes && std::find(nodes->begin(), nodes->end(), "/silent_parameter_node") != nodes->end();
	}));

	const auto own = manager->listParameters("silent_parameter_node/");
	ASSERT_TRUE(own.has_value());
	EXPECT_TRUE(own->empty());
	const auto all = manager->listParameters("");
	ASSERT_TRUE(all.has_value());
	EXPECT_TRUE(contains(*all, "/move_group/robot_description"));
	EXPECT_TRUE(contains(*all, "/graph_peer/camera_name"));
	EXPECT_EQ(silent.listRequestsSent(), 2);
}
