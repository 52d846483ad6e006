/*
 * Throttles repeated log lines per condition and lets a scope route one thread's lines through one
 * throttle. ScopedLogThrottle sets a thread-local pointer for its lifetime and restores the
 * previous one, so scopes nest. logThrottled sends through that pointer when it is set and
 * straight to Log::log otherwise. Each LogThrottle keeps, under its mutex, the time each key was
 * last written and decides per call whether to write.
 */
#include "runtime/LogThrottle.h"

#include <Tessaryn/Core/Log.h>

namespace Tessaryn::ROS
{
	namespace
	{
		// One per thread; null outside any ScopedLogThrottle.
		thread_local LogThrottle* t_current = nullptr;
		/// Conditions one source can show at once are few; beyond this, those quiet for an
		/// interval are forgotten.
		constexpr size_t kRememberedTexts = 64;
	}

	LogThrottle::LogThrottle(std::chrono::steady_clock::duration quietInterval, Clock clock)
		: m_quietInterval(quietInterval), m_clock(std::move(clock))
	{
	}

	std::chrono::steady_clock::time_point LogThrottle::now() const
	{
		// An injected clock, when set, replaces the steady clock.
		return m_clock ? m_clock() : std::chrono::steady_clock::now();
	}

	bool LogThrottle::log(int level, const std::string& category, const std::string& text)
	{
		return logKeyed(level, category, text, text);
	}

	bool LogThrottle::logKeyed(int level, const std::string& category, const std::string& key, const std::string& text)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			const auto at = now();
			const auto found = m_written.find(key);
			// A suppressed line does not refresh the time. Example with 10 s: a line at t=0 is
			// written, one at t=4 is not, and one at t=12 is written.
			if (found != m_written.end() && at - found->second < m_quietInterval)
				return false;
			// Pruning runs only when a new key would be added to a full map, and drops keys quiet
			// for a whole interval; if none are stale, the map grows past the limit.
			if (found == m_written.end() && m_written.size() >= kRememberedTexts)
				for (auto it = m_written.begin(); it != m_written.end();)
					it = at - it->second >= m_quietInterval ? m_written.erase(it) : std::next(it);
			m_written[key] = at;
		}
		// Written after the lock is released, so the host log is never called while the mutex is
		// held.
		Log::log(level, category, text);
		return true;
	}

	LogThrottle* LogThrottle::current() { return t_current; }

	void logThrottled(int level, const std::string& category, const std::string& text, const std::string& key)
	{
		// An empty key makes the text its own key.
		if (t_current)
			t_current->logKeyed(level, category, key.empty() ? text : key, text);
		else
			Log::log(level, category, text);
	}

	std::string escapedForLog(const std::string& text)
	{
		static const char* const kHex = "0123456789abcdef";
		std::string out;
		out.reserve(text.size());
		for (const char c : text)
		{
			const auto byte = static_cast<unsigned char>(c);
			// Bytes from 0x20 up, except 0x7f, pass unchanged, including bytes above 0x7f; ESC
			// (0x1b) becomes "\x1b".
			if (byte >= 0x20 && byte != 0x7f)
				out += c;
			else if (c == '\n')
				out += "\\n";
			else if (c == '\r')
				out += "\\r";
			else if (c == '\t')
				out += "\\t";
			else
			{
				out += "\\x";
				out += kHex[byte >> 4];
				out += kHex[byte & 0xf];
			}
		}
		return out;
	}

	// Keeps the previous pointer so that the destructor can restore an outer scope's throttle.
	ScopedLogThrottle::ScopedLogThrottle(LogThrottle& throttle) : m_previous(t_current) { t_current = &throttle; }

	ScopedLogThrottle::~ScopedLogThrottle() { t_current = m_previous; }
}
