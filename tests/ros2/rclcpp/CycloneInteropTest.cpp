// Interoperability with an independent DDS implementation: the CycloneDDS peer program
// exchanges ROS 2-named topics with our layer over loopback.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::spin_until;
using test_support::wait_until;

namespace
{
	// Needs CYCLONE_ROS_PEER to name the peer program. SetUp asserts it is set, starts rclcpp
	// without signal handlers and adds one node to the executor. TearDown drops the node before
	// shutdown.
	class CycloneInterop : public testing::Test
	{
	protected:
		void SetUp() override
		{
			peer_ = std::getenv("CYCLONE_ROS_PEER");
			ASSERT_NE(peer_, nullptr);
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			node_ = std::make_shared<rclcpp::Node>("interop");
			executor_.add_node(node_);
		}
		void TearDown() override
		{
			node_.reset();
			rclcpp::shutdown();
		}

		bool graph_lists(const std::string& topic, const std::string& type)
		{
			auto topics = node_->get_topic_names_and_types();
			auto it = topics.find(topic);
			// True only when the topic is listed with exactly one type, and that type matches.
			return it != topics.end() && it->second == std::vector<std::string>{type};
		}

		const char* peer_ = nullptr;
		rclcpp::Node::SharedPtr node_;
		rclcpp::executors::SingleThreadedExecutor executor_;
	};

	// Mixes each byte in with xor, then a multiply that wraps modulo 2^32. Empty data returns the
	// start value.
	uint32_t fnv1a(const std::vector<uint8_t>& data)
	{
		uint32_t hash = 0x811c9dc5u;
		for (uint8_t byte : data)
		{
			hash ^= byte;
			hash *= 16777619u;
		}
		return hash;
	}

	TEST_F(CycloneInterop, OurSubscriptionReceivesPeerStrings)
	{
		std::vector<std::string> got;
		auto sub = node_->create_subscription<std_msgs::msg::String>("/cyc/from_peer", 10,
			[&](const std_msgs::msg::String& m) { got.push_back(m.data); });
		// Each test expects the peer to send "cyclone 0" to "cyclone 4" and then exit with status
		// 0.
		ChildProcess peer({peer_, "pub", "/cyc/from_peer", "std_msgs/msg/String", "5", "cyclone"});
		ASSERT_TRUE(spin_until(executor_, [&] { return got.size() == 5; }, 30s));
		EXPECT_EQ(got, (std::vector<std::string>{"cyclone 0", "cyclone 1", "cyclone 2", "cyclone 3", "cyclone 4"}));
		EXPECT_GE(sub->get_publisher_count(), 1u);
		EXPECT_EQ(peer.wait(20s), 0) << peer.output();
	}

	TEST_F(CycloneInterop, PeerReceivesOurStringsAndWeListItsTopic)
	{
		// The peer starts first, so the graph can list the topic only through discovery of the
		// peer's reader.
		ChildProcess peer({peer_, "sub", "/cyc/to_peer", "std_msgs/msg/String", "3", "30"});
		// Before we have an endpoint of our own there, only discovery of the peer's reader can list it.
		ASSERT_TRUE(wait_until([&] { return graph_lists("/cyc/to_peer", "std_msgs/msg/String"); }, 20s));
		EXPECT_EQ(node_->count_subscribers("/cyc/to_peer"), 1u);
		auto pub = node_->create_publisher<std_msgs::msg::String>("/cyc/to_peer", 10);
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 1; }, 20s));
		// Matching is not symmetric: until the peer has discovered our writer, what we send is
		// not for it. So keep publishing until it has its three samples.
		int first = -1;
		// Sends every 50 ms, up to 300 times (about 15 s), and stops as soon as the peer exits.
		for (int i = 0; i < 300 && !peer.exited(); ++i)
		{
			std_msgs::msg::String m;
			m.data = "ours " + std::to_string(i);
			pub->publish(m);
			std::this_thread::sleep_for(50ms);
		}
		EXPECT_EQ(peer.wait(30s), 0);
		ASSERT_EQ(std::sscanf(peer.output().c_str(), "ours %d", &first), 1) << peer.output();
		// The peer's output must be exactly three consecutive samples, starting with the first one
		// it got.
		EXPECT_EQ(peer.output(), "ours " + std::to_string(first) + "\nours " + std::to_string(first + 1) +
			"\nours " + std::to_string(first + 2) + "\n");
	}

	TEST_F(CycloneInterop, PeerReceivesOurFullHdImage)
	{
		ChildProcess peer({peer_, "sub", "/cyc/image", "sensor_msgs/msg/Image", "1", "30"});
		auto pub = node_->create_publisher<sensor_msgs::msg::Image>("/cyc/image", 10);
		ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() == 1; }, 20s));
		auto image = std::make_unique<sensor_msgs::msg::Image>();
		image->header.stamp.sec = 7;
		image->header.frame_id = "camera";
		image->width = 1920;
		image->height = 1080;
		image->encoding = "rgb8";
		image->step = 1920 * 3;
		// 5760 * 1080 = 6220800 bytes, the two sizes in the expected line.
		image->data.resize(size_t(image->step) * image->height);
		for (size_t k = 0; k < image->data.size(); ++k)
			image->data[k] = uint8_t((k * 7 + 3) % 256);
		char expected[128];
		std::snprintf(expected, sizeof(expected), "1920 1080 rgb8 5760 6220800 030a11181f262d34 %08x\n",
			fnv1a(image->data));
		// Repeats every 200 ms, up to 100 times, until the peer exits, because the peer may match
		// our writer late.
		for (int i = 0; i < 100 && !peer.exited(); ++i)
		{
			pub->publish(*image);
			std::this_thread::sleep_for(200ms);
		}
		EXPECT_EQ(peer.wait(30s), 0);
		EXPECT_EQ(peer.output(), expected);
	}

	TEST_F(CycloneInterop, OurSubscriptionReceivesPeerImages)
	{
		std::vector<sensor_msgs::msg::Image> got;
		auto sub = node_->create_subscription<sensor_msgs::msg::Image>("/cyc/image_in", 10,
			[&](const sensor_msgs::msg::Image& m) { got.push_back(m); });
		// Each of the two images is expected to be 640x480 rgb8 with step 1920 = 640 * 3 and 1920
		// * 480 = 921600 bytes, and stamp.sec equal to its index.
		ChildProcess peer({peer_, "pub", "/cyc/image_in", "sensor_msgs/msg/Image", "2", "cam"});
		ASSERT_TRUE(spin_until(executor_, [&] { return got.size() == 2; }, 30s));
		for (int i = 0; i < 2; ++i)
		{
			const auto& m = got[size_t(i)];
			EXPECT_EQ(m.header.stamp.sec, i);
			EXPECT_EQ(m.header.frame_id, "cam");
			EXPECT_EQ(m.width, 640u);
			EXPECT_EQ(m.height, 480u);
			EXPECT_EQ(m.encoding, "rgb8");
			EXPECT_EQ(m.step, 1920u);
			ASSERT_EQ(m.data.size(), 921600u);
			bool pattern = true;
			for (size_t k = 0; k < m.data.size() && pattern; ++k)
				pattern = m.data[k] == uint8_t((k + size_t(i)) % 251);
			EXPECT_TRUE(pattern);
		}
		EXPECT_EQ(peer.wait(20s), 0) << peer.output();
	}
}
