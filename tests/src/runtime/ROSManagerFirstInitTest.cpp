// The first use of the ROS manager in a fresh process, reached by several threads at once
// (publishers build headers on their own threads).

#include "runtime/ROSConversions.h"
#include "runtime/ROSManager.h"
#include "runtime/ROSMaster.h"

#include "plugin/ROSPluginSettings.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/utilities.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using Tessaryn::ROS::TessarynROSManager;

TEST(ROSManagerFirstInit, ConcurrentFirstCallersShareOneInitialisation)
{
	{
		// The setting is written before any call reaches the manager, so the world frame the
		// manager copies at its first use is "first_world", as checked below.
		Tessaryn::ROS::ROSPluginSettings settings;
		settings.worldTfFrame.setValue("first_world");
	}
	Tessaryn::Log::CapturingSink log;
	// A header with both values given does not reach the manager.
	const auto header = Tessaryn::ROS::makeHeader(std::string("camera"), std::chrono::system_clock::now(), 0);
	EXPECT_EQ(header.frame_id, "camera");
	// These checks must come before any call to instance(), since the first call is what
	// initialises ROS.
	ASSERT_FALSE(TessarynROSManager::isAlreadyInitialized());
	ASSERT_FALSE(rclcpp::ok()) << "ROS is initialised only by the manager's first use";
	EXPECT_FALSE(Tessaryn::ROS::rosRuntimeAvailable()) << "the status panel sees no runtime yet";

	constexpr int kThreads = 8;
	std::atomic<bool> go{false};
	std::vector<TessarynROSManager*> seen(kThreads, nullptr);
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; ++i)
		threads.emplace_back([&, i] {
			while (!go)
				std::this_thread::yield();
			seen[i] = TessarynROSManager::instance();
		});
	go = true;
	for (auto& t : threads)
		t.join();

	TessarynROSManager* manager = seen.front();
	ASSERT_NE(manager, nullptr);
	EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](auto* m) { return m == manager; }));
	// One debug line shows that the initialisation ran once, although eight threads raced into it.
	EXPECT_EQ(log.count("Inited ROS manager", Tessaryn::Log::Debug), 1u);
	EXPECT_EQ(log.count("Could not init ROS"), 0u);
	EXPECT_EQ(TessarynROSManager::instance(), manager);

	EXPECT_TRUE(TessarynROSManager::isAlreadyInitialized());
	EXPECT_TRUE(Tessaryn::ROS::rosRuntimeAvailable());
	EXPECT_TRUE(rclcpp::ok());
	EXPECT_FALSE(rclcpp::signal_handlers_installed()) << "the host process keeps its own signal handling";
	EXPECT_EQ(TessarynROSManager::worldTfFrameId(), "first_world");
	EXPECT_EQ(manager->getNodeName(), "TessarynROSNode");
	EXPECT_EQ(manager->getNamespace(), "/");
	EXPECT_NE(std::dynamic_pointer_cast<MainTessarynNode>(manager->mainNode()), nullptr);
	const auto& options = manager->mainNode()->get_node_options();
	// Options that let the main node accept parameters it never declared, together with those
	// given as overrides.
	EXPECT_TRUE(options.allow_undeclared_parameters());
	EXPECT_TRUE(options.automatically_declare_parameters_from_overrides());
	const auto nodes = manager->listNodes();
	ASSERT_TRUE(nodes.has_value());
	EXPECT_NE(std::find(nodes->begin(), nodes->end(), "/TessarynROSNode"), nodes->end());
}

TEST(ROSManagerFirstInit, ListingAllParametersWithoutOtherNodesGivesUp)
{
	// This process's graph holds the main node only.
	Tessaryn::Log::CapturingSink log;
	// With only the main node on the graph, listing all parameters finds no other node, logs one
	// error and returns no value.
	EXPECT_FALSE(TessarynROSManager::instance()->listParameters("").has_value());
	EXPECT_EQ(log.count("Could not reach other nodes on the ROS2 network", Tessaryn::Log::Error), 1u);
}
