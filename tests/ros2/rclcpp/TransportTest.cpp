// Transport settings with no Fast-DDS profile file, as a user first runs a camera: the socket
// buffers the participant asks for itself, the line that says when the kernel caps them, and
// a reliable CycloneDDS camera received whole. The suite drops the tests' profile; with
// ROS_LOCALHOST_ONLY=1 the participant still stays on loopback.

#include <gtest/gtest.h>

#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sensor_msgs/msg/image.hpp>

#include "detail/dds_participant.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rcutils/logging.h"
#include "support/child_process.hpp"
#include "support/plain_bytes_writer.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::spin_until;

namespace
{
	namespace dds = eprosima::fastdds::dds;
	constexpr uint32_t kLarge = rclcpp::detail::large_socket_buffer_size;

	std::mutex log_mutex;
	std::vector<std::string> log_lines;
	void capture(const char*, int, long long, const char* message)
	{
		std::lock_guard<std::mutex> lock(log_mutex);
		log_lines.emplace_back(message);
	}
	std::vector<std::string> captured()
	{
		std::lock_guard<std::mutex> lock(log_mutex);
		return log_lines;
	}

	// Runs first in the suite's process: the line is said once per process.
	TEST(SocketBufferCapWarning, SaidOnceAtTheFirstMessageLargerThanTheCap)
	{
		rcutils_logging_set_output_handler(capture);
		// More than any kernel lets a socket have without privileges.
		constexpr uint32_t huge = 1u << 30;
		dds::DomainParticipantQos qos;
		rclcpp::detail::request_large_socket_buffers(qos, huge);
		rclcpp::detail::note_message_size(1000);
		EXPECT_TRUE(captured().empty());
		rclcpp::detail::note_message_size(huge);
		rclcpp::detail::note_message_size(huge);
		rcutils_logging_set_output_handler(nullptr);
		const auto lines = captured();
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_NE(lines[0].find("sudo sysctl -w net.core.rmem_max=1073741824 net.core.wmem_max=1073741824"),
			std::string::npos)
			<< lines[0];
	}

	struct BufferCase
	{
		const char* name;
		bool builtin;
		uint32_t send, listen;
		uint32_t expected_send, expected_listen;
	};

	TEST(ParticipantSocketBuffers, LargeBuffersAskedOnlyWhereNothingChoseThem)
	{
		const BufferCase cases[] = {
			{"built-in transports, kernel defaults", true, 0, 0, kLarge, kLarge},
			{"built-in transports, sizes of the profile", true, 65536, 131072, 65536, 131072},
			{"built-in transports, only a send size", true, 65536, 0, 65536, kLarge},
			{"transports of the profile", false, 0, 0, 0, 0},
		};
		for (const auto& c : cases)
		{
			dds::DomainParticipantQos qos;
			qos.transport().use_builtin_transports = c.builtin;
			qos.transport().send_socket_buffer_size = c.send;
			qos.transport().listen_socket_buffer_size = c.listen;
			rclcpp::detail::request_large_socket_buffers(qos);
			EXPECT_EQ(qos.transport().send_socket_buffer_size, c.expected_send) << c.name;
			EXPECT_EQ(qos.transport().listen_socket_buffer_size, c.expected_listen) << c.name;
			EXPECT_EQ(qos.transport().use_builtin_transports, c.builtin) << c.name;
		}
	}

	class NoProfile : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Read once per process, at the first participant: this suite runs without it.
			unsetenv("FASTRTPS_DEFAULT_PROFILES_FILE");
			ASSERT_STREQ(std::getenv("ROS_LOCALHOST_ONLY"), "1");
			peer_ = std::getenv("CYCLONE_ROS_PEER");
			ASSERT_NE(peer_, nullptr);
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			node_ = std::make_shared<rclcpp::Node>("transport");
			executor_.add_node(node_);
		}
		void TearDown() override
		{
			node_.reset();
			rclcpp::shutdown();
		}

		const char* peer_ = nullptr;
		rclcpp::Node::SharedPtr node_;
		rclcpp::executors::SingleThreadedExecutor executor_;
	};

	TEST_F(NoProfile, LoopbackUdpGetsTheLargeSocketBuffers)
	{
		auto participant = node_->get_node_base_interface()->get_participant()->participant();
		const auto& transport = participant->get_qos().transport();
		EXPECT_FALSE(transport.use_builtin_transports);
		ASSERT_EQ(transport.user_transports.size(), 1u);
		auto udp = std::dynamic_pointer_cast<eprosima::fastdds::rtps::UDPv4TransportDescriptor>(
			transport.user_transports.front());
		ASSERT_NE(udp, nullptr);
		EXPECT_EQ(udp->interfaceWhiteList, std::vector<std::string>{"127.0.0.1"});
		EXPECT_EQ(udp->sendBufferSize, kLarge);
		EXPECT_EQ(udp->receiveBufferSize, kLarge);
	}

	sensor_msgs::msg::Image small_image(int32_t stamp)
	{
		sensor_msgs::msg::Image image;
		image.header.stamp.sec = stamp;
		image.width = 4;
		image.height = 2;
		image.encoding = "rgb8";
		image.step = 12;
		image.data.assign(24, 7);
		return image;
	}

	std::vector<std::string> captured_starting(const std::string& prefix)
	{
		std::vector<std::string> out;
		for (const auto& line : captured())
			if (line.rfind(prefix, 0) == 0)
				out.push_back(line);
		return out;
	}

	void start_capture()
	{
		{
			std::lock_guard<std::mutex> lock(log_mutex);
			log_lines.clear();
		}
		rcutils_logging_set_output_handler(capture);
	}

	// Typed takes decode after the sample has left the middleware: bytes that do not decode are
	// dropped, and the next sample arrives. A peer sending nothing but such samples is said once
	// per topic, naming it, not once per sample.
	TEST_F(NoProfile, UndecodableSamplesAreDroppedWithOneLinePerTopic)
	{
		std::vector<int32_t> stamps;
		auto sub = node_->create_subscription<sensor_msgs::msg::Image>("/transport/take", 10,
			[&](const sensor_msgs::msg::Image& m) { stamps.push_back(m.header.stamp.sec); });
		auto pub = node_->create_publisher<sensor_msgs::msg::Image>("/transport/take", 10);
		ASSERT_TRUE(spin_until(executor_, [&] { return pub->get_subscription_count() == 1; }, 20s));
		rclcpp::SerializedMessage whole;
		const auto image = small_image(5);
		rclcpp::Serialization<sensor_msgs::msg::Image>().serialize_message(&image, &whole);
		rclcpp::SerializedMessage cut;
		cut.reserve(whole.size() - 10);
		std::memcpy(cut.get_rcl_serialized_message().buffer, whole.get_rcl_serialized_message().buffer, whole.size() - 10);
		cut.get_rcl_serialized_message().buffer_length = whole.size() - 10;
		start_capture();
		for (int i = 0; i < 5; ++i)
			pub->publish(cut);
		pub->publish(whole);
		const bool arrived = spin_until(executor_, [&] { return !stamps.empty(); }, 20s);
		rcutils_logging_set_output_handler(nullptr);
		ASSERT_TRUE(arrived);
		EXPECT_EQ(stamps, std::vector<int32_t>{5});
		const auto lines = captured_starting("Dropped a malformed sensor_msgs/msg/Image sample");
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_NE(lines[0].find("'/transport/take'"), std::string::npos) << lines[0];
	}

	// A sample the middleware hands over with no bytes at all holds no message of the peer's:
	// neither kind of subscription sees it, and nothing calls it malformed.
	TEST_F(NoProfile, SampleWithoutBytesIsNoMessage)
	{
		const std::string topic = "/transport/empty";
		std::vector<int32_t> stamps;
		std::vector<size_t> serialized_sizes;
		auto typed = node_->create_subscription<sensor_msgs::msg::Image>(topic, 10,
			[&](const sensor_msgs::msg::Image& m) { stamps.push_back(m.header.stamp.sec); });
		auto raw = node_->create_subscription<sensor_msgs::msg::Image>(topic, 10,
			[&](std::shared_ptr<rclcpp::SerializedMessage> m) { serialized_sizes.push_back(m->size()); });
		test_support::PlainBytesWriter writer("rt" + topic, "sensor_msgs::msg::dds_::Image_");
		ASSERT_TRUE(spin_until(executor_, [&] { return writer.matched() == 2; }, 20s));
		rclcpp::SerializedMessage whole;
		const auto image = small_image(9);
		rclcpp::Serialization<sensor_msgs::msg::Image>().serialize_message(&image, &whole);
		const auto& bytes = whole.get_rcl_serialized_message();
		start_capture();
		ASSERT_TRUE(writer.write({}));
		ASSERT_TRUE(writer.write(std::vector<uint8_t>(bytes.buffer, bytes.buffer + bytes.buffer_length)));
		const bool arrived =
			spin_until(executor_, [&] { return !stamps.empty() && !serialized_sizes.empty(); }, 20s);
		// Anything taken after the good sample would come right behind it.
		spin_until(executor_, [] { return false; }, 200ms);
		rcutils_logging_set_output_handler(nullptr);
		ASSERT_TRUE(arrived);
		EXPECT_EQ(stamps, std::vector<int32_t>{9});
		EXPECT_EQ(serialized_sizes, std::vector<size_t>{bytes.buffer_length});
		EXPECT_TRUE(captured_starting("Dropped").empty()) << captured_starting("Dropped").front();
	}

	struct CameraCase
	{
		uint32_t width, height;
	};

	class ReliableCycloneCamera : public NoProfile, public testing::WithParamInterface<CameraCase>
	{
	};

	// The camera writes reliably at 15 Hz, keep-last 10, over UDP; every frame must arrive,
	// in order and intact.
	TEST_P(ReliableCycloneCamera, EveryFrameArrivesWhole)
	{
		const auto [width, height] = GetParam();
		constexpr int frames = 30;
		const std::string topic = "/transport/camera_" + std::to_string(width);
		std::vector<int32_t> stamps;
		std::vector<std::string> faults;
		const size_t size = size_t(width) * 3 * height;
		std::vector<uint8_t> pattern(size + 251);
		for (size_t k = 0; k < pattern.size(); ++k)
			pattern[k] = uint8_t(k % 251);
		// The camera's own history is keep-last 10; this end keeps every frame, so that a test
		// thread held up on a loaded machine does not drop the oldest frames it has not taken yet.
		auto sub = node_->create_subscription<sensor_msgs::msg::Image>(topic, frames,
			[&](const sensor_msgs::msg::Image& m) {
				const int32_t i = m.header.stamp.sec;
				stamps.push_back(i);
				if (m.width != width || m.height != height || m.encoding != "rgb8" || m.data.size() != size ||
					i < 0 || std::memcmp(m.data.data(), pattern.data() + i % 251, size) != 0)
					faults.push_back("frame " + std::to_string(i));
			});
		ChildProcess camera({peer_, "camera", topic, std::to_string(width), std::to_string(height),
			std::to_string(frames), "15", "1"});
		EXPECT_TRUE(spin_until(executor_, [&] { return stamps.size() == size_t(frames); }, 60s))
			<< stamps.size() << " of " << frames << " frames";
		std::vector<int32_t> expected(frames);
		for (int i = 0; i < frames; ++i)
			expected[size_t(i)] = i;
		EXPECT_EQ(stamps, expected);
		EXPECT_TRUE(faults.empty()) << faults.front();
		EXPECT_EQ(camera.wait(30s), 0) << camera.output();
	}

	INSTANTIATE_TEST_SUITE_P(Sizes, ReliableCycloneCamera, testing::Values(CameraCase{640, 480}, CameraCase{1920, 1080}),
		[](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

}
