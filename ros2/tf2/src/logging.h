#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace tf2
{
	namespace detail
	{
		/// tf2 reports refused input on the console, as its upstream counterpart does. Control
		/// characters of the text (frame ids come from peers) are written as escapes, so that a
		/// frame id cannot break the line or forge another one.
		void logWarning(const std::string& text);
		void logError(const std::string& text);

		/// Keeps a refusal that comes again with every message of a broadcaster (the same bad
		/// frame, over and over) to one line per quiet interval: `pass` answers true the first
		/// time for a key, and again only once the key has been quiet for the interval. Safe
		/// from any thread.
		class RepeatFilter
		{
		public:
			explicit RepeatFilter(std::chrono::steady_clock::duration quietInterval = std::chrono::seconds(10));

			bool pass(const std::string& key);

		private:
			std::chrono::steady_clock::duration m_quietInterval;
			std::mutex m_mutex;
			std::map<std::string, std::chrono::steady_clock::time_point> m_lastPassed;
		};
	} // namespace detail
} // namespace tf2
