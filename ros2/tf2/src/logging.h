#pragma once

#include <string>

namespace tf2
{
	namespace detail
	{
		/// tf2 reports refused input on the console, as its upstream counterpart does.
		void logWarning(const std::string& text);
		void logError(const std::string& text);
	} // namespace detail
} // namespace tf2
