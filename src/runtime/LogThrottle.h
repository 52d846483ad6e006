#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Tessaryn::ROS
{
	/// Keeps a condition that repeats with every message of one source (a topic, a stream)
	/// from flooding the log: a line is written the first time, and the same text again only
	/// after a quiet interval without it being written; another text is another condition and
	/// is written at once. Safe from any thread.
	class LogThrottle
	{
	public:
		using Clock = std::function<std::chrono::steady_clock::time_point()>;

		explicit LogThrottle(std::chrono::steady_clock::duration quietInterval = std::chrono::seconds(10), Clock clock = {});

		/// Writes the line unless this throttle wrote the same text less than the quiet
		/// interval ago; true when written.
		bool log(int level, const std::string& category, const std::string& text);
		/// As `log`, for a condition whose text changes from message to message (a time, an
		/// encoding that differs each time): lines of one `key` count as one condition.
		bool logKeyed(int level, const std::string& category, const std::string& key, const std::string& text);

		/// The throttle that the conversions' error lines of this thread go through while a
		/// `ScopedLogThrottle` is alive, or null.
		static LogThrottle* current();

	private:
		std::chrono::steady_clock::time_point now() const;

		std::chrono::steady_clock::duration m_quietInterval;
		Clock m_clock;
		std::mutex m_mutex;
		/// When each condition (a text, or a key) was last written.
		std::map<std::string, std::chrono::steady_clock::time_point> m_written;
	};

	/// Writes the line through the current thread's throttle when there is one, else at once.
	/// With a `key`, lines of that key count as one condition (see `LogThrottle::logKeyed`).
	void logThrottled(int level, const std::string& category, const std::string& text, const std::string& key = {});

	/// A text that came from a peer (an encoding, a frame id, a topic or type name) as it may
	/// stand in a log line: control characters are written as escapes ("\n", "\x1b"), so that
	/// it cannot break the line or forge another one.
	std::string escapedForLog(const std::string& text);

	/// Routes the conversion errors of the current thread through a throttle while it lives
	/// (e.g. for the handling of one message of a topic).
	class ScopedLogThrottle
	{
	public:
		explicit ScopedLogThrottle(LogThrottle& throttle);
		~ScopedLogThrottle();
		ScopedLogThrottle(const ScopedLogThrottle&) = delete;
		ScopedLogThrottle& operator=(const ScopedLogThrottle&) = delete;

	private:
		LogThrottle* m_previous;
	};
}
