#include "bag/BagPixelArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		constexpr std::size_t kSlabSize = 32u << 20;
		constexpr std::size_t kHugePage = 2u << 20;
		constexpr std::size_t kPage = 4096;
		// Below this an image goes to the ordinary allocator.
		constexpr std::size_t kSmallImage = 256u << 10;
		constexpr std::size_t kAlignment = 64;
		// Slabs ready or being prepared while an import runs: enough to stay ahead of a reader
		// that fills memory faster than one thread can have it cleared.
		constexpr std::size_t kSlabsAhead = 4;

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

		// Never destroyed: helper threads may still finish a slab while the process exits.
		struct Arena
		{
			std::mutex mutex;
			// Not owned: a slab lives as long as images use it, not longer.
			std::weak_ptr<Slab> current;
			// Imports that want slabs prepared ahead (counted), the slabs ready for them and
			// the helpers still preparing one. `round` changes when the last import ends, so
			// that a helper finishing later drops its slab.
			int preparing = 0;
			std::uint64_t round = 0;
			std::deque<std::shared_ptr<Slab>> ready;
			std::size_t inFlight = 0;
			// While imports run, the current slab is held too: when no image uses it any more
			// (the payloads were converted into other images and let go), it is filled again
			// from its start instead of a fresh slab being cleared for every payload.
			std::shared_ptr<Slab> held;
		};

		Arena& arena()
		{
			static Arena* const instance = new Arena;
			return *instance;
		}

		// Under the lock. A helper maps a slab and writes every page of it before anyone else
		// can see it: the system clears each page on that first write, off the import's
		// thread, and through page faults, which unlike populating with madvise do not hold the
		// process's address space lock that every mmap and munmap of the import waits for.
		void prepareSlabsAhead(Arena& a)
		{
			while (a.preparing > 0 && a.ready.size() + a.inFlight < kSlabsAhead)
			{
				try
				{
					std::thread([round = a.round] {
						auto slab = std::make_shared<Slab>(kSlabSize);
						if (slab->base)
							for (std::size_t at = 0; at < slab->size; at += kPage)
								*static_cast<volatile std::uint8_t*>(slab->base + at) = 0;
						Arena& a = arena();
						{
							std::lock_guard<std::mutex> lock(a.mutex);
							--a.inFlight;
							if (slab->base && round == a.round)
							{
								a.ready.push_back(std::move(slab));
								prepareSlabsAhead(a);
							}
						}
						// A slab no import wants any more is unmapped here, outside the lock.
					}).detach();
				}
				catch (const std::system_error&)
				{
					// No thread: slabs are cleared as they are filled.
					return;
				}
				++a.inFlight;
			}
		}
	}

	void preparePixelMemoryAhead(bool on)
	{
		Arena& a = arena();
		std::deque<std::shared_ptr<Slab>> unused;
		std::shared_ptr<Slab> held;
		{
			std::lock_guard<std::mutex> lock(a.mutex);
			a.preparing = std::max(0, a.preparing + (on ? 1 : -1));
			if (a.preparing > 0)
			{
				a.held = a.current.lock();
				prepareSlabsAhead(a);
				return;
			}
			++a.round;
			unused.swap(a.ready);
			held.swap(a.held);
		}
		// Unmapped outside the lock.
	}

	PixelBuffer allocatePixels(std::size_t size)
	{
		if (size < kSmallImage)
		{
			std::shared_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
			return memory ? PixelBuffer{memory.get(), memory} : PixelBuffer{};
		}
		const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
		Arena& a = arena();
		std::lock_guard<std::mutex> lock(a.mutex);
		if (a.held && a.held.use_count() == 1)
			a.held->used = 0;
		auto slab = a.current.lock();
		if (!slab || slab->size - slab->used < rounded)
		{
			if (!a.ready.empty() && rounded <= a.ready.front()->size)
			{
				slab = std::move(a.ready.front());
				a.ready.pop_front();
			}
			else
			{
				const std::size_t slabSize = rounded > kSlabSize ? (rounded + kHugePage - 1) / kHugePage * kHugePage : kSlabSize;
				slab = std::make_shared<Slab>(slabSize);
				if (!slab->base)
					return {};
			}
			a.current = slab;
			if (a.preparing > 0)
			{
				a.held = slab;
				prepareSlabsAhead(a);
			}
		}
		std::uint8_t* data = slab->base + slab->used;
		slab->used += rounded;
		return {data, slab};
	}
}
