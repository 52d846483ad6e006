#include "bag/BagPixelArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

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
		// Imports that want slabs prepared ahead, and the slab prepared for the next one.
		int preparing = 0;
		std::shared_ptr<Slab> prepared;
		// While imports run, the current slab is held too: when no image uses it any more (the
		// payloads were converted into other images and let go), it is filled again from its
		// start instead of a fresh slab being cleared for every payload.
		std::shared_ptr<Slab> held;

		// Under the lock. The pages are faulted in a huge page at a time without being written
		// (MADV_POPULATE_WRITE), so images may fill the slab while this runs, and the address
		// space lock is never held for long.
		void prepareSlab()
		{
			auto slab = std::make_shared<Slab>(kSlabSize);
			if (!slab->base)
				return;
			prepared = slab;
			try
			{
				std::thread([slab = std::move(slab)] {
					for (std::size_t at = 0; at < slab->size; at += kHugePage)
						madvise(slab->base + at, std::min(kHugePage, slab->size - at), MADV_POPULATE_WRITE);
				}).detach();
			}
			catch (const std::system_error&)
			{
				// No thread: the slab is faulted in as it is filled.
			}
		}
	}

	void preparePixelMemoryAhead(bool on)
	{
		std::lock_guard<std::mutex> lock(mutex);
		preparing = std::max(0, preparing + (on ? 1 : -1));
		if (preparing > 0)
		{
			held = current.lock();
			if (!prepared)
				prepareSlab();
		}
		else
		{
			prepared.reset();
			held.reset();
		}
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
		if (held && held.use_count() == 1)
			held->used = 0;
		auto slab = current.lock();
		if (!slab || slab->size - slab->used < rounded)
		{
			const std::size_t slabSize = rounded > kSlabSize ? (rounded + kHugePage - 1) / kHugePage * kHugePage : kSlabSize;
			if (prepared && rounded <= prepared->size)
				slab = std::move(prepared);
			else
				slab = std::make_shared<Slab>(slabSize);
			if (!slab->base)
				return {};
			current = slab;
			if (preparing > 0)
			{
				held = slab;
				if (!prepared)
					prepareSlab();
			}
		}
		std::uint8_t* data = slab->base + slab->used;
		slab->used += rounded;
		return {data, slab};
	}
}
