#pragma once

// Helpers shared by the endpoint suites.

#include <Tessaryn/Core/Log.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Tessaryn::ROS::test
{
	/// Polls until the condition holds or the time is up; bounded so that a lost message fails
	/// the test instead of hanging it.
	inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (std::chrono::steady_clock::now() < end)
		{
			if (condition())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return condition();
	}

	/// Repeats `step` (a publish) until the condition holds or the time is up: DDS readers match
	/// writers some time after both exist.
	inline bool repeatUntil(const std::function<void()>& step, const std::function<bool()>& condition,
		std::chrono::milliseconds timeout = std::chrono::seconds(15))
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (std::chrono::steady_clock::now() < end)
		{
			step();
			if (waitUntil(condition, std::chrono::milliseconds(100)))
				return true;
		}
		return condition();
	}

	inline std::vector<std::string> errorTexts(const Log::CapturingSink& log, int level = Log::Error)
	{
		std::vector<std::string> out;
		for (const auto& r : log.records())
			if (r.level == level)
				out.push_back(r.text);
		return out;
	}
}
