/*
 * Writes tf2 warnings and errors to stderr with control characters escaped. RepeatFilter throttles
 * repeated messages per key, keeping each key's last-passed time in a map guarded by one mutex.
 */
#include "logging.h"

#include <cstdio>

namespace tf2
{
	namespace detail
	{
		namespace
		{
			/// Keys seen at once are few (one per bad frame); beyond this, quiet ones are forgotten.
			constexpr size_t kRememberedKeys = 256;

			std::string escaped(const std::string& text)
			{
				std::string out;
				out.reserve(text.size());
				for (const char c : text)
				{
					const auto byte = static_cast<unsigned char>(c);
					// Bytes 0x80 and above pass unchanged, so UTF-8 frame ids survive; only bytes
					// below 0x20 and 0x7f are escaped.
					if (byte >= 0x20 && byte != 0x7f)
					{
						out += c;
						continue;
					}
					char code[8];
					std::snprintf(code, sizeof code, "\\x%02x", byte);
					// Newline, return and tab get their short escapes; any other control byte,
					// e.g. 0x1b, becomes the four characters \x1b.
					out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : code;
				}
				return out;
			}
		} // namespace

		void logWarning(const std::string& text)
		{
			std::fprintf(stderr, "[WARN] [tf2]: %s\n", escaped(text).c_str());
		}

		void logError(const std::string& text)
		{
			std::fprintf(stderr, "[ERROR] [tf2]: %s\n", escaped(text).c_str());
		}

		RepeatFilter::RepeatFilter(std::chrono::steady_clock::duration quietInterval) : m_quietInterval(quietInterval)
		{
		}

		bool RepeatFilter::pass(const std::string& key)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			const auto now = std::chrono::steady_clock::now();
			const auto found = m_lastPassed.find(key);
			if (found != m_lastPassed.end() && now - found->second < m_quietInterval)
			{
				return false;
			}
			// A sweep of keys quiet for the interval runs only when a new key meets a full map; if
			// none qualify, the map grows past the limit anyway.
			if (found == m_lastPassed.end() && m_lastPassed.size() >= kRememberedKeys)
			{
				for (auto it = m_lastPassed.begin(); it != m_lastPassed.end();)
				{
					it = now - it->second >= m_quietInterval ? m_lastPassed.erase(it) : std::next(it);
				}
			}
			m_lastPassed[key] = now;
			return true;
		}
	} // namespace detail
} // namespace tf2
