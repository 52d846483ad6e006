#pragma once

#include <cstddef>
#include <cstdint>

namespace Tessaryn::ROS::BagHashing
{
	/// Folds `value` into `seed` with Boost's 64-bit hash_combine step.
	inline void hashCombine(std::size_t& seed, std::uint64_t value)
	{
		constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
		constexpr int r = 47;
		std::uint64_t k = value;
		k *= m;
		k ^= k >> r;
		k *= m;
		std::uint64_t h = seed;
		h ^= k;
		h *= m;
		h += 0xe6546b64;
		seed = static_cast<std::size_t>(h);
	}
}
