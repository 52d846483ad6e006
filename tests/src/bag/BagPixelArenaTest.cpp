// Pixel memory for imported images comes from slabs that helper threads prepare ahead while an
// import runs: what is handed out never overlaps, keeps its bytes however the preparation is
// switched, and a slab no image uses any more is filled again instead of a fresh one.
#include "bag/BagPixelArena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Tessaryn::ROS;

namespace
{
	bool holds(const PixelBuffer& buffer, std::size_t size, std::uint8_t value)
	{
		return std::all_of(buffer.data, buffer.data + size, [value](std::uint8_t b) { return b == value; });
	}
}

TEST(BagPixelArena, BuffersNeverOverlapAndKeepTheirBytes)
{
	struct Filled
	{
		PixelBuffer buffer;
		std::size_t size;
		std::uint8_t value;
	};
	std::vector<Filled> filled;
	auto add = [&](std::size_t size) {
		const auto value = static_cast<std::uint8_t>(filled.size() % 251 + 1);
		PixelBuffer buffer = allocatePixels(size);
		ASSERT_NE(buffer.data, nullptr);
		std::memset(buffer.data, value, size);
		filled.push_back({buffer, size, value});
	};
	preparePixelMemoryAhead(true);
	// Several slabs' worth of camera images, one larger than a slab, and small ones between.
	for (int i = 0; i < 120; ++i)
		add(921'600 + 64 * static_cast<std::size_t>(i % 5));
	add(80u << 20);
	for (int i = 0; i < 20; ++i)
		add(i % 2 ? 4'000 : 1'500'000);
	preparePixelMemoryAhead(false);
	for (int i = 0; i < 10; ++i)
		add(921'600);
	for (std::size_t i = 0; i < filled.size(); ++i)
		EXPECT_TRUE(holds(filled[i].buffer, filled[i].size, filled[i].value)) << i;
}

TEST(BagPixelArena, ASlabNoImageUsesIsFilledAgainWhilePreparing)
{
	preparePixelMemoryAhead(true);
	PixelBuffer first = allocatePixels(1u << 20);
	ASSERT_NE(first.data, nullptr);
	std::uint8_t* const at = first.data;
	// A payload converted into another image and let go: its memory comes back.
	first = {};
	PixelBuffer second = allocatePixels(1u << 20);
	EXPECT_EQ(second.data, at);
	// While it is in use, the next buffer lies elsewhere.
	PixelBuffer third = allocatePixels(1u << 20);
	EXPECT_NE(third.data, at);
	preparePixelMemoryAhead(false);
}
