/*
 * Gives the stream tests deadline-bounded polling, log filtering by level, splitting of peer
 * output into lines and fields, a wall-clock millisecond reading, and a Collector that keeps every
 * data object a stream's data signal emits. Collector guards its vector with a mutex, so emissions
 * and the test's reads may run on different threads. startPeer launches the peer as a child
 * process, and peerLines reads back what it printed.
 */
#pragma once

// Helpers of the stream suites: bounded waits, a collector for a stream's data signal, and
// the peer program.

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Signals/SignalReceiver.h>
#include <Tessaryn/Streams/Stream.h>
#include <Tessaryn/Streams/StreamData.h>

#include "support/child_process.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tessaryn::ROS::test
{
	inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15))
	{
		// Polls every 10 ms until the condition holds or the steady-clock deadline passes, then
		// evaluates it once more, so a condition that became true during the last sleep still
		// counts.
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (!condition() && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		return condition();
	}

	inline std::vector<std::string> texts(const Log::CapturingSink& log, int level)
	{
		// Keeps only records whose level equals level exactly, in the sink's order; records of any
		// other level are left out.
		std::vector<std::string> out;
		for (const auto& r : log.records())
			if (r.level == level)
				out.push_back(r.text);
		return out;
	}

	/// The blank-separated fields of a line the peer printed.
	inline std::vector<std::string> fields(const std::string& line)
	{
		std::vector<std::string> out;
		// Only the space character separates, and runs of spaces count as one, so "  a  b " gives
		// {"a", "b"} and an empty or all-blank line gives none; tabs stay inside fields.
		size_t start = line.find_first_not_of(' ');
		while (start != std::string::npos)
		{
			const size_t end = line.find(' ', start);
			out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
			start = end == std::string::npos ? end : line.find_first_not_of(' ', end);
		}
		return out;
	}

	inline std::uint64_t nowMs()
	{
		// Uses system_clock rather than steady_clock, so the value can be compared with message
		// stamps in milliseconds since the epoch.
		return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
			std::chrono::system_clock::now().time_since_epoch()).count());
	}

	/// Keeps every data a stream emits.
	class Collector : public Tessaryn::SignalReceiver
	{
	public:
		explicit Collector(Tessaryn::Stream& stream)
		{
			// The handler only appends under the lock; holding each shared_ptr keeps every emitted
			// object alive until clear or destruction.
			stream.dataSignal.connect(this, [this](std::shared_ptr<const Tessaryn::StreamData> data) {
				std::lock_guard<std::mutex> lock(m_mutex);
				m_data.push_back(std::move(data));
			});
		}
		~Collector() { disconnectAll(); }
		size_t size() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_data.size();
		}
		std::vector<std::shared_ptr<const Tessaryn::StreamData>> data() const
		{
			// Returns a copy taken under the lock, so as() iterates without holding it while new
			// data keeps arriving.
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_data;
		}
		void clear()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_data.clear();
		}
		template <typename T>
		std::vector<std::shared_ptr<const T>> as() const
		{
			std::vector<std::shared_ptr<const T>> out;
			for (const auto& d : data())
				if (auto t = std::dynamic_pointer_cast<const T>(d))
					out.push_back(t);
			return out;
		}

	private:
		mutable std::mutex m_mutex;
		std::vector<std::shared_ptr<const Tessaryn::StreamData>> m_data;
	};

	/// The peer program (streams_test_peer) with the given arguments.
	inline std::unique_ptr<test_support::ChildProcess> startPeer(const std::vector<std::string>& args)
	{
		// STREAMS_TEST_PEER, when set, names the program to run; otherwise the bare name
		// streams_test_peer becomes argv[0].
		std::vector<std::string> argv{std::getenv("STREAMS_TEST_PEER") ? std::getenv("STREAMS_TEST_PEER") : "streams_test_peer"};
		argv.insert(argv.end(), args.begin(), args.end());
		return std::make_unique<test_support::ChildProcess>(argv);
	}

	/// Lines the peer printed so far, waiting for `count` of them at most `timeout`.
	inline std::vector<std::string> peerLines(test_support::ChildProcess& peer, size_t count,
		std::chrono::milliseconds timeout = std::chrono::seconds(20))
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		std::vector<std::string> lines;
		while (std::chrono::steady_clock::now() < end)
		{
			const std::string& out = peer.read_some(std::chrono::milliseconds(50));
			// Each pass rebuilds the list from the whole text read_some returns, keeping only
			// newline-terminated lines, so a trailing partial line is left out; if the deadline
			// passes first, the last pass's lines are returned, possibly fewer than count.
			lines.clear();
			size_t start = 0;
			for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start))
			{
				lines.push_back(out.substr(start, nl - start));
				start = nl + 1;
			}
			if (lines.size() >= count)
				break;
		}
		return lines;
	}
}
