/*
 * Outcome codes of waiting for a future, with text forms whose numbers follow the declaration
 * order; a value outside the three prints "UNKNOWN".
 */
#pragma once

#include <ostream>
#include <string>

namespace rclcpp
{
	enum class FutureReturnCode
	{
		SUCCESS,
		INTERRUPTED,
		TIMEOUT
	};

	inline std::string to_string(const FutureReturnCode& code)
	{
		switch (code)
		{
		case FutureReturnCode::SUCCESS: return "SUCCESS (0)";
		case FutureReturnCode::INTERRUPTED: return "INTERRUPTED (1)";
		case FutureReturnCode::TIMEOUT: return "TIMEOUT (2)";
		}
		return "UNKNOWN";
	}

	inline std::ostream& operator<<(std::ostream& os, const FutureReturnCode& code)
	{
		return os << to_string(code);
	}
}
