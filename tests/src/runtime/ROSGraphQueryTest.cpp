// Topic and node queries of the ROS manager against another process on the graph.

#include "RuntimeTestSupport.h"

#include "runtime/ROSManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using RuntimeTest::waitUntil;
using Tessaryn::ROS::TessarynROSManager;

namespace
{
	// Starts one graph peer process for the whole suite and shares it through s_peer; when the
	// peer cannot be started, every test is skipped in SetUp.
	class ROSGraphQuery : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_peer = RuntimeTest::GraphPeer::start();
			if (!s_peer)
				return;
			// Discovery of the peer's topics and node takes a moment.
			TessarynROSManager* manager = TessarynROSManager::instance();
			// Waits until the manager sees the four /peer/ topics and exactly one /graph_peer
			// node, so that the tests below do not race graph discovery.
			waitUntil([&] {
				const auto nodes = manager->listNodes();
				// rfind with position 0 can only match at the start, so this is a prefix test:
				// "/peer/pose" passes, "/x/peer/pose" does not.
				return manager->filterROSTopicNames([](const auto& e) { return e.first.rfind("/peer/", 0) == 0; }).size() == 4 &&
					   nodes && std::count(nodes->begin(), nodes->end(), "/graph_peer") == 1;
			});
		}
		// Resetting the pointer ends the peer after all tests of the suite have run.
		static void TearDownTestSuite() { s_peer.reset(); }

		void SetUp() override
		{
			if (!s_peer)
				GTEST_SKIP() << "graph peer fixture not available (GRAPH_PEER)";
		}

		static inline std::unique_ptr<RuntimeTest::GraphPeer> s_peer;
	};

	// The same prefix test as in the setup, as a named function to pass to filterROSTopics.
	bool isPeerTopic(const TessarynROSManager::TopicEntry& e) { return e.first.rfind("/peer/", 0) == 0; }
}

TEST_F(ROSGraphQuery, TopicsOfAnotherProcessComeWithShortTypesInNameOrder)
{
	const auto peerTopics = TessarynROSManager::instance()->filterROSTopics(isPeerTopic);
	// Listed in ascending name order, so the loop checks both the order of the entries and the
	// short "package/Type" form of each type.
	const std::vector<TessarynROSManager::TopicEntry> expected = {
		{"/peer/camera/image_raw", "sensor_msgs/Image"},
		{"/peer/chatter", "std_msgs/String"},
		{"/peer/image", "sensor_msgs/Image"},
		{"/peer/pose", "geometry_msgs/PoseStamped"},
	};
	ASSERT_EQ(peerTopics.size(), expected.size());
	for (size_t i = 0; i < expected.size(); ++i)
	{
		EXPECT_EQ(peerTopics[i].first, expected[i].first);
		EXPECT_EQ(std::string(peerTopics[i].second), std::string(expected[i].second));
	}
	const auto all = TessarynROSManager::instance()->rosTopicsWithType();
	// Name order holds for every topic the manager lists, not only for the peer's topics.
	EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
}

TEST_F(ROSGraphQuery, TypeOfOneTopic)
{
	auto* manager = TessarynROSManager::instance();
	EXPECT_EQ(std::string(manager->rosTopicType("/peer/pose")), "geometry_msgs/PoseStamped");
	// A name nobody advertises gives an empty type rather than an error.
	EXPECT_EQ(std::string(manager->rosTopicType("/peer/not_advertised")), "");
	EXPECT_EQ(std::string(manager->rosTopicType("/peer/Pose")), "") << "names compare exactly";
}

TEST_F(ROSGraphQuery, FilteredTopicNames)
{
	auto* manager = TessarynROSManager::instance();
	EXPECT_TRUE(manager->filterROSTopicNames([](const auto&) { return false; }).empty());
	const auto images = manager->filterROSTopicNames([](const auto& e) { return std::string(e.second) == "sensor_msgs/Image"; });
	EXPECT_EQ(images, (std::vector<std::string>{"/peer/camera/image_raw", "/peer/image"}));
	// A default-constructed TopicPredicate is empty; calling it throws std::bad_function_call, and
	// the test expects that exception to reach the caller.
	EXPECT_THROW(manager->filterROSTopics(TessarynROSManager::TopicPredicate()), std::bad_function_call);
}

TEST_F(ROSGraphQuery, NodesOfTheGraph)
{
	const auto nodes = TessarynROSManager::instance()->listNodes();
	ASSERT_TRUE(nodes.has_value());
	// The manager's own node appears next to the peer's, each of them once.
	EXPECT_EQ(std::count(nodes->begin(), nodes->end(), "/graph_peer"), 1);
	EXPECT_EQ(std::count(nodes->begin(), nodes->end(), "/TessarynROSNode"), 1);
}
