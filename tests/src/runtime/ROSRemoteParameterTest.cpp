// Reading and listing the parameters of nodes in another process.

#include "RuntimeTestSupport.h"

#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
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
#if __has_include(<rclcpp/parameter_client.hpp>)
			s_peer = RuntimeTest::GraphPeer::start();
			if (!s_peer)
				return;
			auto* manager = TessarynROSManager::instance();
			waitUntil([&] { return manager->readParameter("/move_group/robot_description").has_value(); });
#endif
		}
		static void TearDownTestSuite() { s_peer.reset(); }

		void SetUp() override
		{
			if (!s_peer)
				GTEST_SKIP() << "no parameter clients in this build, or graph peer fixture not available (GRAPH_PEER)";
		}

		static bool contains(const std::vector<std::string>& names, const std::string& name)
		{
			return std::find(names.begin(), names.end(), name) != names.end();
		}

		static inline std::unique_ptr<RuntimeTest::GraphPeer> s_peer;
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
