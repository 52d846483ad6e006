// Decoding hostile payloads: truncated or lying input throws DeserializationError, never reads
// past the buffer (ASan watches), and a huge declared length allocates nothing.

#include "cdr_test_support.hpp"

#include <rcl_interfaces/msg/log.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <test_interface_msgs/msg/all_kinds.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

// Largest single allocation while `tracking` is set, to prove that lying lengths are refused
// before anything is allocated for them.
namespace
{
	std::atomic<bool> tracking{false};
	std::atomic<size_t> largest_allocation{0};

	void* allocate(size_t size)
	{
		if (tracking.load(std::memory_order_relaxed))
		{
			size_t seen = largest_allocation.load();
			while (size > seen && !largest_allocation.compare_exchange_weak(seen, size))
			{
			}
		}
		if (void* p = std::malloc(size == 0 ? 1 : size))
			return p;
		throw std::bad_alloc();
	}
}

void* operator new(size_t size)
{
	return allocate(size);
}
void* operator new[](size_t size)
{
	return allocate(size);
}
void operator delete(void* p) noexcept
{
	std::free(p);
}
void operator delete[](void* p) noexcept
{
	std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
	std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
	std::free(p);
}

namespace
{
	using rosidl_runtime_cpp::DeserializationError;

	template <typename T>
	void decode(const std::vector<uint8_t>& bytes)
	{
		// A copy of exactly the given size, so that ASan catches any read past its end.
		std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
		if (!bytes.empty())
			std::memcpy(exact.get(), bytes.data(), bytes.size());
		T msg;
		rosidl_runtime_cpp::get_message_type_support<T>().deserialize(exact.get(), bytes.size(), &msg);
	}

	void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
	{
		std::memcpy(bytes.data() + at, &value, 4);
	}

	/// Decoding `bytes` must fail before any allocation of more than a few kilobytes.
	template <typename T>
	void expect_rejected_without_allocating(const std::vector<uint8_t>& bytes)
	{
		tracking = true;
		largest_allocation = 0;
		EXPECT_THROW(decode<T>(bytes), DeserializationError);
		tracking = false;
		EXPECT_LT(largest_allocation.load(), 4096u);
	}

	template <typename T>
	void expect_every_truncation_rejected(const T& msg)
	{
		const auto bytes = to_cdr(msg);
		for (size_t n = 0; n < bytes.size(); ++n)
		{
			// Trailing padding is not needed to decode; everything before the last field's end is.
			const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
			bool threw = false;
			try
			{
				decode<T>(cut);
			}
			catch (const DeserializationError&)
			{
				threw = true;
			}
			EXPECT_TRUE(threw) << "prefix of " << n << " of " << bytes.size() << " bytes accepted";
		}
		EXPECT_NO_THROW(decode<T>(bytes));
	}
}

TEST(CdrMalformed, EveryTruncationIsRejected)
{
	test_interface_msgs::msg::AllKinds all;
	all.s = "abc";
	all.ws = u"xy";
	all.seq_u8 = {1, 2};
	all.seq_s = {"q"};
	all.seq_nested.resize(1);
	all.seq_nested[0].names = {"r"};
	all.seq_bool = {true};
	all.stamp.nanosec = 1;  // the last field ends the payload, so every shorter prefix is short
	expect_every_truncation_rejected(all);

	tf2_msgs::msg::TFMessage tf;
	tf.transforms.resize(2);
	tf.transforms[1].child_frame_id = "base";
	expect_every_truncation_rejected(tf);
}

TEST(CdrMalformed, LyingLengthsAndBadHeadersAreRejected)
{
	sensor_msgs::msg::Image image;
	image.header.frame_id = "cam";  // string length at offset 12, 4 bytes "cam\0" at 16
	image.encoding = "rgb8";        // height 20, width 24, encoding length at 28, "rgb8\0" at 32
	image.data = {1, 2, 3, 4};      // is_bigendian 37, step 40, data length at 44, data at 48
	const auto good = to_cdr(image);
	ASSERT_EQ(good.size(), 52u);

	struct Case
	{
		const char* what;
		std::function<void(std::vector<uint8_t>&)> corrupt;
	};
	const Case cases[] = {
	    {"empty payload", [](auto& b) { b.clear(); }},
	    {"header only", [](auto& b) { b.resize(4); }},
	    {"big-endian encapsulation", [](auto& b) { b[1] = 0x00; }},
	    {"unknown encapsulation", [](auto& b) { b[1] = 0x07; }},
	    {"string longer than payload", [](auto& b) { put_u32(b, 12, 1000); }},
	    {"string length max", [](auto& b) { put_u32(b, 12, 0xffffffffu); }},
	    {"second string past end", [](auto& b) { put_u32(b, 28, 25); }},
	    {"data longer by one", [](auto& b) { put_u32(b, 44, 5); }},
	    {"data length max", [](auto& b) { put_u32(b, 44, 0xffffffffu); }},
	    {"cut inside data", [](auto& b) { b.resize(50); }},
	};
	for (const Case& c : cases)
	{
		auto bad = good;
		c.corrupt(bad);
		EXPECT_THROW(decode<sensor_msgs::msg::Image>(bad), DeserializationError) << c.what;
	}
	EXPECT_NO_THROW(decode<sensor_msgs::msg::Image>(good));
}

TEST(CdrMalformed, BoundsAreEnforcedWhenReading)
{
	test_interface_msgs::msg::AllKinds m;
	m.bounded_s = "12345";
	const auto bytes = to_cdr(m);
	// Lengthen the bounded string on the wire: find "12345\0" and claim one more character.
	const uint8_t needle[] = {'1', '2', '3', '4', '5', 0};
	auto at = std::search(bytes.begin(), bytes.end(), std::begin(needle), std::end(needle));
	ASSERT_NE(at, bytes.end());
	auto longer = bytes;
	const size_t pos = static_cast<size_t>(at - bytes.begin());
	put_u32(longer, pos - 4, 6);
	longer[pos + 5] = '6';
	longer.insert(longer.begin() + static_cast<long>(pos) + 6, 0);
	EXPECT_THROW(decode<test_interface_msgs::msg::AllKinds>(longer), DeserializationError);
}

TEST(CdrMalformed, HugeDeclaredLengthsAllocateNothing)
{
	// Declared element counts far beyond what the few bytes left could hold.
	sensor_msgs::msg::PointCloud2 cloud;
	auto bytes = to_cdr(cloud);  // stamp, frame_id "", height, width: fields length at offset 28
	put_u32(bytes, 28, 0x7fffffffu);
	expect_rejected_without_allocating<sensor_msgs::msg::PointCloud2>(bytes);

	tf2_msgs::msg::TFMessage tf;
	auto tf_bytes = to_cdr(tf);
	put_u32(tf_bytes, 4, 0x40000000u);
	tf_bytes.resize(tf_bytes.size() + 64);  // a little slack still cannot hold a billion transforms
	expect_rejected_without_allocating<tf2_msgs::msg::TFMessage>(tf_bytes);

	rcl_interfaces::msg::Log log;
	auto log_bytes = to_cdr(log);  // stamp 8, level 1, pad 3, name length at 16
	put_u32(log_bytes, 16, 0xfffffff0u);
	expect_rejected_without_allocating<rcl_interfaces::msg::Log>(log_bytes);
}
