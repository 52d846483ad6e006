#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tessaryn::ROS
{
	/// Memory for the pixels of images read from bags. Large images are placed one after the
	/// other in slabs of memory mapped for transparent huge pages, so that filling hundreds of
	/// megabytes of images does not pay a page fault per 4 KiB. A slab is returned to the
	/// system when the last image in it is gone.
	struct PixelBuffer
	{
		std::uint8_t* data = nullptr;
		/// Keeps the memory alive; hand it to the image that uses `data`.
		std::shared_ptr<const void> owner;
	};

	/// Uninitialised memory of `size` bytes; an empty buffer when none could be had.
	PixelBuffer allocatePixels(std::size_t size);

	/// While imports fill images (between `true` and `false`, counted), the next slabs are
	/// prepared ahead on helper threads: the system clears fresh memory when it is first
	/// touched, which would otherwise cost the import about as much as reading the bag. The
	/// current slab is kept meanwhile and filled again once no image uses it (payloads that
	/// were converted into other images). What no image uses is given back when the last
	/// import ends.
	void preparePixelMemoryAhead(bool on);
}
