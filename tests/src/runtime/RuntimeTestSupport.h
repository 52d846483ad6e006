#pragma once

// Helpers of the runtime suites that talk to the ROS graph.

#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace RuntimeTest
{
	/// Polls `condition` every 10 ms until it holds or `timeout` passes; its last answer.
	inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > end)
				return condition();
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return true;
	}

	/// The graph peer fixture in a process of its own, started and waited for until it has
	/// created its topics, node and transforms; killed when the object goes.
	class GraphPeer
	{
	public:
		static std::unique_ptr<GraphPeer> start()
		{
			const char* program = std::getenv("GRAPH_PEER");
			if (!program)
				return nullptr;
			auto peer = std::unique_ptr<GraphPeer>(new GraphPeer(program));
			const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
			while (peer->m_process.read_some(std::chrono::milliseconds(100)).find("ready") == std::string::npos)
				if (std::chrono::steady_clock::now() > end || peer->m_process.exited())
					return nullptr;
			return peer;
		}

	private:
		explicit GraphPeer(const std::string& program) : m_process({program, "240"}) {}

		test_support::ChildProcess m_process;
	};
}
