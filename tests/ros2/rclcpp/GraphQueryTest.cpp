// The graph's endpoint query: each publisher and subscription of a topic with its type and
// the reliability and durability it offers, ours and another process's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <std_msgs/msg/string.hpp>

#include "detail/graph_cache.hpp"
#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"

using namespace std::chrono_literals;

namespace
{
	class GraphQuery : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			if (!rclcpp::ok())
				rclcpp::init(0, nullptr);
		}

		template <typename Condition>
		static bool waitFor(Condition condition)
		{
			const auto end = std::chrono::steady_clock::now() + 20s;
			while (!condition() && std::chrono::steady_clock::now() < end)
				std::this_thread::sleep_for(10ms);
			return condition();
		}
	};

	TEST_F(GraphQuery, EachPublisherOfATopicWithItsTypeAndReliability)
	{
		auto node = std::make_shared<rclcpp::Node>("graph_query");
		auto reliable = node->create_publisher<std_msgs::msg::String>("/graph_query/mixed", 10);
		auto bestEffort = node->create_publisher<std_msgs::msg::String>("/graph_query/mixed", rclcpp::QoS(5).best_effort());
		auto subscription = node->create_subscription<std_msgs::msg::String>(
			"graph_query/mixed", rclcpp::QoS(10).best_effort(), [](const std_msgs::msg::String&) {});

		const auto publishers = node->get_publishers_info_by_topic("/graph_query/mixed");
		ASSERT_EQ(publishers.size(), 2u) << "our own endpoints are known at once";
		std::vector<rclcpp::ReliabilityPolicy> reliabilities;
		for (const auto& p : publishers)
		{
			EXPECT_EQ(p.topic_type(), "std_msgs/msg/String");
			EXPECT_EQ(p.endpoint_type(), rclcpp::EndpointType::Publisher);
			EXPECT_EQ(p.qos_profile().durability(), rclcpp::DurabilityPolicy::Volatile);
			reliabilities.push_back(p.qos_profile().reliability());
		}
		std::sort(reliabilities.begin(), reliabilities.end());
		EXPECT_EQ(reliabilities, (std::vector<rclcpp::ReliabilityPolicy>{rclcpp::ReliabilityPolicy::Reliable,
									 rclcpp::ReliabilityPolicy::BestEffort}));

		const auto subscriptions = node->get_subscriptions_info_by_topic("graph_query/mixed");
		ASSERT_EQ(subscriptions.size(), 1u);
		EXPECT_EQ(subscriptions[0].endpoint_type(), rclcpp::EndpointType::Subscription);
		EXPECT_EQ(subscriptions[0].qos_profile().reliability(), rclcpp::ReliabilityPolicy::BestEffort);

		EXPECT_TRUE(node->get_publishers_info_by_topic("/graph_query/none").empty());
		EXPECT_EQ(node->get_publishers_info_by_topic("rt/graph_query/mixed", true).size(), 2u);
		bestEffort.reset();
		EXPECT_EQ(node->get_publishers_info_by_topic("/graph_query/mixed").size(), 1u);
	}

	TEST_F(GraphQuery, APublisherOfAnotherProcessWithItsNodeAndQoS)
	{
		const char* talker = std::getenv("RCLCPP_TEST_TALKER");
		ASSERT_TRUE(talker);
		// The talker's publisher is reliable and transient local; it waits for a subscriber.
		test_support::ChildProcess talk({talker, "/graph_query/remote", "1"});
		auto node = std::make_shared<rclcpp::Node>("graph_query_remote");
		ASSERT_TRUE(waitFor([&] {
			const auto info = node->get_publishers_info_by_topic("/graph_query/remote");
			return info.size() == 1 && !info[0].node_name().empty();
		}));
		const auto info = node->get_publishers_info_by_topic("/graph_query/remote");
		EXPECT_EQ(info[0].node_name(), "talker");
		EXPECT_EQ(info[0].node_namespace(), "/");
		EXPECT_EQ(info[0].topic_type(), "std_msgs/msg/String");
		EXPECT_EQ(info[0].qos_profile().reliability(), rclcpp::ReliabilityPolicy::Reliable);
		EXPECT_EQ(info[0].qos_profile().durability(), rclcpp::DurabilityPolicy::TransientLocal);
	}

	// A ROS participant announces its node anew without an endpoint it destroyed: the endpoint
	// leaves the graph then, without waiting for discovery to report its disposal. An endpoint of
	// a node that is no longer announced stays until discovery reports it gone.
	TEST(GraphCache, AnEndpointItsNodeWithdrawsLeavesTheGraphAtOnce)
	{
		using rclcpp::detail::Gid;
		auto gid = [](uint8_t entity) {
			Gid g{};
			g[0] = 7;  // the participant's prefix
			g[15] = entity;
			return g;
		};
		Gid participant = gid(0xc1);
		rclcpp::detail::GraphCache graph;
		graph.add_endpoint(gid(1), "rt/camera", "sensor_msgs::msg::dds_::Image_", true);
		graph.add_endpoint(gid(2), "rt/camera", "sensor_msgs::msg::dds_::Image_", true);
		graph.add_endpoint(gid(3), "rt/pose", "geometry_msgs::msg::dds_::Pose_", true);
		graph.set_participant_entities({participant, {{"/", "camera", {}, {gid(1), gid(2)}}, {"/", "tracker", {}, {gid(3)}}}});
		ASSERT_EQ(graph.count("rt/camera", true), 2u);

		graph.set_participant_entities({participant, {{"/", "camera", {}, {gid(2)}}, {"/", "tracker", {}, {gid(3)}}}});
		EXPECT_EQ(graph.count("rt/camera", true), 1u);
		graph.set_participant_entities({participant, {{"/", "camera", {}, {gid(2)}}}});
		EXPECT_EQ(graph.count("rt/pose", true), 1u) << "its node is gone, not withdrawn from it";
	}
}
