// A typed take of a camera frame: the frame's bytes are copied once, by the decode into the
// message, and nothing else of the frame stays allocated once the take is done. Heap bytes in
// use are counted around the take, with the frame already waiting in the reader.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sensor_msgs/msg/image.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/spin_until.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TESSARYN_SANITIZER_RUNTIME)
#define TYPED_TAKE_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TYPED_TAKE_TEST_SANITIZER_HEAP 1
#endif
#endif

#ifdef TYPED_TAKE_TEST_SANITIZER_HEAP
// The sanitizers' runtime keeps the heap; GCC ships no header for this.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace std::chrono_literals;
using test_support::wait_until;

namespace
{
	// Heap bytes in use in the whole process. The middleware's own threads allocate a little
	// meanwhile (heartbeats, acknowledgements): kilobytes, against megabytes of a frame.
	long long live_heap_bytes()
	{
#ifdef TYPED_TAKE_TEST_SANITIZER_HEAP
		return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
		const struct mallinfo2 info = mallinfo2();
		return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
	}

	sensor_msgs::msg::Image full_hd_frame(int32_t index)
	{
		sensor_msgs::msg::Image image;
		image.header.stamp.sec = index;
		image.header.frame_id = "camera";
		image.width = 1920;
		image.height = 1080;
		image.encoding = "rgb8";
		image.step = image.width * 3;
		image.data.resize(size_t(image.step) * image.height);
		for (size_t k = 0; k < image.data.size(); ++k)
			image.data[k] = uint8_t((k + size_t(index)) % 251);
		return image;
	}

	class TypedTake : public testing::Test
	{
	protected:
		void SetUp() override
		{
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			node_ = std::make_shared<rclcpp::Node>("typed_take_test");
			const std::string topic = "/typed_take/" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
			sub_ = node_->create_subscription<sensor_msgs::msg::Image>(topic, 10, [](const sensor_msgs::msg::Image&) {});
			// The publisher keeps only the latest frame: what the reader holds on to shows.
			pub_ = node_->create_publisher<sensor_msgs::msg::Image>(topic, 1);
			ASSERT_TRUE(wait_until([&] { return pub_->get_subscription_count() == 1 && sub_->get_publisher_count() == 1; }, 20s));
			// Nothing is waiting yet: this only clears the subscription's ready mark.
			ASSERT_FALSE(sub_->execute());
		}

		void TearDown() override
		{
			sub_.reset();
			pub_.reset();
			node_.reset();
			rclcpp::shutdown();
		}

		/// Publishes `image` and waits until the subscription holds it, not yet taken.
		void send(const sensor_msgs::msg::Image& image)
		{
			pub_->publish(image);
			ASSERT_TRUE(wait_until([&] { return sub_->is_ready(); }, 20s));
		}

		/// Takes the waiting frame; how many heap bytes the take left allocated goes to `grown`.
		bool take(sensor_msgs::msg::Image& out, rclcpp::MessageInfo& info, long long& grown)
		{
			const long long before = live_heap_bytes();
			const bool taken = sub_->take_type_erased(&out, info);
			grown = live_heap_bytes() - before;
			return taken;
		}

		rclcpp::Node::SharedPtr node_;
		rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr sub_;
		rclcpp::Publisher<sensor_msgs::msg::Image>::SharedPtr pub_;
	};

	// The first take of a reader is where a buffer of the bytes beside the message would be
	// made (and kept for the next): the message's own data must be all that the take adds.
	TEST_F(TypedTake, FrameBytesAreHeldOnlyByTheMessage)
	{
		const auto frame = full_hd_frame(1);
		const long long frame_bytes = static_cast<long long>(frame.data.size());
		send(frame);
		sensor_msgs::msg::Image out;
		rclcpp::MessageInfo info;
		long long grown = 0;
		ASSERT_TRUE(take(out, info, grown));
		EXPECT_EQ(out, frame);
		// The message's data is counted, a few bytes the take freed aside: the count works.
		EXPECT_GT(grown, frame_bytes - frame_bytes / 4);
		EXPECT_LT(grown, frame_bytes + frame_bytes / 4) << "a take left " << grown << " bytes allocated for a frame of "
														<< frame_bytes;
		sub_->execute();
		EXPECT_FALSE(sub_->take_type_erased(&out, info));
	}

	// Frame after frame, each arrives intact with its sample info, and what the middleware
	// lends for a take is given back: memory in use stays flat.
	TEST_F(TypedTake, FramesKeepArrivingWithoutMemoryGrowing)
	{
		constexpr int frames = 12;
		const long long frame_bytes = static_cast<long long>(full_hd_frame(0).data.size());
		long long settled = 0;
		int64_t last_sequence = 0;
		for (int i = 0; i < frames; ++i)
		{
			const auto frame = full_hd_frame(i);
			send(frame);
			// A fresh message each time, dropped before the count: only what stays behind shows.
			{
				sensor_msgs::msg::Image out;
				rclcpp::MessageInfo info;
				long long grown = 0;
				ASSERT_TRUE(take(out, info, grown)) << "frame " << i;
				ASSERT_EQ(out, frame) << "frame " << i;
				const auto& rmw_info = info.get_rmw_message_info();
				EXPECT_GT(rmw_info.publication_sequence_number, last_sequence);
				last_sequence = rmw_info.publication_sequence_number;
				EXPECT_GT(rmw_info.source_timestamp, 0);
				EXPECT_FALSE(rmw_info.from_intra_process);
			}
			sub_->execute();
			if (i == 1)
				settled = live_heap_bytes();
		}
		EXPECT_LT(live_heap_bytes() - settled, frame_bytes)
			<< "memory grew by " << (live_heap_bytes() - settled) << " bytes over " << frames - 2 << " frames";
	}
}
