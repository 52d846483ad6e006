#pragma once

// Writers that outlive their owner for a moment. What a writer wrote goes out on the
// middleware's own thread after write() returns: deleting it at once (a service that ends
// right after answering, or whose handler ends it) would take its last samples with it, and
// waiting for its readers' acknowledgements on the destroying thread stalls that thread,
// often the one that spins every other stream. A retired writer is let go on a thread of its
// own once its readers have acknowledged everything, or when its time is up.

#include <chrono>
#include <memory>

#include "detail/dds_endpoints.hpp"

namespace rclcpp::detail
{
	/// Takes `writer` over and returns at once. The writer is destroyed once its readers have
	/// acknowledged what it wrote, or after `linger`; then `keep_alive` (what its listener
	/// uses) is released. At process exit the writers still waiting get the rest of their time.
	void retire_writer(std::unique_ptr<DdsWriter> writer, std::shared_ptr<void> keep_alive,
		std::chrono::nanoseconds linger);
}
