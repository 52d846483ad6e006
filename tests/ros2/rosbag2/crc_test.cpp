// The MCAP CRC-32 takes vector paths on large buffers; every length and alignment must give
// what the plain bitwise definition gives, also when computed in pieces.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mcap/io.hpp"

namespace
{
	uint32_t bitwise_crc32(const uint8_t* p, size_t n)
	{
		uint32_t c = 0xFFFFFFFFu;
		for (size_t i = 0; i < n; ++i)
		{
			c ^= p[i];
			for (int k = 0; k < 8; ++k)
				c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
		}
		return ~c;
	}
}

TEST(McapCrc32, MatchesTheBitwiseDefinitionForEveryLengthAndAlignment)
{
	std::mt19937 random(3);
	std::vector<uint8_t> data(70000);
	for (auto& b : data)
		b = static_cast<uint8_t>(random());
	using rosbag2_storage::mcap::crc32_update;
	EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
	std::vector<size_t> lengths;
	for (size_t n = 0; n <= 1100; ++n)
		lengths.push_back(n);
	for (size_t n : {4095u, 4096u, 4097u, 65536u, 69990u})
		lengths.push_back(n);
	for (const size_t n : lengths)
		for (const size_t offset : {0u, 1u, 7u})
		{
			const uint8_t* p = data.data() + offset;
			const uint32_t expected = bitwise_crc32(p, n);
			ASSERT_EQ(crc32_update(0, p, n), expected) << n << " at " << offset;
			const size_t split = n / 3;
			ASSERT_EQ(crc32_update(crc32_update(0, p, split), p + split, n - split), expected) << n << " split";
		}
}
