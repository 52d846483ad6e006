/*
 * Builds named loggers and sets their level through rcutils; a Logger without a name ignores
 * set_level, and a rejected level throws.
 */
#include "rclcpp/logger.hpp"

#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
	Logger get_logger(const std::string& name)
	{
		return Logger(name);
	}

	void Logger::set_level(Level level)
	{
		if (!name_)
			return;
		if (rcutils_logging_set_logger_level(name_->c_str(), static_cast<int>(level)) != RCUTILS_RET_OK)
			throw exceptions::RCLInvalidArgument(RCUTILS_RET_INVALID_ARGUMENT, "invalid logger level",
				"failed to set logger level");
	}
}
