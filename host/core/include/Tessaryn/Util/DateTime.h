#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Tessaryn::DateTime
{
	/// Now, in whole milliseconds since the Unix epoch (UTC).
	std::uint64_t currentMillisecondsSinceEpochUtc();
	std::chrono::system_clock::time_point timestampMsToTimepoint(std::uint64_t ms);
	std::uint64_t timepointToTimestampMs(std::chrono::system_clock::time_point tp);
	/// "YYYY-MM-DDTHH:MM:SS.mmmZ".
	std::string toIsoString(std::uint64_t msSinceEpoch);
}
