// The graph's endpoint query: each publisher and subscription of a topic with its type and
// the reliability and durability it offers, ours and another process's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

	using rclcpp::detail::Gid;

	/// An endpoint's gid: the participant's GUID prefix (vendor id first) and an entity key.
	Gid endpointOf(uint8_t vendor, uint8_t key)
	{
		Gid g{};
		g[0] = 0x01;
		g[1] = vendor;
		g[2] = 7;
		g[14] = key;
		g[15] = 0x03;
		return g;
	}

	Gid participantOf(uint8_t vendor)
	{
		Gid g = endpointOf(vendor, 0);
		g[14] = 0;
		g[15] = 0xc1;
		return g;
	}

	constexpr uint8_t kFastDds = 0x0f;
	constexpr uint8_t kCyclone = 0x10;
	const char* const kImage = "sensor_msgs::msg::dds_::Image_";

	/// Runs `check` for a Fast-DDS and a CycloneDDS participant, each on a graph of its own.
	void forBothVendors(const std::function<void(uint8_t vendor, rclcpp::detail::GraphCache& graph)>& check)
	{
		for (uint8_t vendor : {kFastDds, kCyclone})
		{
			SCOPED_TRACE(vendor == kFastDds ? "Fast-DDS" : "CycloneDDS");
			rclcpp::detail::GraphCache graph;
			check(vendor, graph);
		}
	}

	// A ROS participant announces its node anew without an endpoint it destroyed: the endpoint
	// leaves the graph then, without waiting for discovery to report its disposal. An endpoint of
	// a node that is no longer announced stays until discovery reports it gone where discovery
	// does (Fast-DDS participants); CycloneDDS's disposals are not read, so there it goes at once.
	TEST(GraphCache, AnEndpointItsNodeWithdrawsLeavesTheGraphAtOnce)
	{
		forBothVendors([](uint8_t vendor, rclcpp::detail::GraphCache& graph) {
			auto gid = [&](uint8_t key) { return endpointOf(vendor, key); };
			graph.add_endpoint(gid(1), "rt/camera", kImage, true);
			graph.add_endpoint(gid(2), "rt/camera", kImage, true);
			graph.add_endpoint(gid(3), "rt/pose", "geometry_msgs::msg::dds_::Pose_", true);
			graph.set_participant_entities({participantOf(vendor), {{"/", "camera", {}, {gid(1), gid(2)}}, {"/", "tracker", {}, {gid(3)}}}});
			ASSERT_EQ(graph.count("rt/camera", true), 2u);

			graph.set_participant_entities({participantOf(vendor), {{"/", "camera", {}, {gid(2)}}, {"/", "tracker", {}, {gid(3)}}}});
			EXPECT_EQ(graph.count("rt/camera", true), 1u);
			graph.set_participant_entities({participantOf(vendor), {{"/", "camera", {}, {gid(2)}}}});
			EXPECT_EQ(graph.count("rt/pose", true), vendor == kFastDds ? 1u : 0u) << "its node is gone, not withdrawn from it";
		});
	}

	// Discovery and announcements travel apart: an endpoint's discovery may come after the
	// announcement that withdrew it, or it may have been made and destroyed between two
	// announcements that reached us. Either way it is not on the graph.
	TEST(GraphCache, AnEndpointShownGoneBeforeItsDiscoveryStaysOff)
	{
		forBothVendors([](uint8_t vendor, rclcpp::detail::GraphCache& graph) {
			auto gid = [&](uint8_t key) { return endpointOf(vendor, key); };
			graph.set_participant_entities({participantOf(vendor), {{"/", "camera", {}, {gid(1)}}}});
			graph.set_participant_entities({participantOf(vendor), {{"/", "camera", {}, {gid(3)}}}});
			graph.add_endpoint(gid(1), "rt/camera", kImage, true);
			EXPECT_EQ(graph.count("rt/camera", true), 0u) << "withdrawn before it was discovered";

			// Key 2 was made after 1 and before 3, and never listed: with Fast-DDS its disposal
			// is read, with CycloneDDS the announcement listing 3 without it is all there is.
			graph.add_endpoint(gid(2), "rt/camera", kImage, true);
			graph.add_endpoint(gid(3), "rt/camera", kImage, true);
			graph.add_endpoint(gid(4), "rt/camera", kImage, true);
			EXPECT_EQ(graph.count("rt/camera", true), vendor == kFastDds ? 3u : 2u) << "4 is newer than any announcement";
			graph.set_participant_entities({participantOf(vendor), {{"/", "camera", {}, {gid(3), gid(4)}}}});
			EXPECT_EQ(graph.count("rt/camera", true), vendor == kFastDds ? 3u : 2u);

			graph.remove_participant(participantOf(vendor));
			graph.add_endpoint(gid(1), "rt/camera", kImage, true);
			EXPECT_EQ(graph.count("rt/camera", true), 1u) << "what was learnt goes with the participant";
		});
	}

	// A participant keeps only its latest announcement, so one that listed an endpoint and the
	// one that withdrew it may both be replaced before they reach us. With CycloneDDS, whose
	// disposals are not read, an endpoint discovered before an announcement that leaves it out
	// is off the graph; it is back should a later announcement list it after all.
	TEST(GraphCache, AnEndpointLeftOutOfALaterAnnouncementIsOffUntilOneListsIt)
	{
		forBothVendors([](uint8_t vendor, rclcpp::detail::GraphCache& graph) {
			auto gid = [&](uint8_t key) { return endpointOf(vendor, key); };
			graph.add_endpoint(gid(1), "rt/camera", kImage, true);
			graph.add_endpoint(gid(2), "rt/camera", kImage, true);
			graph.set_participant_entities({participantOf(vendor), {{"/", "twin", {}, {gid(1)}}}});
			EXPECT_EQ(graph.count("rt/camera", true), vendor == kFastDds ? 2u : 1u);

			graph.set_participant_entities({participantOf(vendor), {{"/", "twin", {}, {gid(1)}}, {"/", "late", {}, {gid(2)}}}});
			EXPECT_EQ(graph.count("rt/camera", true), 2u) << "listed at last";
			ASSERT_EQ(graph.endpoints("rt/camera", true).size(), 2u);
			EXPECT_EQ(graph.endpoints("rt/camera", true)[1].node_name, "late");

			graph.add_endpoint(gid(3), "rt/camera", kImage, true);
			graph.set_participant_entities({participantOf(vendor), {{"/", "twin", {}, {gid(1)}}, {"/", "late", {}, {gid(2)}}}});
			graph.remove_endpoint(gid(3));
			graph.set_participant_entities({participantOf(vendor), {{"/", "twin", {}, {gid(1)}}, {"/", "late", {}, {gid(2), gid(3)}}}});
			EXPECT_EQ(graph.count("rt/camera", true), 2u) << "its disposal was read while it was set aside";
		});
	}

	// Two nodes of one name: the one that still lists an endpoint keeps it; the one that left
	// takes only its own (which waits for its disposal on Fast-DDS).
	TEST(GraphCache, NodesOfOneNameAreToldApartByTheirEndpoints)
	{
		forBothVendors([](uint8_t vendor, rclcpp::detail::GraphCache& graph) {
			auto gid = [&](uint8_t key) { return endpointOf(vendor, key); };
			graph.add_endpoint(gid(1), "rt/camera", kImage, true);
			graph.add_endpoint(gid(2), "rt/camera", kImage, true);
			graph.set_participant_entities({participantOf(vendor), {{"/", "twin", {}, {gid(1)}}, {"/", "twin", {}, {gid(2)}}}});
			graph.set_participant_entities({participantOf(vendor), {{"/", "twin", {}, {gid(2)}}}});
			EXPECT_EQ(graph.count("rt/camera", true), vendor == kFastDds ? 2u : 1u);
			graph.set_participant_entities({participantOf(vendor), {{"/", "twin", {}, {}}}});
			EXPECT_EQ(graph.count("rt/camera", true), vendor == kFastDds ? 1u : 0u) << "the staying node withdrew its own";
		});
	}
}
