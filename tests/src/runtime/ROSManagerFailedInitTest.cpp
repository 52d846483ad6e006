// A ROS initialisation that fails at the manager's first use, in a fresh process. The suite
// runs twice (FAILED_INIT_MODE): with an invalid ROS_DOMAIN_ID, and with ROS initialised by
// someone else before, so that rclcpp::init throws its runtime error.

#include "runtime/ROSConversions.h"
#include "runtime/ROSManager.h"
#include "runtime/ROSMaster.h"
#include "runtime/TfManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/rclcpp.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using Tessaryn::Log::CapturingSink;
using Tessaryn::ROS::TessarynROSManager;

namespace
{
	std::string mode()
	{
		const char* m = std::getenv("FAILED_INIT_MODE");
		return m ? m : "";
	}
}

TEST(ROSManagerFailedInit, ManagerStaysWithoutROSAndEveryCallFailsCleanly)
{
	std::string expectedReason;
	std::shared_ptr<rclcpp::Node> foreignNode;
	if (mode() == "domain")
	{
		setenv("ROS_DOMAIN_ID", "not-a-domain", 1);
		expectedReason = "ROS_DOMAIN_ID";
	}
	else if (mode() == "foreign")
	{
		const char* arguments[] = {"other"};
		rclcpp::init(1, arguments);
		foreignNode = std::make_shared<rclcpp::Node>("foreign_node");
		expectedReason = "already initialized";
	}
	else
		GTEST_SKIP() << "FAILED_INIT_MODE is not set";

	CapturingSink log;
	TessarynROSManager* manager = TessarynROSManager::instance();
	ASSERT_NE(manager, nullptr);
	const auto failures = log.find("Could not init ROS: ", Tessaryn::Log::Error);
	ASSERT_EQ(failures.size(), 1u);
	EXPECT_EQ(failures.front().category, "");
	EXPECT_NE(failures.front().text.find(expectedReason), std::string::npos) << failures.front().text;
	EXPECT_EQ(log.count("Inited ROS manager"), 0u);

	EXPECT_FALSE(TessarynROSManager::isAlreadyInitialized());
	EXPECT_TRUE(manager->isConnectedToMaster());
	EXPECT_EQ(manager->mainNode(), nullptr);
	EXPECT_EQ(manager->clock(), nullptr);
	EXPECT_EQ(manager->getNodeName(), "");
	EXPECT_EQ(manager->getNamespace(), "");
	EXPECT_EQ(TessarynROSManager::worldTfFrameId(), "tessaryn_world") << "the world frame is still copied";

	log.clear();
	EXPECT_FALSE(manager->listNodes().has_value());
	EXPECT_EQ(log.count("Must init the TessarynROSManager before using it", Tessaryn::Log::Error), 1u);
	EXPECT_FALSE(manager->readParameter("/move_group/robot_description").has_value());
	EXPECT_FALSE(manager->listParameters("").has_value());
	EXPECT_EQ(log.count("Must init the TessarynROSManager before using it", Tessaryn::Log::Error), 3u);
	EXPECT_TRUE(manager->rosTopicsWithType().empty());
	EXPECT_EQ(std::string(manager->rosTopicType("/any")), "");
	EXPECT_TRUE(manager->filterROSTopicNames([](const auto&) { return true; }).empty());

	// Operations that need the node or the executor do nothing.
	manager->addNode(foreignNode);
	manager->spinSome();
	manager->spin();
	manager->shutdown();

	// Headers still get the world frame and a time.
	const auto header = Tessaryn::ROS::makeHeader();
	EXPECT_EQ(header.frame_id, "tessaryn_world");
	EXPECT_GT(header.stamp.sec, 1600000000);

	// The TF manager has no clock to give a buffer: lookups fail with a line each.
	log.clear();
	auto* tf = Tessaryn::ROS::TessarynTfManager::instance();
	EXPECT_EQ(tf->tfBuffer(), nullptr);
	EXPECT_TRUE(tf->listTfFrames().empty());
	EXPECT_FALSE(tf->lookupTransform("a", "b").has_value());
	EXPECT_EQ(log.count("Error looking up transform: ", Tessaryn::Log::Error), 1u);
	EXPECT_FALSE(tf->checkTfCanLookupTransform("a", "b"));
	EXPECT_FALSE(Tessaryn::ROS::rosRuntimeAvailable());

	// Not retried.
	log.clear();
	EXPECT_EQ(TessarynROSManager::instance(), manager);
	EXPECT_EQ(log.count("Could not init ROS"), 0u);
	EXPECT_FALSE(TessarynROSManager::isAlreadyInitialized());
}
