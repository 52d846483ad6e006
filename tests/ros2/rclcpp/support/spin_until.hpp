#pragma once

#include <chrono>
#include <functional>

#include "rclcpp/executor.hpp"

namespace test_support
{
	/// Spins until `done` holds or `timeout` passes; returns `done()`.
	inline bool spin_until(rclcpp::Executor& executor, const std::function<bool()>& done,
		std::chrono::milliseconds timeout = std::chrono::seconds(10))
	{
		auto end = std::chrono::steady_clock::now() + timeout;
		while (!done() && std::chrono::steady_clock::now() < end)
			executor.spin_once(std::chrono::milliseconds(20));
		return done();
	}

	/// Waits (without spinning) until `done` holds or `timeout` passes.
	inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
	{
		auto end = std::chrono::steady_clock::now() + timeout;
		while (!done() && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		return done();
	}
}
