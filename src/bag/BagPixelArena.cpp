#include "bag/BagPixelArena.h"

#include <sys/mman.h>

#include <mutex>

namespace Tessaryn::ROS
{
	namespace
	{
		constexpr std::size_t kSlabSize = 64u << 20;
		constexpr std::size_t kHugePage = 2u << 20;
		// Below this an image goes to the ordinary allocator.
		constexpr std::size_t kSmallImage = 256u << 10;
		constexpr std::size_t kAlignment = 64;

		struct Slab
		{
			explicit Slab(std::size_t size) : size(size)
			{
				void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
				if (p == MAP_FAILED)
					return;
				base = static_cast<std::uint8_t*>(p);
				madvise(p, size, MADV_HUGEPAGE);
			}
			~Slab()
			{
				if (base)
					munmap(base, size);
			}
			Slab(const Slab&) = delete;
			Slab& operator=(const Slab&) = delete;

			std::uint8_t* base = nullptr;
			std::size_t size;
			std::size_t used = 0;
		};

		std::mutex mutex;
		// Not owned: a slab lives as long as images use it, not longer.
		std::weak_ptr<Slab> current;
	}

	PixelBuffer allocatePixels(std::size_t size)
	{
		if (size < kSmallImage)
		{
			std::shared_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
			return memory ? PixelBuffer{memory.get(), memory} : PixelBuffer{};
		}
		const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
		std::lock_guard<std::mutex> lock(mutex);
		auto slab = current.lock();
		if (!slab || slab->size - slab->used < rounded)
		{
			const std::size_t slabSize = rounded > kSlabSize ? (rounded + kHugePage - 1) / kHugePage * kHugePage : kSlabSize;
			slab = std::make_shared<Slab>(slabSize);
			if (!slab->base)
				return {};
			current = slab;
		}
		std::uint8_t* data = slab->base + slab->used;
		slab->used += rounded;
		return {data, slab};
	}
}
