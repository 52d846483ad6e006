// The graph after publishers come and go in bursts: what it lists in the end is exactly the
// publishers that live, whether a node's announcement on ros_discovery_info reached us before
// or after the discovery of the endpoints it lists or no longer lists. The CycloneDDS peer's
// disposals are not read by Fast-DDS, so there only the announcements tell that a publisher is
// gone; our own participants' disposals are read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include <std_msgs/msg/string.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::wait_until;

namespace
{
	using Guids = std::set<std::string>;

	std::string guidText(const uint8_t* gid)
	{
		std::string text;
		char digits[4];
		for (size_t i = 0; i < 16; ++i)
		{
			std::snprintf(digits, sizeof digits, "%02x", gid[i]);
			text += digits;
		}
		return text;
	}

	std::string describe(const Guids& guids)
	{
		std::ostringstream out;
		for (const auto& g : guids)
			out << " " << g;
		return guids.empty() ? " (none)" : out.str();
	}

	/// The writers a peer holds once its changes are done: its "live <GUID>" lines up to "ready".
	bool peerLive(ChildProcess& peer, Guids& live, std::chrono::seconds timeout = 60s)
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (std::chrono::steady_clock::now() < end && !peer.exited())
		{
			const std::string& out = peer.read_some(100ms);
			if (out.find("ready\n") == std::string::npos)
				continue;
			std::istringstream lines(out);
			for (std::string word; lines >> word;)
				if (word == "live" && lines >> word)
					live.insert(word);
			return true;
		}
		return false;
	}

	class GraphBursts : public testing::Test
	{
	protected:
		void SetUp() override
		{
			peer_ = std::getenv("CYCLONE_ROS_PEER");
			ASSERT_NE(peer_, nullptr);
			if (!rclcpp::ok())
				rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			observer_ = std::make_shared<rclcpp::Node>("graph_observer");
			// A participant of our own besides the observer's, as another process of ours would be.
			context_ = std::make_shared<rclcpp::Context>();
			context_->init(0, nullptr);
		}
		void TearDown() override
		{
			observer_.reset();
			if (context_)
				context_->shutdown("test done");
		}

		rclcpp::Node::SharedPtr ourNode(const std::string& name) const
		{
			return std::make_shared<rclcpp::Node>(name, rclcpp::NodeOptions().context(context_));
		}

		static Guids publishers(const rclcpp::Node& node, const std::string& topic)
		{
			Guids out;
			for (const auto& p : node.get_publishers_info_by_topic(topic))
				out.insert(guidText(p.endpoint_gid().data()));
			return out;
		}

		/// Waits until the node's graph lists exactly `expected` as the topic's publishers.
		static ::testing::AssertionResult listsExactly(const rclcpp::Node& node, const std::string& topic, const Guids& expected)
		{
			if (wait_until([&] { return publishers(node, topic) == expected; }, 20s))
				return ::testing::AssertionSuccess();
			return ::testing::AssertionFailure() << "lists" << describe(publishers(node, topic)) << "\nlive " << describe(expected);
		}

		const char* peer_ = nullptr;
		rclcpp::Node::SharedPtr observer_;
		rclcpp::Context::SharedPtr context_;
	};

	TEST_F(GraphBursts, APeerAndOneOfOursMakingAndDroppingPublishersEndWithExactlyTheLiveOnes)
	{
		const std::string topic = "/graph_bursts/chatter";
		ChildProcess peer({peer_, "--node", "cyclone_burster", "bursts", topic, "40", "6", "3", "60"});
		ASSERT_TRUE(peer.started());

		// Ours make and drop publishers of the same topic meanwhile, three of them kept.
		auto node = ourNode("our_burster");
		std::vector<rclcpp::Publisher<std_msgs::msg::String>::SharedPtr> kept;
		for (int round = 0; round < 40; ++round)
		{
			std::vector<rclcpp::Publisher<std_msgs::msg::String>::SharedPtr> burst;
			for (int i = 0; i < 6; ++i)
				burst.push_back(node->create_publisher<std_msgs::msg::String>(topic, 10));
			if (round % 2)
				std::this_thread::sleep_for(30ms);
		}
		for (int i = 0; i < 3; ++i)
			kept.push_back(node->create_publisher<std_msgs::msg::String>(topic, 10));

		Guids live;
		ASSERT_TRUE(peerLive(peer, live)) << peer.output();
		ASSERT_EQ(live.size(), 3u) << peer.output();
		for (const auto& p : kept)
			live.insert(guidText(p->get_gid().data));
		EXPECT_TRUE(listsExactly(*observer_, topic, live));
		EXPECT_TRUE(listsExactly(*node, topic, live));
	}

	// Two nodes of one name in the peer's participant; the second leaves with its publisher.
	TEST_F(GraphBursts, APeerNodeLeavingBesideAnotherOfItsNameTakesOnlyItsOwnPublisher)
	{
		const std::string topic = "/graph_bursts/twins";
		ChildProcess peer({peer_, "--node", "cyclone_twin", "twins", topic, "60"});
		Guids live;
		ASSERT_TRUE(peerLive(peer, live)) << peer.output();
		ASSERT_EQ(live.size(), 1u) << peer.output();
		EXPECT_TRUE(listsExactly(*observer_, topic, live));
		// The announcement that drops the node may come after the one that withdrew its publisher.
		EXPECT_TRUE(wait_until([&] {
			const auto nodes = observer_->get_node_names();
			return std::count(nodes.begin(), nodes.end(), "/cyclone_twin") == 1;
		}, 20s)) << "one /cyclone_twin left";
	}

	// Our publishers may outlive their node: when one of two nodes of one name goes, the
	// publisher it leaves behind is still on the graph, here and in another participant, until
	// it is destroyed.
	TEST_F(GraphBursts, OurNodeLeavingBesideAnotherOfItsNameKeepsThePublisherItLeftBehind)
	{
		const std::string topic = "/graph_bursts/our_twins";
		auto first = ourNode("our_twin");
		auto second = ourNode("our_twin");
		auto kept = first->create_publisher<std_msgs::msg::String>(topic, 10);
		auto leftBehind = second->create_publisher<std_msgs::msg::String>(topic, 10);
		const Guids both{guidText(kept->get_gid().data), guidText(leftBehind->get_gid().data)};
		ASSERT_TRUE(listsExactly(*observer_, topic, both));

		second.reset();
		ASSERT_TRUE(wait_until([&] {
			const auto nodes = observer_->get_node_names();
			return std::count(nodes.begin(), nodes.end(), "/our_twin") == 1;
		}, 20s)) << "the observer hears that one of the two left";
		EXPECT_TRUE(listsExactly(*first, topic, both)) << "in its own participant";
		EXPECT_TRUE(listsExactly(*observer_, topic, both)) << "in another participant";

		leftBehind.reset();
		const Guids one{guidText(kept->get_gid().data)};
		EXPECT_TRUE(listsExactly(*first, topic, one));
		EXPECT_TRUE(listsExactly(*observer_, topic, one));
	}
}
