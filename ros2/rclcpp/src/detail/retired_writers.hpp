#pragma once

// Writers that outlive their owner for a moment. What a writer wrote goes out on the
// middleware's own thread after write() returns: deleting it at once (a service that ends
// right after answering, or whose handler ends it) would take its last samples with it, and
// waiting for its readers' acknowledgements on the destroying thread stalls that thread,
// often the one that spins every other stream. A retired writer is let go on a thread of its
// own once its readers have acknowledged everything, or when its time is up.

#include <chrono>
#include <functional>
#include <memory>

#include "detail/dds_endpoints.hpp"

namespace rclcpp::detail
{
	/// Called on the retiring thread, as often as it returns true, while the writer still has
	/// samples to write that wait for a reader to match (a reply held for a client whose reply
	/// reader was not matched yet): it writes those whose reader has matched, and says whether
	/// any are still waiting.
	using SendWaiting = std::function<bool(DdsWriter&)>;

	/// Takes `writer` over and returns at once. The writer is destroyed once its readers have
	/// acknowledged what it wrote, or after `linger`; then `keep_alive` (what its listener
	/// uses) is released. With `send_waiting`, the writer keeps its listener and first writes
	/// what was waiting, until nothing waits any more; `linger` then counts from the last write.
	/// At process exit the writers still waiting get the rest of their time, and nothing more
	/// is sent.
	void retire_writer(std::unique_ptr<DdsWriter> writer, std::shared_ptr<void> keep_alive,
		std::chrono::nanoseconds linger, SendWaiting send_waiting = {});
}
