#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace rosbag2_storage
{
	/// Memory for the payloads of large messages that the reader's caller keeps (an extension
	/// of this project): `size` writable bytes that live as long as the returned pointer (an
	/// aliasing pointer may keep a larger block alive). Null declines, and the storage then
	/// uses its own buffers.
	using PayloadAllocator = std::function<std::shared_ptr<uint8_t>(size_t size)>;
}
