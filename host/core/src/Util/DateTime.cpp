/*
 * Converts between system-clock time points, millisecond timestamps since the epoch, and ISO 8601
 * UTC strings.
 */
#include <Tessaryn/Util/DateTime.h>

#include <cstdio>
#include <ctime>

namespace Tessaryn::DateTime
{
	std::uint64_t currentMillisecondsSinceEpochUtc() { return timepointToTimestampMs(std::chrono::system_clock::now()); }

	std::chrono::system_clock::time_point timestampMsToTimepoint(std::uint64_t ms)
	{
		return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(ms)));
	}

	std::uint64_t timepointToTimestampMs(std::chrono::system_clock::time_point tp)
	{
		const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
		// Times before the epoch clamp to 0.
		return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
	}

	std::string toIsoString(std::uint64_t msSinceEpoch)
	{
		// Whole seconds go to gmtime_r and the remainder becomes the millisecond field, so 1500
		// gives 1970-01-01T00:00:01.500Z.
		const std::time_t secs = static_cast<std::time_t>(msSinceEpoch / 1000);
		std::tm tm{};
		gmtime_r(&secs, &tm);
		char buf[64];
		std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
			tm.tm_min, tm.tm_sec, static_cast<unsigned>(msSinceEpoch % 1000));
		return buf;
	}
}
