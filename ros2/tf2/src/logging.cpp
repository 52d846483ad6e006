#include "logging.h"

#include <cstdio>

namespace tf2
{
	namespace detail
	{
		void logWarning(const std::string& text)
		{
			std::fprintf(stderr, "[WARN] [tf2]: %s\n", text.c_str());
		}

		void logError(const std::string& text)
		{
			std::fprintf(stderr, "[ERROR] [tf2]: %s\n", text.c_str());
		}
	} // namespace detail
} // namespace tf2
